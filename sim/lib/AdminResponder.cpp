/*
 * Answers administration commands on behalf of a simulated controller and records their effects
 * for inspection. Each received unit reaches onReceived through the controller's observer; answer
 * updates the state and builds the reply, which is then sent at once, queued for the delay thread,
 * or dropped when silent. One mutex guards state, behaviour and queue, and one condition variable
 * wakes both the delay thread and callers of waitForCommands. Replies are sent with the mutex
 * released.
 */
#include "AdminResponder.h"

#include <algorithm>

namespace tavoksim {
namespace {

constexpr std::uint8_t kSearch = 0x02;

int fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
// Keeps the last two decimal digits: 26 gives 0x26, and 126 gives 0x26 as well.
std::uint8_t toBcd(int v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// Takes the bytes from `at` up to the first zero byte, the limit or the end of the data, whichever
// comes first; data that ends at or before `at` gives an empty string.
std::string textAt(const Bytes& data, std::size_t at, std::size_t limit) {
  if (data.size() <= at) return {};
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(at);
  const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + limit));
  return std::string(begin, std::find(begin, end, std::uint8_t{0}));
}

std::pair<std::uint32_t, std::uint32_t> cardAt(const Bytes& data, std::size_t at) {
  if (data.size() < at + 8) return {0, 0};
  return {getLe32(data.data() + at), getLe32(data.data() + at + 4)};
}

// The listed codes are all even; answer replies with the code plus one, so a reply code never
// matches this list.
bool isAdministration(std::uint8_t command) {
  static constexpr std::uint8_t kCommands[] = {0x02, 0x10, 0x12, 0x14, 0x16, 0x18, 0x26, 0x28,
                                               0x34, 0x40, 0x42, 0x52, 0x86, 0x88, 0x92, 0x94};
  return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

}  // namespace

AdminResponder::AdminResponder(SimController& controller, SearchIdentity identity,
                               AdminBehaviour behaviour, SimController::Observer forward)
    : controller_(controller),
      identity_(std::move(identity)),
      forward_(std::move(forward)),
      behaviour_(behaviour) {
  controller_.setObserver([this](const SimController& from, const Received& unit) {
    onReceived(unit);
    if (forward_) forward_(from, unit);
  });
  // Started last, when all the members the thread uses have been constructed.
  delayThread_ = std::thread([this] { runDelayed(); });
}

AdminResponder::~AdminResponder() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the delay thread cannot miss it between testing stopping_ and
    // going to sleep. Replies still queued at this point are discarded.
    stopping_ = true;
  }
  changed_.notify_all();
  delayThread_.join();
}

void AdminResponder::setBehaviour(const AdminBehaviour& behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = behaviour;
}

AdminState AdminResponder::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AdminResponder::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_.commandsSeen.size() >= n; });
}

Bytes AdminResponder::timeNow() const {
  // Reads clockOffset, so the caller must hold mutex_, as answer does for command 0x28.
  std::time_t now = std::time(nullptr) + state_.clockOffset;
  std::tm local{};
  localtime_r(&now, &local);
  return Bytes{toBcd(local.tm_year + 1900 - 2000),
               toBcd(local.tm_mon + 1),
               toBcd(local.tm_mday),
               toBcd(local.tm_hour),
               toBcd(local.tm_min),
               toBcd(local.tm_sec),
               toBcd(local.tm_wday)};
}

