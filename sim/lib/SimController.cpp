/*
 * Plays one controller towards a server over loopback, on a TCP or datagram socket and an optional
 * admin datagram socket. Send methods encode a message and pass it through sendRaw or sendAdmin to
 * sendAll. Incoming bytes go through readAvailable, are cut and classified into units, and reach
 * the counters, the store, the waiters and the observer in deliver. With a SimLoop, open registers
 * the sockets there; without one, waitFor reads them on the calling thread. fdMutex_ guards the
 * sockets, rxMutex_ the received data, and sendMutex_ keeps messages whole.
 */
#include "SimController.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "CardSwipeText.h"
#include "HttpTextCommand.h"
#include "KeepAlive.h"

namespace tavoksim {
namespace {

// Larger than the largest UDP payload over IPv4, so a datagram is not cut on reading.
constexpr std::size_t kDatagramMax = 65536;
// Limits one call to 16 reads of up to 8,192 bytes, 131,072 in all, so a busy stream cannot hold
// fdMutex_ without end.
constexpr std::size_t kStreamReadsPerCall = 16;

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

int remainingMs(SimController::Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SimController::Clock::now());
  // A deadline already passed gives 0, because poll takes a negative timeout as "wait forever".
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool bindTo(int fd, std::uint32_t address, std::uint16_t port, std::string* error) {
  const sockaddr_in local = socketAddress(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    setError(error, errorText(("bind " + endpointText(address, port)).c_str()));
    return false;
  }
  return true;
}

std::uint16_t boundPortOf(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // Asking the socket gives the port the system chose when the requested one was 0.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

std::optional<ReceivedKind> singleByteKind(std::uint8_t byte) {
  switch (byte) {
    case kGreeting:
      return ReceivedKind::Greeting;
    case kKeepAliveAnswer:
      return ReceivedKind::KeepAliveAnswer;
    case kRightsWaitingAnswer:
      return ReceivedKind::RightsWaiting;
    default:
      return std::nullopt;
  }
}

}  // namespace

Received classifyDatagram(Channel channel, Bytes bytes, std::string from) {
  Received unit{channel, ReceivedKind::Other, std::move(bytes), std::move(from), std::nullopt};
  if (unit.bytes.size() == 1) {
    // A lone byte is never tried as a frame; one without a known meaning stays Other.
    if (const auto kind = singleByteKind(unit.bytes[0])) unit.kind = *kind;
  } else if ((unit.frame = decodeCommandFrame(unit.bytes))) {
    unit.kind = ReceivedKind::CommandFrame;
  }
  return unit;
}

// The order of watches_ must match fds_: 0 stream, 1 datagram, 2 admin. open pairs them by index,
// and pollOnce turns the same index into a Channel.
SimController::SimController(SimControllerOptions options, SimLoop* loop)
    : options_(std::move(options)),
      loop_(loop),
      watches_{Watch{this, Channel::Stream}, Watch{this, Channel::Datagram},
               Watch{this, Channel::Admin}} {}

SimController::~SimController() { close(); }

bool SimController::open(std::string* error) {
  // close takes fdMutex_ itself, so it must run before the lock below. It makes open usable again
  // on an open controller; units already received are kept.
  close();
  std::unique_lock lock(fdMutex_);
  streamEof_ = false;
  {
    std::lock_guard rx(rxMutex_);
    streamBuffer_.clear();
  }
  // The open helpers run under the exclusive lock, so they must not call localPort or other
  // methods that lock fdMutex_.
  const bool ok =
      (options_.transport == Transport::Tcp ? openStream(error) : openDatagram(error)) &&
      (!options_.listenAdmin || openAdmin(error));
  if (!ok) {
    // The helpers store a socket in fds_ before binding it, so a step that fails halfway is
    // cleaned up here.
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    return false;
  }
  // Sockets are registered only once all of them are open, so the failure path above has nothing
  // to unwatch.
  if (loop_) {
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      if (fds_[i] >= 0) loop_->watch(fds_[i], &watches_[i]);
    }
  }
  return true;
}

bool SimController::openStream(std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return setError(error, errorText("socket")), false;
  fds_[0] = fd;
  // Binding before connecting makes the connection come from the controller's own address and
  // port.
  if (!bindTo(fd, options_.localAddress, options_.localPort, error)) return false;
  const sockaddr_in server = socketAddress(options_.server.address, options_.server.port);
  // On a non-blocking socket EINPROGRESS is the normal result: the connection is still being made.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
      errno != EINPROGRESS) {
    return setError(error, errorText("connect")), false;
  }
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(options_.connectTimeout.count())) != 1) {
    return setError(error, "connect: no answer in time"), false;
  }
  // The socket becomes writable on failure as well as on success, so only SO_ERROR tells whether
  // the connection stands.
  int soError = 0;
  socklen_t size = sizeof soError;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
  if (soError != 0)
    return setError(error, std::string("connect: ") + std::strerror(soError)), false;
  boundPort_ = boundPortOf(fd);
  return true;
}

