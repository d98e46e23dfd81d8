#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavok {

// The commands that wait for a controller's reply, each under the sequence
// number of the frame it sent. A reply completes only the command it
// answers: the same sequence number, one of the command's reply codes, and
// a sender at the command's destination (any sender when the destination
// is a broadcast or multicast address, isBroadcastDestination). A reply
// with sequence 0xFFFF that arrives on the administration socket (the area
// server does not echo) goes to the oldest waiting command with that code
// and sender. Anything else is unmatched and left to the caller to log and
// drop. (replyFlags, deviceClockText, deviceRightText: each waiting
// command holds its own reply here instead of process-wide flags and texts.)

// What a controller answered: the reply code, its status byte, and the
// bytes after the 32-byte header (as many as arrived).
struct AdminReplyData {
  uint8_t code = 0;
  uint8_t status = 0;
  std::vector<uint8_t> data;
};

enum class ReplyRoad { AdminSocket, ServiceEndpoint };

struct PendingMatch {
  uint16_t sequence = 0;
  uint32_t destinationIp = 0;  // host order
  std::vector<uint8_t> codes;  // accepted reply codes
};

class PendingReplies {
  struct Entry;

 public:
  // One waiting command: registered before its frame goes out, removed when
  // the ticket goes.
  class Ticket {
   public:
    Ticket(PendingReplies& table, std::shared_ptr<Entry> entry);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    bool done() const;
    // Waits up to `timeout` for the reply; true when it has come.
    bool waitFor(std::chrono::milliseconds timeout) const;
    // The reply (valid once done()).
    AdminReplyData reply() const;

   private:
    PendingReplies& table_;
    std::shared_ptr<Entry> entry_;
  };

  static PendingReplies& instance();

  std::unique_ptr<Ticket> expect(PendingMatch match);

  // Offers one reply frame (at least 32 bytes, header already checked) from
  // sender "a.b.c.d:port"; true when it completed a waiting command.
  bool deliver(const uint8_t* frame, int length, const std::string& sender, ReplyRoad road);

  std::size_t waitingCount() const;

 private:
  struct Entry {
    PendingMatch match;
    bool anySender = false;  // the destination is a broadcast or multicast one
    bool done = false;
    AdminReplyData reply;
    std::condition_variable arrived;
  };

  void remove(const std::shared_ptr<Entry>& entry);
  bool accepts(const Entry& entry, uint8_t code, uint32_t senderIp) const;

  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;  // oldest first
};

}  // namespace tavok
