#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "utility/log/RunLogQueue.h"

using namespace tavok;

namespace {

const std::string kStamp = "2026-01-01 08:00:00 ";

LogEntry entryOf(const std::string& message, int32_t threadId = 7) {
  LogEntry e;
  e.stamp = kStamp.data();
  e.stampLength = kStamp.size();
  e.threadId = threadId;
  e.message = message.data();
  e.length = message.size();
  return e;
}

// A message whose entry takes exactly size bytes (a multiple of 8).
std::string messageForSize(std::size_t size) {
  return std::string(size - RunLogQueue::entrySize(kStamp.size(), 0), 'f');
}

// Whatever is left at the ring's end (nothing, less than a header, more),
// the next entry starts whole at the ring's start and reads back as it
// was pushed.
TEST(RunLogQueueTest, AnEntryThatWouldWrapStartsWholeAtTheRingsStart) {
  for (std::size_t left : {std::size_t(0), std::size_t(8), std::size_t(16), std::size_t(24),
                           std::size_t(40), std::size_t(4000)}) {
    SCOPED_TRACE("left " + std::to_string(left));
    auto queue = std::make_unique<RunLogQueue>();
    const uint64_t target = RunLogQueue::kCapacity - left;
    while (queue->head() < target) {
      const std::size_t chunk = target - queue->head() >= 2 * 4096 ? 4096 : target - queue->head();
      const std::string filler = messageForSize(chunk);
      ASSERT_TRUE(queue->hasRoom(chunk));
      queue->release(queue->push(entryOf(filler)) - chunk);
    }
    ASSERT_EQ(queue->head(), target);
    queue->release(target);

    const std::string message = "the line after the end " + std::string(150, 'x');
    const std::size_t size = RunLogQueue::entrySize(kStamp.size(), message.size());
    ASSERT_TRUE(queue->hasRoom(size));
    const uint64_t end = queue->push(entryOf(message, 42));
    const uint64_t expectedStart = left >= size ? target : RunLogQueue::kCapacity;
    EXPECT_EQ(end, expectedStart + size);
    EXPECT_EQ(queue->head(), end);
    EXPECT_EQ(queue->tail(), target);

    LogEntry got;
    EXPECT_EQ(queue->read(target, got), end);
    EXPECT_EQ(std::string(got.stamp, got.stampLength), kStamp);
    EXPECT_EQ(got.threadId, 42);
    EXPECT_EQ(std::string(got.message, got.length), message);
  }
}

TEST(RunLogQueueTest, RoomCountsThePadAndWhatIsNotReleased) {
  auto queue = std::make_unique<RunLogQueue>();
  const std::size_t quarter = RunLogQueue::kCapacity / 4;
  for (int i = 0; i < 4; ++i) queue->push(entryOf(messageForSize(quarter)));
  EXPECT_FALSE(queue->hasRoom(8));
  queue->release(quarter);
  EXPECT_TRUE(queue->hasRoom(quarter));
  EXPECT_FALSE(queue->hasRoom(quarter + 8));
  // 100 bytes left at the end before the first quarter: an entry of 200
  // needs the pad as well.
  auto second = std::make_unique<RunLogQueue>();
  second->push(entryOf(messageForSize(RunLogQueue::kCapacity - 104)));
  second->release(192);
  EXPECT_FALSE(second->hasRoom(200));
  second->release(200);
  EXPECT_TRUE(second->hasRoom(200));
}

}  // namespace