bool SimController::openDatagram(std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return setError(error, errorText("socket")), false;
  fds_[1] = fd;
  if (!bindTo(fd, options_.localAddress, options_.localPort, error)) return false;
  boundPort_ = boundPortOf(fd);
  return true;
}

bool SimController::openAdmin(std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return setError(error, errorText("socket")), false;
  fds_[2] = fd;
  if (!bindTo(fd, options_.localAddress, options_.adminPort, error)) return false;
  boundAdminPort_ = boundPortOf(fd);
  return true;
}

// Works in three steps: unwatch the sockets, wait for the loop, close the descriptors. The wait
// holds no lock, because a callback in readAvailable needs fdMutex_ and would block for good
// against an exclusive holder. On the loop thread the wait is skipped, since the loop would be
// waiting for itself. A second call finds only -1 entries and closes nothing.
void SimController::close() {
  {
    std::shared_lock lock(fdMutex_);
    if (loop_) {
      for (const int fd : fds_) {
        if (fd >= 0) loop_->unwatch(fd);
      }
    }
  }
  // Let the loop finish any batch that still names these sockets.
  if (loop_ && !loop_->onLoopThread()) loop_->quiesce();
  std::unique_lock lock(fdMutex_);
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  boundPort_ = 0;
  boundAdminPort_ = 0;
}

bool SimController::isOpen() const {
  std::shared_lock lock(fdMutex_);
  return fds_[0] >= 0 || fds_[1] >= 0;
}

bool SimController::peerClosed() const { return streamEof_; }

std::uint16_t SimController::localPort() const {
  std::shared_lock lock(fdMutex_);
  return boundPort_;
}

std::uint16_t SimController::adminPort() const {
  std::shared_lock lock(fdMutex_);
  return boundAdminPort_;
}

std::string SimController::managedKey() const {
  // Before open and after close the port part is not a bound one; close resets it to 0.
  return endpointText(options_.localAddress, localPort());
}

bool SimController::sendAll(int fd, const Bytes& bytes, const sockaddr_in* to) {
  // One deadline covers the whole message, however many pieces it takes. If it passes midway,
  // false is returned although part of a stream message may already be sent.
  const auto deadline = Clock::now() + options_.sendTimeout;
  std::size_t sent = 0;
  for (;;) {
    ssize_t n = 0;
    if (to) {
      // MSG_NOSIGNAL makes a closed connection show up as an error instead of a SIGPIPE that would
      // end the process.
      n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(to), sizeof *to);
      if (n >= 0) return true;  // a datagram leaves whole
    } else {
      if (sent == bytes.size()) return true;
      n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n >= 0) {
        // send may take only part of the bytes; the next round goes on from there.
        sent += static_cast<std::size_t>(n);
        continue;
      }
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The send buffer is full: wait for room, but no longer than the rest of the deadline.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remainingMs(deadline)) != 1) return false;
  }
}

bool SimController::sendRaw(const Bytes& bytes) {
  // sendMutex_ keeps the pieces of two stream messages from mixing. The shared fdMutex_ keeps the
  // descriptor open meanwhile, so close may have to wait for a running send. Both send paths take
  // the locks in this order.
  std::lock_guard sendLock(sendMutex_);
  std::shared_lock lock(fdMutex_);
  if (options_.transport == Transport::Tcp) return fds_[0] >= 0 && sendAll(fds_[0], bytes, nullptr);
  const sockaddr_in server = socketAddress(options_.server.address, options_.server.port);
  return fds_[1] >= 0 && sendAll(fds_[1], bytes, &server);
}

bool SimController::sendAdmin(const Bytes& bytes, const std::string& to) {
  const auto peer = parseLoopbackEndpoint(to);
  if (!peer) return false;
  const sockaddr_in address = socketAddress(peer->address, peer->port);
  std::lock_guard sendLock(sendMutex_);
  std::shared_lock lock(fdMutex_);
  return fds_[2] >= 0 && sendAll(fds_[2], bytes, &address);
}

