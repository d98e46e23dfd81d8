#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavok {

// One line of the run log as its caller made it: the time stamp with its
// trailing blank, the caller's thread id and the whole formatted message.
struct LogEntry {
  const char* stamp = "";
  std::size_t stampLength = 0;
  int32_t threadId = 0;
  const char* message = "";
  std::size_t length = 0;
};

// The run-log lines that wait for the writer: a ring of bytes of fixed size
// in static memory, so the crash handler can read it with no lock and no
// allocation. Positions count bytes from the start and only grow; an entry
// is whole in the ring (a pad fills the rest of the ring before an entry
// that would wrap).
//
// Pushes are serialised by the caller (the run log's queue mutex); release
// by whoever writes the lines out. head() may be read by any thread, also
// from a signal handler: what lies below it is complete.
class RunLogQueue {
 public:
  static constexpr std::size_t kCapacity = std::size_t(1) << 20;
  // A message longer than this never goes through the queue.
  static constexpr std::size_t kMaxMessage = kCapacity / 4;

  // The bytes an entry takes in the ring (without a pad).
  static std::size_t entrySize(std::size_t stampLength, std::size_t messageLength);
  // Whether an entry of size bytes fits now, a pad included.
  bool hasRoom(std::size_t size) const;
  // Whether entries of total bytes, the largest of them largest, fit now
  // one after another (one pad at most, shorter than the largest).
  bool hasRoomForAll(std::size_t total, std::size_t largest) const;
  // Appends an entry of entrySize bytes; the caller checked hasRoom. Returns
  // the position after it.
  uint64_t push(const LogEntry& entry);

  uint64_t head() const { return head_.load(std::memory_order_acquire); }
  uint64_t tail() const { return tail_.load(std::memory_order_acquire); }
  // The entry at position (below head, on an entry boundary) and the
  // position after it. The entry's texts point into the ring: valid until
  // the position is released.
  uint64_t read(uint64_t position, LogEntry& entry) const;
  // Gives the bytes below position back to the pushers.
  void release(uint64_t position) { tail_.store(position, std::memory_order_release); }

 private:
  struct Header;
  alignas(8) char bytes_[kCapacity] = {};
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
};

// The one queue of the process.
RunLogQueue& runLogQueue();

}  // namespace tavok