// Called with mutex_ held.
Bytes AdminResponder::answer(const CommandFrame& f) {
  state_.commandsSeen.push_back(f.command);
  const std::uint16_t sequence = behaviour_.echoSequence ? f.sequence : 0xFFFF;
  // A search returns here, so failStatus does not affect it and its answer does not carry the
  // request's device number.
  if (f.command == kSearch) {
    ++state_.searches;
    return encodeSearchAnswer(identity_, sequence);
  }
  // Commands succeed unless a case says otherwise; 0x10, 0x12 or 0x26 with too little data changes
  // nothing but is still answered with status 1.
  std::uint8_t status = 1;
  Bytes data;
  const Bytes& d = f.data;
  switch (f.command) {
    case 0x10:
      if (d.size() >= 3) state_.doorOpenings.push_back({d[0], getBe16(d.data() + 1)});
      break;
    case 0x12:
      if (d.size() >= 24) state_.rights[cardAt(d, 0)] = Bytes(d.begin(), d.begin() + 24);
      break;
    case 0x14:
      status = state_.rights.erase(cardAt(d, 0)) ? 1 : 0;
      break;
    case 0x16:
      status = state_.rights.count(cardAt(d, 0)) ? 1 : 0;
      break;
    case 0x18:
      state_.rights.clear();
      break;
    case 0x26:
      if (d.size() >= 7) {
        state_.lastSetTime = Bytes(d.begin(), d.begin() + 7);
        std::tm set{};
        set.tm_year = 2000 + fromBcd(d[0]) - 1900;
        set.tm_mon = fromBcd(d[1]) - 1;
        set.tm_mday = fromBcd(d[2]);
        set.tm_hour = fromBcd(d[3]);
        set.tm_min = fromBcd(d[4]);
        set.tm_sec = fromBcd(d[5]);
        // Both sides as local wall-clock seconds (timegm, unlike mktime,
        // leaves the process's time-zone state alone).
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Storing the difference rather than the time keeps the simulated clock running: set to
        // 12:00:00 when the local time is 11:59:30, it stays 30 seconds ahead.
        state_.clockOffset = timegm(&set) - timegm(&local);
      }
      break;
    case 0x28:
      data = timeNow();
      break;
    case 0x34: {
      const auto found = state_.rights.find(cardAt(d, 8));
      status = found != state_.rights.end() ? 1 : 0;
      if (status) {
        // The reply data is a little-endian 1 followed by the stored 24-byte entry, 28 bytes in
        // all; an unknown card gets status 0 and no data.
        putLe32(data, 1);
        append(data, found->second);
      }
      break;
    }
    case 0x40:
      ++state_.logClears;
      break;
    case 0x42:
      ++state_.restarts;
      break;
    case 0x52:
      state_.command52.push_back(d);
      break;
    case 0x86:
      state_.screenTexts.push_back(textAt(d, 4, 500));
      break;
    case 0x88:
      state_.ledTexts.push_back(textAt(d, 4, 500));
      break;
    case 0x92:
      state_.spoken.push_back(textAt(d, 8, 100));
      break;
    case 0x94:
      state_.textCommands.push_back(textAt(d, 8, 500));
      break;
    default:
      break;
  }
  // Applied after the switch, so a command answered as failed has still changed the recorded
  // state.
  if (behaviour_.failStatus) {
    status = 0;
    data.clear();
  }
  return encodeReplyFrame(f.device, sequence, static_cast<std::uint8_t>(f.command + 1), status,
                          data);
}

void AdminResponder::onReceived(const Received& unit) {
  if (!unit.frame || unit.frame->form != FrameForm::Current || unit.frame->reply ||
      !isAdministration(unit.frame->command))
    return;
  Bytes reply;
  AdminBehaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    reply = answer(*unit.frame);
    // A copy taken under the same lock as the answer, so a concurrent setBehaviour cannot make a
    // reply be both queued and sent, or neither.
    behaviour = behaviour_;
    if (!behaviour.silent && behaviour.delay.count() > 0) {
      delayed_.push_back(
          {std::chrono::steady_clock::now() + behaviour.delay, unit.channel, reply, unit.from});
    }
  }
  // Notifies even when silent, because commandsSeen has grown. A caller of waitForCommands may
  // wake before the reply has been sent.
  changed_.notify_all();
  if (!behaviour.silent && behaviour.delay.count() == 0) send(unit.channel, reply, unit.from);
}

void AdminResponder::send(Channel channel, const Bytes& reply, const std::string& to) {
  if (reply.empty()) return;
  if (channel == Channel::Admin) {
    controller_.sendAdmin(reply, to);
  } else if (channel == Channel::Stream) {
    // On the stream channel the frame needs a length prefix to mark where it ends.
    controller_.sendRaw(withLengthPrefix(reply));
  } else {
    controller_.sendRaw(reply);
  }
}

void AdminResponder::runDelayed() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Each wait is followed by a fresh look at everything, since the condition variable also fires
    // for new commands. Just the front entry is timed, so replies leave in arrival order even if a
    // later one has a shorter delay.
    if (delayed_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto due = delayed_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    Pending next = std::move(delayed_.front());
    delayed_.pop_front();
    // Released while sending, so that onReceived can queue further replies meanwhile; it is taken
    // again before stopping_ is tested.
    lock.unlock();
    send(next.channel, next.bytes, next.to);
    lock.lock();
  }
}

}  // namespace tavoksim