bool SimController::sendKeepAlive() {
  return sendRaw(options_.transport == Transport::Tcp ? keepAliveStream() : keepAliveDatagram());
}

bool SimController::sendDeviceFrame(std::uint8_t type, std::uint32_t recordFlag,
                                    const Bytes& payload) {
  const Bytes frame = encodeDeviceFrame(type, recordFlag, payload);
  return sendRaw(options_.transport == Transport::Tcp ? withLengthPrefix(frame) : frame);
}

bool SimController::sendDeviceFrame(DeviceFrameKind kind, std::uint32_t recordFlag,
                                    std::string_view payload) {
  return sendDeviceFrame(static_cast<std::uint8_t>(kind), recordFlag, toBytes(payload));
}

bool SimController::sendCardSwipe(std::string_view text) {
  return sendRaw(options_.transport == Transport::Tcp ? cardSwipeStream(text)
                                                      : cardSwipeDatagram(text));
}

bool SimController::sendIdCardRecord(const IdCardDocument& document, std::string_view extension,
                                     bool bare) {
  const Bytes frame = encodeIdCardFrame(document, extension);
  // bare matters only over TCP, where it leaves out the length prefix; a datagram has none anyway.
  return sendRaw(options_.transport == Transport::Tcp && !bare ? withLengthPrefix(frame) : frame);
}

bool SimController::sendHttpCommand(std::string_view command) {
  // The request goes out without a length prefix on either transport, since HTTP marks its own
  // end.
  return sendRaw(toBytes(httpGetRequest(command)));
}

void SimController::readAvailable(Channel channel) {
  std::vector<Received> units;
  {
    std::shared_lock lock(fdMutex_);
    const int fd = fdOf(channel);
    if (fd < 0) return;
    if (channel != Channel::Stream) {
      readDatagrams(channel, fd, units);
    } else if (!streamEof_) {
      readStream(fd, units);
    }
  }
  // Delivery waits until fdMutex_ is released, so the observer may send or even close the
  // controller; close needs the exclusive lock.
  deliver(units);
}

void SimController::readStream(int fd, std::vector<Received>& units) {
  std::uint8_t chunk[8192];
  for (std::size_t i = 0; i < kStreamReadsPerCall; ++i) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      // The lock is taken per chunk, not across recv, and covers both the buffer and the cutting.
      std::lock_guard rx(rxMutex_);
      streamBuffer_.insert(streamBuffer_.end(), chunk, chunk + n);
      cutStreamUnits(units);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 is the peer's orderly end, and errno counts only for negative results.
    // Anything but "no data now" ends the stream.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      streamEof_ = true;
      // An ended stream stays readable, so leaving it registered would wake the loop again and
      // again.
      if (loop_) loop_->unwatch(fd);
      rxChanged_.notify_all();
    }
    break;
  }
}

// Takes whole units off the front of streamBuffer_; the caller must hold rxMutex_. With C9 and ten
// bytes of 0x55 held, the C9 becomes a unit and the ten bytes stay until more arrive.
void SimController::cutStreamUnits(std::vector<Received>& out) {
  const std::string from = endpointText(options_.server.address, options_.server.port);
  std::size_t used = 0;
  while (used < streamBuffer_.size()) {
    const std::uint8_t* p = streamBuffer_.data() + used;
    const std::size_t held = streamBuffer_.size() - used;
    std::size_t size = held;  // unknown bytes: take all that is held
    // Single-byte answers come first, as they carry no length and may stand directly before a
    // frame.
    if (singleByteKind(p[0])) {
      size = 1;
    } else if (const auto length = commandFrameLength(p, held)) {
      // A length of 0 means the header is incomplete. Either way the bytes stay buffered for the
      // next chunk.
      if (*length == 0 || *length > held) break;  // wait for the rest
      size = *length;
    }
    // The older command form has no length, so all held bytes are taken as one unit, and
    // classifyDatagram recognises it by its preamble.
    out.push_back(classifyDatagram(Channel::Stream, Bytes(p, p + size), from));
    used += size;
  }
  streamBuffer_.erase(streamBuffer_.begin(),
                      streamBuffer_.begin() + static_cast<std::ptrdiff_t>(used));
}

