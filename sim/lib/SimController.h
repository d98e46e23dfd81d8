// One simulated door controller: it talks to the door service from its own
// loopback address over TCP or UDP, sends any controller message and
// collects what the service sends back.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "CommandFrameDecoder.h"
#include "DeviceFrame.h"
#include "IdCardRecord.h"
#include "LoopbackAddress.h"
#include "SimLoop.h"
#include "WireBytes.h"

namespace tavoksim {

enum class Transport { Tcp, Udp };

// Where a unit arrived: the TCP connection, the UDP socket that talks to
// the service port, or the controller's administration port.
enum class Channel : std::uint8_t { Stream = 0, Datagram = 1, Admin = 2 };

enum class ReceivedKind : std::uint8_t {
  Greeting = 0,         // 0xCA
  KeepAliveAnswer = 1,  // 0xC9
  RightsWaiting = 2,    // 0xCB
  CommandFrame = 3,     // a command frame, current or older form
  Other = 4,            // anything else, kept as received
};
inline constexpr std::size_t kReceivedKinds = 5;

struct Received {
  Channel channel = Channel::Stream;
  ReceivedKind kind = ReceivedKind::Other;
  Bytes bytes;
  std::string from;  // sender "address:port"
  std::optional<CommandFrame> frame;
};

// Cuts one unit the service sent: single bytes, command frames, else all.
Received classifyDatagram(Channel channel, Bytes bytes, std::string from);

struct SimControllerOptions {
  Endpoint server{0x7F000001, 50000};
  std::uint32_t localAddress = 0x7F000002;  // 127.0.0.2
  std::uint16_t localPort = 0;              // 0: chosen by the system
  Transport transport = Transport::Tcp;
  bool listenAdmin = false;  // also receive on localAddress:adminPort (UDP)
  std::uint16_t adminPort = 65534;
  bool keepReceived = true;  // false: count only (long benchmark runs)
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds sendTimeout{2000};
};

class SimController {
 public:
  using Clock = std::chrono::steady_clock;
  using Predicate = std::function<bool(const std::vector<Received>&)>;
  using Observer = std::function<void(const SimController&, const Received&)>;

  explicit SimController(SimControllerOptions options, SimLoop* loop = nullptr);
  ~SimController();
  SimController(const SimController&) = delete;
  SimController& operator=(const SimController&) = delete;

  // Connects (TCP) or binds (UDP) from the local address; error text on failure.
  bool open(std::string* error = nullptr);
  // Drops the connection and closes every socket; open() may follow.
  void close();
  bool isOpen() const;
  // The service closed the TCP connection.
  bool peerClosed() const;

  const SimControllerOptions& options() const { return options_; }
  std::uint32_t localAddress() const { return options_.localAddress; }
  std::uint16_t localPort() const;
  // The bound administration port (listenAdmin), 0 when none.
  std::uint16_t adminPort() const;
  // "address:port" as the service knows this controller.
  std::string managedKey() const;

  // Called for each received unit, on the thread that read it, with no lock
  // held; set before open(). It must not close this controller.
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Sending, framed for the transport (TCP: length prefix where the wire
  // wants one). False when the bytes did not all leave in sendTimeout.
  bool sendRaw(const Bytes& bytes);
  // One datagram from the administration port to "address:port" (a
  // loopback address only); false without that socket.
  bool sendAdmin(const Bytes& bytes, const std::string& to);
  bool sendKeepAlive();
  bool sendDeviceFrame(std::uint8_t type, std::uint32_t recordFlag, const Bytes& payload);
  bool sendDeviceFrame(DeviceFrameKind kind, std::uint32_t recordFlag, std::string_view payload);
  bool sendCardSwipe(std::string_view text);
  // The reader's record alone; over TCP behind a length prefix unless bare.
  bool sendIdCardRecord(const IdCardDocument& document, std::string_view extension,
                        bool bare = false);
  bool sendHttpCommand(std::string_view command);

  // What arrived so far (a copy), counts per kind, and bounded waits.
  std::vector<Received> received() const;
  std::size_t count(ReceivedKind kind) const;
  void clearReceived();
  bool waitFor(const Predicate& predicate, std::chrono::milliseconds timeout);
  bool waitForCount(ReceivedKind kind, std::size_t n, std::chrono::milliseconds timeout);
  // The first command frame received with that command.
  std::optional<CommandFrame> waitForCommand(std::uint8_t command,
                                             std::chrono::milliseconds timeout);

  // Reads what is waiting on one socket; the loop (or a standalone wait) calls it.
  void readAvailable(Channel channel);

  // One socket of this controller as the loop sees it.
  struct Watch final : SimLoop::Watcher {
    Watch(SimController* owner, Channel channel) : owner(owner), channel(channel) {}
    void readable() override { owner->readAvailable(channel); }
    SimController* owner;
    Channel channel;
  };

 private:
  bool openStream(std::string* error);
  bool openDatagram(std::string* error);
  bool openAdmin(std::string* error);
  int fdOf(Channel channel) const { return fds_[static_cast<std::size_t>(channel)]; }
  bool sendAll(int fd, const Bytes& bytes, const sockaddr_in* to);
  void readStream(int fd, std::vector<Received>& units);
  void readDatagrams(Channel channel, int fd, std::vector<Received>& units);
  void cutStreamUnits(std::vector<Received>& out);
  void deliver(std::vector<Received>& units);
  void pollOnce(std::chrono::milliseconds slice);

  SimControllerOptions options_;
  SimLoop* loop_;
  Observer observer_;
  std::array<Watch, 3> watches_;

  mutable std::shared_mutex fdMutex_;  // shared: use the sockets; unique: open/close them
  std::array<int, 3> fds_{-1, -1, -1};
  std::uint16_t boundPort_ = 0;
  std::uint16_t boundAdminPort_ = 0;
  std::atomic<bool> streamEof_{false};

  std::mutex sendMutex_;  // one sender at a time keeps stream units whole

  mutable std::mutex rxMutex_;
  std::condition_variable rxChanged_;
  Bytes streamBuffer_;
  std::vector<Received> received_;
  std::array<std::size_t, kReceivedKinds> counts_{};
};

}  // namespace tavoksim
