#include "sdk/admin/PendingReplies.h"

#include <algorithm>

#include "sdk/admin/BroadcastDestination.h"
#include "sdk/admin/DeviceAddress.h"
#include "utility/codec/ByteOrder.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

constexpr uint16_t kNoEcho = 0xFFFF;

// The IP of "a.b.c.d:port"; 0 when the text is not one.
uint32_t senderIpOf(const std::string& sender) {
  DeviceAddress address;
  std::string ip = sender.substr(0, sender.find(':'));
  return parseDeviceAddress(ip, 0, address) ? address.ip : 0;  // the port is not used
}

}  // namespace

PendingReplies::Ticket::Ticket(PendingReplies& table, std::shared_ptr<Entry> entry)
    : table_(table), entry_(std::move(entry)) {}

// Unregisters on every way out, including a timeout, so a late reply finds no entry and is
// reported as unmatched.
PendingReplies::Ticket::~Ticket() { table_.remove(entry_); }

bool PendingReplies::Ticket::done() const {
  std::lock_guard<std::mutex> lock(table_.mutex_);
  return entry_->done;
}

bool PendingReplies::Ticket::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(table_.mutex_);
  // The mutex is released while sleeping, which lets deliver in; the predicate covers both a reply
  // that came before the wait and a spurious wakeup.
  return entry_->arrived.wait_for(lock, timeout, [this] { return entry_->done; });
}

AdminReplyData PendingReplies::Ticket::reply() const {
  std::lock_guard<std::mutex> lock(table_.mutex_);
  return entry_->reply;
}

PendingReplies& PendingReplies::instance() {
  static PendingReplies table;
  return table;
}

std::unique_ptr<PendingReplies::Ticket> PendingReplies::expect(PendingMatch match) {
  auto entry = std::make_shared<Entry>();
  // Worked out once here, before match is moved into the entry.
  entry->anySender = isBroadcastDestination(match.destinationIp);
  entry->match = std::move(match);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  return std::make_unique<Ticket>(*this, std::move(entry));
}

void PendingReplies::remove(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares pointers, so only this very entry goes, even if another has the same match.
  entries_.remove(entry);
}

std::size_t PendingReplies::waitingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// The caller must hold mutex_. A completed entry refuses further frames, so a duplicate reply
// cannot overwrite the first one while its command is still reading it.
bool PendingReplies::accepts(const Entry& entry, uint8_t code, uint32_t senderIp) const {
  if (entry.done) return false;
  const std::vector<uint8_t>& codes = entry.match.codes;
  if (std::find(codes.begin(), codes.end(), code) == codes.end()) return false;
  return entry.anySender || entry.match.destinationIp == senderIp;
}

bool PendingReplies::deliver(const uint8_t* frame, int length, const std::string& sender,
                             ReplyRoad road) {
  if (length < int(frame::kDataOffset)) return false;
  uint16_t sequence = le16(frame + frame::kSequenceOffset);
  uint8_t code = frame[frame::kCommandOffset];
  uint32_t senderIp = senderIpOf(sender);

  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
    return e->match.sequence == sequence && accepts(*e, code, senderIp);
  });
  if (found == entries_.end() && sequence == kNoEcho && road == ReplyRoad::AdminSocket) {
    found = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return accepts(*e, code, senderIp); });
  }
  if (found == entries_.end()) return false;
  Entry& entry = **found;
  entry.reply.code = code;
  entry.reply.status = frame[frame::kStatusOffset];
  // The data as far as the length field says and the bytes reach.
  int declared = be16(frame + frame::kLengthOffset);
  int available = std::min(declared, length - int(frame::kDataOffset));
  entry.reply.data.assign(frame + frame::kDataOffset, frame + frame::kDataOffset + available);
  entry.done = true;
  entry.arrived.notify_all();
  return true;
}

}  // namespace tavok