void SimController::readDatagrams(Channel channel, int fd, std::vector<Received>& units) {
  Bytes buffer(kDatagramMax);
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0 && errno == EINTR) continue;
    // Reading goes on until the socket is empty or fails. A result of 0 is an empty datagram, not
    // an end, and becomes a unit of kind Other.
    if (n < 0) break;
    units.push_back(
        classifyDatagram(channel, Bytes(buffer.begin(), buffer.begin() + n),
                         endpointText(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port))));
  }
}

void SimController::deliver(std::vector<Received>& units) {
  if (units.empty()) return;
  {
    std::lock_guard rx(rxMutex_);
    for (const Received& unit : units) {
      // Units are counted even when they are not kept, so waitForCount works without keepReceived,
      // while waitForCommand needs the stored units.
      ++counts_[static_cast<std::size_t>(unit.kind)];
      if (options_.keepReceived) received_.push_back(unit);
    }
  }
  rxChanged_.notify_all();
  // The observer runs after rxMutex_ is released, so it can call received or count without
  // blocking itself.
  if (observer_) {
    for (const Received& unit : units) observer_(*this, unit);
  }
}

std::vector<Received> SimController::received() const {
  std::lock_guard rx(rxMutex_);
  return received_;
}

std::size_t SimController::count(ReceivedKind kind) const {
  std::lock_guard rx(rxMutex_);
  return counts_[static_cast<std::size_t>(kind)];
}

void SimController::clearReceived() {
  std::lock_guard rx(rxMutex_);
  received_.clear();
  counts_.fill(0);
}

// Waits up to slice for input on the open sockets and reads those that have some. The descriptors
// are copied under the lock, which is released before poll; readAvailable looks them up again.
void SimController::pollOnce(std::chrono::milliseconds slice) {
  std::array<pollfd, 3> polls{};
  std::array<Channel, 3> channels{};
  nfds_t n = 0;
  {
    std::shared_lock lock(fdMutex_);
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      // An ended stream would make poll return at once each time, so it is left out.
      if (fds_[i] < 0 || (i == 0 && streamEof_)) continue;
      polls[n] = pollfd{fds_[i], POLLIN, 0};
      channels[n++] = static_cast<Channel>(i);
    }
  }
  if (n == 0) {
    // With nothing to poll, sleeping keeps waitFor from spinning until its deadline.
    std::this_thread::sleep_for(slice);
    return;
  }
  if (::poll(polls.data(), n, static_cast<int>(slice.count())) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    // Error and hang-up flags count too, so that the read notices them and marks the end of the
    // stream.
    if (polls[i].revents != 0) readAvailable(channels[i]);
  }
}

// The predicate runs with rxMutex_ held, so it must not call received, count or clearReceived. It
// is tested before the deadline, so even a zero timeout checks once.
bool SimController::waitFor(const Predicate& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock rx(rxMutex_);
  for (;;) {
    if (predicate(received_)) return true;
    if (Clock::now() >= deadline) return false;
    if (loop_) {
      // The wait gives up rx while asleep, which lets deliver store units and wake it; it also
      // looks again after 100 ms at the latest.
      rxChanged_.wait_until(rx, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
      continue;
    }
    // Standalone: read the sockets on this thread, in short slices.
    rx.unlock();
    // rx has to be free here because deliver locks the same mutex. With 120 ms left and no input,
    // the slices are about 50, 50 and 20 ms.
    pollOnce(std::chrono::milliseconds(std::min(remainingMs(deadline), 50)));
    rx.lock();
  }
}

bool SimController::waitForCount(ReceivedKind kind, std::size_t n,
                                 std::chrono::milliseconds timeout) {
  const auto index = static_cast<std::size_t>(kind);
  // Reads counts_ directly, since waitFor already holds the lock that count would take.
  return waitFor([&](const std::vector<Received>&) { return counts_[index] >= n; }, timeout);
}

// Returns the earliest stored frame with this command, including one received before the call;
// clearReceived beforehand makes it wait for a new one. On timeout the result is empty.
std::optional<CommandFrame> SimController::waitForCommand(std::uint8_t command,
                                                          std::chrono::milliseconds timeout) {
  std::optional<CommandFrame> found;
  waitFor(
      [&](const std::vector<Received>& units) {
        for (const Received& unit : units) {
          if (unit.frame && unit.frame->command == command) {
            found = unit.frame;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

}  // namespace tavoksim
