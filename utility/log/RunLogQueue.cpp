/*
 * Keeps entries in a byte ring between two growing counters: push writes at head_, read steps from
 * one entry boundary to the next, and release moves tail_ up to free the room. Only a position's
 * remainder by kCapacity indexes bytes_. Room has to be checked before a push, which itself checks
 * nothing and would overwrite unreleased entries.
 */
#include "utility/log/RunLogQueue.h"

#include <cstring>

namespace tavok {

// Every entry starts on an 8-byte boundary with this header, followed by the
// stamp and the message. A pad is only the first eight bytes (size and
// isPad), since as little as that may be left at the ring's end.
struct RunLogQueue::Header {
  uint32_t size;
  uint32_t isPad;
  int32_t threadId;
  uint32_t stampLength;
  uint64_t length;
};

namespace {

constexpr std::size_t kPadSize = 2 * sizeof(uint32_t);

}  // namespace

namespace {

constexpr std::size_t kAlign = 8;

std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

std::size_t RunLogQueue::entrySize(std::size_t stampLength, std::size_t messageLength) {
  // The header takes 24 bytes, so a 20-byte stamp and a 10-byte message make 54, rounded up to 56.
  return roundUp(sizeof(Header) + stampLength + messageLength);
}

bool RunLogQueue::hasRoom(std::size_t size) const {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const std::size_t offset = std::size_t(head % kCapacity);
  // With 80 bytes left at the ring's end, an entry of 104 needs 184 free: the 80 are lost to the
  // pad.
  const std::size_t pad = offset + size > kCapacity ? kCapacity - offset : 0;
  return head + pad + size - tail() <= kCapacity;
}

bool RunLogQueue::hasRoomForAll(std::size_t total, std::size_t largest) const {
  return head_.load(std::memory_order_relaxed) + total + largest - tail() <= kCapacity;
}

uint64_t RunLogQueue::push(const LogEntry& entry) {
  uint64_t head = head_.load(std::memory_order_relaxed);
  const std::size_t size = entrySize(entry.stampLength, entry.length);
  std::size_t offset = std::size_t(head % kCapacity);
  if (offset + size > kCapacity) {
    const uint32_t pad[2] = {uint32_t(kCapacity - offset), 1};
    std::memcpy(bytes_ + offset, pad, kPadSize);
    head += kCapacity - offset;
    offset = 0;
  }
  Header header{uint32_t(size), 0, entry.threadId, uint32_t(entry.stampLength), entry.length};
  char* at = bytes_ + offset;
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + sizeof header, entry.stamp, entry.stampLength);
  std::memcpy(at + sizeof header + entry.stampLength, entry.message, entry.length);
  head += size;
  // Publishes pad and entry in one step, after their bytes are in place; a reader that loads head_
  // with acquire never meets a pad without its entry.
  head_.store(head, std::memory_order_release);
  return head;
}

uint64_t RunLogQueue::read(uint64_t position, LogEntry& entry) const {
  uint32_t pad[2];
  // Reads no more than a pad's size at first: a whole Header could run past the ring's end.
  std::memcpy(pad, bytes_ + position % kCapacity, kPadSize);
  if (pad[1] != 0) position += pad[0];
  Header header;
  std::memcpy(&header, bytes_ + position % kCapacity, sizeof header);
  const char* at = bytes_ + position % kCapacity + sizeof header;
  entry.stamp = at;
  entry.stampLength = header.stampLength;
  entry.threadId = header.threadId;
  entry.message = at + header.stampLength;
  entry.length = std::size_t(header.length);
  return position + header.size;
}

RunLogQueue& runLogQueue() {
  // Initialised at compile time, so a first use inside a signal handler constructs nothing.
  static constinit RunLogQueue queue;
  return queue;
}

}  // namespace tavok
