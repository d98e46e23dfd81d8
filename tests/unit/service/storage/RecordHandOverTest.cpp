// The hand-over of kept records into batches, with a clock of the test's
// own and a sink that keeps each batch's card numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/storage/RecordHandOver.h"
#include "support/LoopbackFixtures.h"

using namespace tavok;

namespace {

// Drives RecordHandOver through scripted events and compares the batches its sink receives with
// the expected ones. The clock is a lambda over a local variable, so a case moves time by
// assignment and never sleeps; the variable must be set before the step that reads it. Two further
// cases cover a sink that refuses a batch and the pruning of remembered cards.
enum class Step { record, aged, stop };

// The time is in seconds; the card matters only for a record step.
struct Event {
  Step step;
  int64_t at;
  std::string card = "C";
};

// n records of distinct cards at one second.
std::vector<Event> burst(int64_t at, int n) {
  std::vector<Event> events;
  for (int i = 0; i < n; ++i) events.push_back({Step::record, at, "B" + std::to_string(i)});
  return events;
}

struct Row {
  const char* name;
  RecordHandOver::Rules rules;
  std::vector<Event> events;
  std::vector<std::vector<std::string>> batches;  // the cards of each batch, in order
  // Records accepted but not yet passed to the sink when the events end.
  std::size_t leftOpen;
};

// Builds batches of empty strings, which the comparison below takes as "check the size only". Each
// count must be at least 1, because that check looks at the first element.
std::vector<std::vector<std::string>> sizes(std::initializer_list<int> counts) {
  std::vector<std::vector<std::string>> out;
  for (int n : counts) out.push_back(std::vector<std::string>(std::size_t(n)));
  return out;
}

TEST(RecordHandOver, BatchesFollowTheTable) {
  // Worked through: 63 records make 1 + 21 + 21 = 43 flushed and 20 open. With a flush at 100, the
  // record at 129 waits and the one at 130 flushes, itself included. In the repeat case 119 is
  // dropped, being 9 s after the dropped 110, though 19 s after the stored A; 131 is 12 s after
  // 119 and passes. A second stop finds nothing open and adds no batch.
  const std::vector<Row> rows = {
      {"the first record alone, then buffer-size + 1 in a steady stream",
       {20, 0},
       burst(100, 63),
       sizes({1, 21, 21}),
       20},
      {"30 s after the last flush the next record flushes",
       {20, 0},
       {{Step::record, 100, "a"},
        {Step::record, 101, "b"},
        {Step::record, 129, "c"},
        {Step::record, 130, "d"}},
       {{"a"}, {"b", "c", "d"}},
       0},
      {"a repeat within 10 s is dropped and moves the window on",
       {20, 10},
       {{Step::record, 100, "A"},
        {Step::record, 105, "A"},
        {Step::record, 110, "A"},
        {Step::record, 115, "B"},
        {Step::record, 119, "A"},
        {Step::record, 131, "A"},
        {Step::stop, 131}},
       {{"A"}, {"B", "A"}},
       0},  // 105, 110, 119 dropped; 131 comes after a pause
      {"an open batch 30 s old is flushed without a new record",
       {20, 0},
       {{Step::record, 100, "a"},
        {Step::record, 105, "b"},
        {Step::aged, 129},
        {Step::aged, 130},
        {Step::aged, 200}},
       {{"a"}, {"b"}},
       0},
      {"the stop flushes the open batch",
       {20, 0},
       {{Step::record, 100, "a"},
        {Step::record, 100, "b"},
        {Step::record, 100, "c"},
        {Step::stop, 100},
        {Step::stop, 100}},
       {{"a"}, {"b", "c"}},
       0},
      {"buffer-size 0 flushes every record",
       {0, 0},
       {{Step::record, 100, "a"}, {Step::record, 100, "b"}},
       {{"a"}, {"b"}},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int64_t now = 0;
    RecordHandOver handOver([&] { return now; });
    std::vector<std::vector<std::string>> batches;
    RecordHandOver::Sink sink = [&](std::unique_ptr<RecordBatch>& batch) {
      std::vector<std::string> got;
      for (const MsgRecord& r : batch->records) got.push_back(r.cardNo);
      batches.push_back(got);
      // The sink takes the batch over through the reference and empties the pointer; 0 reports it
      // as accepted.
      batch.reset();
      return 0;
    };
    for (const Event& e : row.events) {
      now = e.at;
      if (e.step == Step::record) {
        MsgRecord record;
        record.cardNo = e.card;
        handOver.handOver(record, row.rules, sink);
      } else if (e.step == Step::aged) {
        handOver.flushIfAged(sink);
      } else {
        handOver.flushOpen(sink);
      }
    }
    // Must stop the case on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(batches.size(), row.batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
      if (row.batches[i].front().empty())
        EXPECT_EQ(batches[i].size(), row.batches[i].size()) << "batch " << i;
      else
        EXPECT_EQ(batches[i], row.batches[i]) << "batch " << i;
    }
    EXPECT_EQ(handOver.openRecords(), row.leftOpen);
  }
}

TEST(RecordHandOver, ABatchTheSinkRefusesIsLoggedAndDropped) {
  loopback::CapturedLog log;
  RecordHandOver handOver([] { return int64_t(100); });
  // The very first record is flushed at once, so a single call already reaches the refusing sink.
  handOver.handOver(MsgRecord(), {20, 0}, [](std::unique_ptr<RecordBatch>&) { return -1; });
  EXPECT_EQ(log.count("入队消息失败"), 1);
  EXPECT_EQ(handOver.openRecords(), 0u);
}

TEST(RecordHandOver, AFloodOfCardsDropsOnlyRepeatEntriesWhoseWindowHasPassed) {
  int64_t now = 100;
  RecordHandOver handOver([&] { return now; });
  int storedW = 0;
  RecordHandOver::Sink sink = [&](std::unique_ptr<RecordBatch>& batch) {
    for (const MsgRecord& r : batch->records) storedW += r.cardNo == "W" ? 1 : 0;
    batch.reset();
    return 0;
  };
  MsgRecord record;
  record.cardNo = "W";
  now = 195;
  handOver.handOver(record, {20, 10}, sink);
  now = 200;
  // All at 200, 5 s into W's window of 10 s, so pruning has to keep W's entry.
  for (int i = 0; i < 30000; ++i) {  // enough new cards to make the map prune itself
    record.cardNo = "F" + std::to_string(i);
    handOver.handOver(record, {20, 10}, sink);
  }
  now = 201;  // W is still inside its window: its entry was kept
  record.cardNo = "W";
  handOver.handOver(record, {20, 10}, sink);
  // The flood leaves 30000 - 1428 * 21 = 12 records open. A W wrongly accepted at 201 would wait
  // among them uncounted, so the batch is flushed before the count is checked.
  handOver.flushOpen(sink);
  EXPECT_EQ(storedW, 1);
}

}  // namespace
