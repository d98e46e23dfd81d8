// The controller simulator: the bytes it builds for each message, the frames
// it reads back, and a loopback round trip against a small in-test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "CardSwipeText.h"
#include "CommandFrameDecoder.h"
#include "DeviceFrame.h"
#include "HttpTextCommand.h"
#include "IdCardRecord.h"
#include "KeepAlive.h"
#include "LoopbackAddress.h"
#include "ReportText.h"
#include "SimController.h"
#include "SimFleet.h"
#include "SiteFixture.h"
#include "support/FreePort.h"

using namespace tavoksim;
using namespace std::chrono_literals;

namespace {

// Takes ints so that numbers and character literals mix in one list. Each value is narrowed to a
// byte without a range check.
Bytes hex(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The service's acknowledgement of a report: header template, 0x44, status
// 0, length 4, the record flag as sent, 8-bit sum.
Bytes ackFrame(const std::uint8_t* flag) {
  // The 16 + 12 filler bytes put the command at offset 28, the length at 30 and the flag at 32.
  // The sum covers only the eight bytes from 28 on, which makes 37 bytes in all. flag must point
  // to four readable bytes.
  Bytes f(16, 0x55);
  f.insert(f.end(), 12, 0xFF);
  f.insert(f.end(), {0x44, 0x00, 0x00, 0x04, flag[0], flag[1], flag[2], flag[3]});
  f.push_back(byteSum8(f.data() + 28, 8));
  return f;
}

// The sum starts at offset 28, after the device and sequence bytes 00 01 01 00, so it is 0x42;
// counting those bytes too would give 0x44.
Bytes restartFrame() {  // restart 0x42 to device 1, the first frame of a process
  Bytes f(16, 0x55);
  f.insert(f.end(), 8, 0xFF);
  f.insert(f.end(), {0x00, 0x01, 0x01, 0x00, 0x42, 0x00, 0x00, 0x00, 0x42});
  return f;
}

// In host byte order, like the addresses peerText passes on after ntohl.
std::uint32_t kLocalhost = 0x7F000001;

}  // namespace

TEST(SimEncoding, KeepAliveAndDeviceFrameBytes) {
  // A datagram marks its own end, so over UDP the byte goes bare; a stream needs the four-byte
  // big-endian length in front.
  EXPECT_EQ(keepAliveDatagram(), hex({0xC9}));
  EXPECT_EQ(keepAliveStream(), hex({0x00, 0x00, 0x00, 0x01, 0xC9}));

  const Bytes frame = encodeDeviceFrame(DeviceFrameKind::CardRecord, 0x04030201, "AB");
  EXPECT_EQ(frame, hex({0xC8, 0x02, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 'A', 'B'}));
  // The prefix counts the whole device frame: 8 header bytes plus 2 of text is 0x0A, while the
  // frame's own length field holds only the 2.
  EXPECT_EQ(withLengthPrefix(frame), hex({0x00, 0x00, 0x00, 0x0A, 0xC8, 0x02, 0x00, 0x02, 0x01,
                                          0x02, 0x03, 0x04, 'A', 'B'}));

  // Length big-endian, flag little-endian, any type byte.
  const Bytes big = encodeDeviceFrame(11, 77, Bytes(300, 'x'));
  // 300 is 0x012C, sent as 01 2C, whereas the flag 77 has its low byte first.
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 8), hex({0xC8, 11, 0x01, 0x2C, 77, 0, 0, 0}));
  EXPECT_EQ(big.size(), 308u);
  // The length field has 16 bits, so a longer payload is cut to 65535 bytes; otherwise the field
  // could not match what follows the header.
  EXPECT_EQ(encodeDeviceFrame(2, 0, Bytes(70000, 'x')).size(), 8u + 65535u);

  EXPECT_EQ(heartbeatText("7", "DEV-1"), "7|||||DEV-1");
}

TEST(SimEncoding, ReportTextFields) {
  ReportText r;
  r.cardNo = "12345678";
  r.field1 = "a";
  r.deviceId = "D1";
  r.resultCode = "0";
  r.logTime = "2024-01-02 03:04:05";
  r.reader = "1";
  r.door = "2";
  r.direction = "1";
  r.deviceName = "东门";
  r.msgType = "9";
  r.msgSubtype = "10";
  r.hexCard = "00bc614e";
  r.field12 = "z";
  EXPECT_EQ(r.text(), "12345678|a|D1|0|2024-01-02 03:04:05|1|2|1|东门|9|10|00bc614e|z");
  r.recordFlag = 1;
  // Counting from 0, field12 is followed by two empty fields and then the record flag as field 15.
  // Without a flag these three are left off altogether, so the plain form has 13 fields and 12
  // bars even when each is empty.
  EXPECT_EQ(r.text(), "12345678|a|D1|0|2024-01-02 03:04:05|1|2|1|东门|9|10|00bc614e|z|||1");
  EXPECT_EQ(ReportText{}.text(), "||||||||||||");
  // The short form puts no separator between card number and name.
  EXPECT_EQ(shortReportText("0012345678", "东门"), "0012345678东门");
  // Literals are GBK, as on the wire: 东 is B6 AB.
  EXPECT_EQ(std::string("东"), "\xB6\xAB");
}

TEST(SimEncoding, IdCardFrameLayout) {
  IdCardDocument d;
  d.name = u"张三";
  d.nationCode = u"01";
  d.birthDate = u"19900101";
  d.address = u"北京市";
  d.number = u"110101199001011234";
  d.authority = u"公安局";
  d.validFrom = u"20200101";
  d.validUntil = u"20400101";
  d.extra = u"12345678901234567890";  // longer than the space before the kind letter
  const Bytes f = encodeIdCardFrame(d, "12345678|x");
  // A fixed part of 1295 bytes, the 10 bytes of report text and a closing zero byte.
  ASSERT_EQ(f.size(), 1295u + 10u + 1u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 3), hex({0xAA, 0xAA, 0xAA}));
  const std::uint8_t* text = f.data() + kIdCardTextOffset;
  // The text block is UTF-16 with the low byte first: 张 is U+5F20, stored as 20 5F. Unused room is
  // filled with blanks (20 00), not zeros.
  EXPECT_EQ(Bytes(text, text + 6), hex({0x20, 0x5F, 0x09, 0x4E, 0x20, 0x00}));  // 张三 then a blank
  EXPECT_EQ(Bytes(text + 28, text + 30), hex({0x20, 0x00}));                    // name field padded
  EXPECT_EQ(Bytes(text + 30, text + 36), hex({'1', 0, '0', 0, '1', 0}));        // gender, nation
  EXPECT_EQ(text[122], '1');
  // The number has 18 characters of two bytes, so its last one, the 4, starts 17 * 2 = 34 bytes
  // in.
  EXPECT_EQ(text[122 + 34], '4');
  EXPECT_EQ(Bytes(text + 248, text + 250), hex({0x20, 0x00}));  // resident: no kind letter
  EXPECT_EQ(Bytes(f.begin() + 270, f.begin() + 274), hex({'W', 'L', 'f', 0}));
  EXPECT_EQ(std::string(f.begin() + 1295, f.end() - 1), "12345678|x");
  EXPECT_EQ(f.back(), 0);

  // The same document is encoded again with another kind. The nation code is still set, but this
  // kind leaves its field blank, and the extra number shows up at 220.
  d.kind = IdDocumentKind::ResidencePermit;
  d.extra = u"H12345678";
  Bytes block = idCardTextBlock(d);
  EXPECT_EQ(Bytes(block.begin() + 248, block.begin() + 250), hex({'J', 0}));
  EXPECT_EQ(Bytes(block.begin() + 32, block.begin() + 34), hex({0x20, 0}));  // no nation
  EXPECT_EQ(block[220], 'H');

  // This kind has a layout of its own: the English name moves to the front, the nation takes three
  // letters at 152 and the Chinese name follows at 158. Offset 220 now holds the birth date, so a
  // 1 is expected there and not the H of extra.
  d.kind = IdDocumentKind::ForeignPermanent;
  d.englishName = u"SMITH JOHN";
  d.nationCode = u"CAN";
  block = idCardTextBlock(d);
  EXPECT_EQ(Bytes(block.begin() + 248, block.begin() + 250), hex({'I', 0}));
  EXPECT_EQ(block[0], 'S');
  EXPECT_EQ(Bytes(block.begin() + 152, block.begin() + 158), hex({'C', 0, 'A', 0, 'N', 0}));
  EXPECT_EQ(Bytes(block.begin() + 158, block.begin() + 160), hex({0x20, 0x5F}));  // Chinese name
  EXPECT_EQ(block[220], '1');                                                     // birth date

  // Report text beyond 1023 bytes is cut, so with its closing zero the tail never exceeds 1024
  // bytes.
  EXPECT_EQ(encodeIdCardFrame(d, std::string(2000, 'x')).size(), 1295u + 1023u + 1u);
}

TEST(SimEncoding, HttpTextCommandAndCardSwipe) {
  EXPECT_EQ(httpGetRequest(".gettime.123"),
            "GET /?cmd=.gettime.123 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(sendLogCommand(77, "a|b"), ".sendlog.77|a|b");
  // Dots, letters and digits stay as they are; the bar, blank, equals sign and percent sign are
  // escaped, the last so that it can't be read as an escape itself.
  EXPECT_EQ(urlEscape(".sendlog.77|a b=%"), ".sendlog.77%7Ca%20b%3D%25");
  EXPECT_EQ(urlEscape("门"), "%C3%C5");  // GBK bytes pass escaped
  EXPECT_EQ(cardSwipeDatagram("1234"), toBytes("1234"));
  EXPECT_EQ(cardSwipeStream("1234"), hex({0, 0, 0, 4, '1', '2', '3', '4'}));
}

TEST(SimDecoding, CommandFrames) {
  const auto restart = decodeCommandFrame(restartFrame());
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->form, FrameForm::Current);
  EXPECT_FALSE(restart->reply);
  EXPECT_EQ(restart->device, 1);
  EXPECT_EQ(restart->sequence, 1);
  EXPECT_EQ(restart->command, 0x42);
  EXPECT_TRUE(restart->checksumOk);
  EXPECT_TRUE(restart->data.empty());

  // The flag is read low byte first, giving 0x8000004D; the top bit checks that it stays unsigned.
  // The sum wraps here: 0x44 + 0x04 + 0x4D + 0x80 = 0x115, kept as 0x15.
  const std::uint8_t flag[4] = {0x4D, 0x00, 0x00, 0x80};
  const Bytes ack = ackFrame(flag);
  ASSERT_EQ(ack.size(), 37u);
  const auto decoded = decodeCommandFrame(ack);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->command, 0x44);
  // An acknowledgement has 0xFF filler where a command has its device number, so it decodes as
  // 0xFFFF.
  EXPECT_EQ(decoded->device, 0xFFFF);
  EXPECT_EQ(decoded->recordFlag(), 0x8000004Du);
  EXPECT_TRUE(decoded->checksumOk);

  // A wrong sum still yields a decoded frame, only with checksumOk false; a frame shorter than its
  // length field says yields none at all.
  Bytes broken = ack;
  broken.back() ^= 1;
  EXPECT_FALSE(decodeCommandFrame(broken)->checksumOk);
  EXPECT_FALSE(decodeCommandFrame(Bytes(ack.begin(), ack.end() - 1)));  // short of its length

  // Cutting a stream: not a frame, too short to tell, whole length.
  EXPECT_FALSE(commandFrameLength(hex({0xCA}).data(), 1));
  // Twenty bytes end before the length field at offset 30, so the answer is 0: wait for more. A
  // caller must not take it for a frame of no bytes.
  EXPECT_EQ(commandFrameLength(ack.data(), 20), 0u);
  EXPECT_EQ(commandFrameLength(ack.data(), ack.size()), 37u);

  // Older form: the 34-byte mode switch.
  Bytes legacy;
  // This form has 16 bytes of 55 AA pairs and 16 of 0xFF, then the command at offset 32 and its
  // data, with no length field and no sum.
  for (int i = 0; i < 8; ++i) legacy.insert(legacy.end(), {0x55, 0xAA});
  legacy.insert(legacy.end(), 16, 0xFF);
  legacy.insert(legacy.end(), {0x1A, 0x05});
  const auto mode = decodeCommandFrame(legacy);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->form, FrameForm::Legacy);
  EXPECT_EQ(mode->command, 0x1A);
  EXPECT_EQ(mode->data, hex({0x05}));

  // Text command 0x94: 553 bytes, text from byte 40.
  Bytes text(16, 0x55);
  text.insert(text.end(), 12, 0xFF);
  // The length 0x0208 is 520: 32 header bytes, 520 of data and the sum make 553. The text begins 8
  // bytes into the data.
  text.insert(text.end(), {0x94, 0x00, 0x02, 0x08});
  text.resize(553, 0);
  const std::string command = "setId=10001;setIp=192.168.0.101;setIpAlloc=0";
  std::copy(command.begin(), command.end(), text.begin() + 40);
  // Must come after the text is copied in, as the sum covers it: 4 header bytes plus 520 of data
  // from offset 28 on, stored right behind them at 552.
  text[552] = byteSum8(text.data() + 28, 524);
  const auto textFrame = decodeCommandFrame(text);
  ASSERT_TRUE(textFrame);
  EXPECT_TRUE(textFrame->checksumOk);
  // The zero fill after the text must not become part of it, or the comparison would fail.
  EXPECT_EQ(textFrame->commandText(), command);
  EXPECT_NE(describeCommandFrame(*textFrame).find(command), std::string::npos);
}

TEST(SimDecoding, ReceivedUnitsAreClassified) {
  const std::uint8_t flag[4] = {1, 2, 3, 4};
  // The one-byte signals count only when they stand alone: two 0xCA bytes in one datagram are
  // Other, not a greeting.
  const struct {
    Bytes bytes;
    ReceivedKind kind;
  } cases[] = {
      {hex({0xCA}), ReceivedKind::Greeting},      {hex({0xC9}), ReceivedKind::KeepAliveAnswer},
      {hex({0xCB}), ReceivedKind::RightsWaiting}, {ackFrame(flag), ReceivedKind::CommandFrame},
      {hex({0xCA, 0xCA}), ReceivedKind::Other},   {hex({0x01}), ReceivedKind::Other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyDatagram(Channel::Datagram, c.bytes, "").kind, c.kind);
}

TEST(SimAddresses, LoopbackOnly) {
  const auto server = parseLoopbackEndpoint("127.0.0.1:50000");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->address, kLocalhost);
  EXPECT_EQ(server->port, 50000);
  // Besides foreign addresses, these cover port 0, a port above 65535, a missing port, a host name
  // and a stray letter after the digits.
  for (const char* bad :
       {"10.0.0.1:50000", "192.168.1.2:1", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1",
        "localhost:50000", "127.0.0.1:5x", "255.255.255.255:50000"}) {
    EXPECT_FALSE(parseLoopbackEndpoint(bad)) << bad;
  }
  const auto first = *parseLoopback("127.0.0.254");
  EXPECT_EQ(addressText(*nthLoopback(first, 0)), "127.0.0.254");
  EXPECT_EQ(addressText(*nthLoopback(first, 1)), "127.0.1.1");  // .255 and .0 skipped
  // The loopback range ends here, so there is no next address and the result is empty rather than
  // one outside 127.x.
  EXPECT_FALSE(nthLoopback(*parseLoopback("127.255.255.254"), 1));
}

namespace {

// A small stand-in for the door service on 127.0.0.1: greets each new peer
// with 0xCA, answers keep-alives with 0xC9 and report frames with a 0x44
// acknowledgement (sent in two pieces over TCP), and closes a TCP peer that
// sends the text "bye".
class LoopbackServer {
 public:
  LoopbackServer() {
    // One port for TCP and UDP, drawn below the ephemeral range: a TCP port
    // the kernel hands out may already be some other test's UDP source port.
    for (int attempt = 0; attempt < 20 && !bindBoth(testsupport::freePort()); ++attempt) {
    }
    EXPECT_NE(port_, 0);
    EXPECT_EQ(::listen(listen_, 1024), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, peer] : clients_) ::close(fd);
    ::close(listen_);
    ::close(udp_);
  }
  Endpoint endpoint() const { return {kLocalhost, port_}; }
  std::set<std::string> tcpPeers() const {
    std::lock_guard lock(mutex_);
    return tcpPeers_;
  }
  std::set<std::string> udpPeers() const {
    std::lock_guard lock(mutex_);
    return udpPeers_;
  }
  std::vector<Bytes> units() const {
    std::lock_guard lock(mutex_);
    return units_;
  }

 private:
  // One TCP connection; buffer holds the received bytes that don't yet make up a whole unit.
  struct Client {
    std::string peer;
    Bytes buffer;
  };

  bool bindBoth(int port) {
    if (listen_ >= 0) ::close(listen_);
    if (udp_ >= 0) ::close(udp_);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = socketAddress(kLocalhost, static_cast<std::uint16_t>(port));
    const bool bound = port != 0 &&
                       ::bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                       ::bind(udp_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    port_ = bound ? static_cast<std::uint16_t>(port) : 0;
    return bound;
  }

  // Builds address and port the way managedKey() reports them, so tests can compare the two sides
  // directly.
  static std::string peerText(const sockaddr_in& a) {
    return endpointText(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
  }

  void run() {
    while (!stop_) {
      // Rebuilt each round because clients come and go. The listener and the UDP socket stay at
      // indexes 0 and 1, the clients follow from 2.
      std::vector<pollfd> polls{{listen_, POLLIN, 0}, {udp_, POLLIN, 0}};
      for (auto& [fd, client] : clients_) polls.push_back({fd, POLLIN, 0});
      // The timeout of 50 ms brings the loop back to check stop_ even when nothing arrives.
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      if (polls[0].revents) accept();
      if (polls[1].revents) datagram();
      // Walks the poll list, not clients_, because stream() may erase the entry it serves. A
      // client accepted in this round is polled from the next one on.
      for (std::size_t i = 2; i < polls.size(); ++i) {
        if (polls[i].revents) stream(polls[i].fd);
      }
    }
  }

  void accept() {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&a), &size, SOCK_CLOEXEC);
    if (fd < 0) return;
    clients_[fd] = Client{peerText(a), {}};
    {
      // The peer is noted before the greeting goes out, so a test that has seen the greeting finds
      // it in tcpPeers().
      std::lock_guard lock(mutex_);
      tcpPeers_.insert(peerText(a));
    }
    ::send(fd, "\xCA", 1, MSG_NOSIGNAL);
  }

  // Reads one chunk and serves each complete unit in the buffer. TCP keeps no message borders: a
  // chunk may hold several units or only part of one.
  void stream(int fd) {
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the peer closed, a negative value an error; either way the connection is dropped.
    if (n <= 0) {
      ::close(fd);
      clients_.erase(fd);
      return;
    }
    Bytes& b = clients_[fd].buffer;
    b.insert(b.end(), chunk, chunk + n);
    // A unit is a four-byte big-endian length and that many bytes: 00 00 00 01 C9 gives the unit
    // C9 and takes five bytes off the buffer. An incomplete unit stays until the next recv.
    while (b.size() >= 4) {
      const std::size_t size = getBe32(b.data());
      if (b.size() < 4 + size) break;
      // Copied out before the erase, which shifts the rest of the buffer to the front.
      const Bytes unit(b.begin() + 4, b.begin() + 4 + static_cast<std::ptrdiff_t>(size));
      b.erase(b.begin(), b.begin() + 4 + static_cast<std::ptrdiff_t>(size));
      record(unit);
      if (unit == Bytes{0xC9}) {
        ::send(fd, "\xC9", 1, MSG_NOSIGNAL);
      } else if (unit.size() >= 8 && unit[0] == 0xC8) {
        // The record flag is at offset 4 of a device frame, after 0xC8, the kind and the two
        // length bytes; it goes back unchanged.
        const Bytes ack = ackFrame(unit.data() + 4);
        ::send(fd, ack.data(), 20, MSG_NOSIGNAL);
        // The first 20 bytes stop short of the length field, and the pause makes it likely that
        // the controller reads them alone, so it has to keep a partial frame.
        std::this_thread::sleep_for(5ms);
        ::send(fd, ack.data() + 20, ack.size() - 20, MSG_NOSIGNAL);
      } else if (unit == toBytes("bye")) {
        ::close(fd);
        // Erasing the client destroys the buffer that b refers to, so the loop must be left at
        // once.
        clients_.erase(fd);
        return;
      }
    }
  }

  // Here one datagram is one unit, without a length prefix, and each answer goes back to the
  // address it came from.
  void datagram() {
    std::uint8_t buffer[4096];
    sockaddr_in a{};
    socklen_t size = sizeof a;
    const ssize_t n =
        ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &size);
    if (n <= 0) return;
    const Bytes unit(buffer, buffer + n);
    record(unit);
    auto reply = [&](const Bytes& bytes) {
      ::sendto(udp_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
               sizeof a);
    };
    bool isNew = false;
    {
      std::lock_guard lock(mutex_);
      // UDP has no connection to greet, so the first datagram from an address and port marks a new
      // peer; a first keep-alive gets both 0xCA and 0xC9.
      isNew = udpPeers_.insert(peerText(a)).second;
    }
    if (isNew) reply({0xCA});
    if (unit == Bytes{0xC9}) reply({0xC9});
    if (unit.size() >= 8 && unit[0] == 0xC8) reply(ackFrame(unit.data() + 4));
  }

  // Both paths call this before they answer, so once a test has seen the answer, units() already
  // holds the unit.
  void record(const Bytes& unit) {
    std::lock_guard lock(mutex_);
    units_.push_back(unit);
  }

  int listen_ = -1;
  int udp_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<int, Client> clients_;  // server thread only
  // Guards the two peer sets and units_, which the server thread writes and tests read; mutable so
  // that the const getters can lock it.
  mutable std::mutex mutex_;
  std::set<std::string> tcpPeers_, udpPeers_;
  std::vector<Bytes> units_;
  std::thread thread_;
};

// local must be a valid loopback address, since the parsed result is used without a check.
SimControllerOptions optionsFor(const LoopbackServer& server, const char* local,
                                Transport transport) {
  SimControllerOptions o;
  o.server = server.endpoint();
  o.localAddress = *parseLoopback(local);
  o.transport = transport;
  return o;
}

}  // namespace

TEST(SimRoundTrip, TcpControllerFromItsOwnAddress) {
  LoopbackServer server;
  SimController c(optionsFor(server, "127.0.9.5", Transport::Tcp));
  std::string error;
  ASSERT_TRUE(c.open(&error)) << error;
  // The system picks the local port, so only the address part can be checked in advance.
  EXPECT_EQ(c.managedKey().rfind("127.0.9.5:", 0), 0u);
  ASSERT_TRUE(c.waitForCount(ReceivedKind::Greeting, 1, 5s));
  EXPECT_EQ(server.tcpPeers(), std::set<std::string>{c.managedKey()});

  ASSERT_TRUE(c.sendKeepAlive());
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::CardRecord, 0x01020304, "12345678|||||||"));
  ASSERT_TRUE(c.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  const auto ack = c.waitForCommand(0x44, 5s);  // arrives in two pieces
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->recordFlag(), 0x01020304u);
  EXPECT_TRUE(ack->checksumOk);
  // Had either piece of the split acknowledgement been taken as a unit of its own, it would show
  // up here.
  EXPECT_EQ(c.count(ReceivedKind::Other), 0u);
  // Unit 0 is the keep-alive. The server has removed the length prefix, so the bare device frame
  // is compared.
  EXPECT_EQ(server.units().at(1),
            encodeDeviceFrame(DeviceFrameKind::CardRecord, 0x01020304, "12345678|||||||"));

  // The server answers this text by closing the connection, which the controller must notice by
  // itself.
  ASSERT_TRUE(c.sendCardSwipe("bye"));
  EXPECT_TRUE(c.waitFor([&](const std::vector<Received>&) { return c.peerClosed(); }, 5s));
}

TEST(SimRoundTrip, UdpControllerFromItsOwnAddress) {
  LoopbackServer server;
  SimController c(optionsFor(server, "127.0.9.6", Transport::Udp));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.sendKeepAlive());
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::Heartbeat, 9, heartbeatText("1", "DEV-6")));
  // Unlike over TCP, the greeting comes only after the controller has sent something, so it is
  // awaited after the sends.
  ASSERT_TRUE(c.waitForCount(ReceivedKind::Greeting, 1, 5s));
  ASSERT_TRUE(c.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  const auto ack = c.waitForCommand(0x44, 5s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->recordFlag(), 9u);
  EXPECT_EQ(server.udpPeers(), std::set<std::string>{c.managedKey()});
  for (const Received& r : c.received()) {
    EXPECT_EQ(r.channel, Channel::Datagram);
    EXPECT_EQ(r.from, endpointText(kLocalhost, server.endpoint().port));
  }
  EXPECT_EQ(server.units().at(0), keepAliveDatagram());
}

TEST(SimRoundTrip, AdminPortCollectsDatagrams) {
  LoopbackServer server;
  SimControllerOptions o = optionsFor(server, "127.0.9.7", Transport::Udp);
  o.listenAdmin = true;
  o.adminPort = 0;  // any free port, so parallel runs never collide
  SimFleet fleet({o, 1});
  SimController& c = fleet.at(0);
  ASSERT_TRUE(c.open());
  ASSERT_NE(c.adminPort(), 0);
  // The 34-byte older form again. It is sent from a plain socket straight to the controller's
  // admin port, bypassing the server.
  Bytes modeSwitch;
  for (int i = 0; i < 8; ++i) modeSwitch.insert(modeSwitch.end(), {0x55, 0xAA});
  modeSwitch.insert(modeSwitch.end(), 16, 0xFF);
  modeSwitch.insert(modeSwitch.end(), {0x1A, 0x03});
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_in to = socketAddress(c.localAddress(), c.adminPort());
  ::sendto(fd, modeSwitch.data(), modeSwitch.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
  ASSERT_TRUE(c.waitFor(
      [](const std::vector<Received>& units) {
        // The controller has sent nothing, so the server had no reason to greet it and the mode
        // switch must be the first unit.
        return !units.empty() && units[0].channel == Channel::Admin && units[0].frame &&
               units[0].frame->form == FrameForm::Legacy && units[0].frame->data == Bytes{0x03};
      },
      5s));
}

TEST(SimFleetTest, ManyControllersEachWithItsOwnAddress) {
  for (const Transport transport : {Transport::Tcp, Transport::Udp}) {
    LoopbackServer server;
    SimFleetOptions o;
    o.controller = optionsFor(server, "127.0.10.250", transport);
    o.count = 20;
    SimFleet fleet(o);
    ASSERT_EQ(fleet.size(), 20u);
    std::string error;
    ASSERT_EQ(fleet.openAll(&error), 20u) << error;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      ASSERT_TRUE(fleet.at(i).sendKeepAlive());
      // The index serves as the record flag, so the check below shows that each controller got the
      // acknowledgement of its own frame and not a neighbour's.
      ASSERT_TRUE(fleet.at(i).sendDeviceFrame(DeviceFrameKind::EventLog,
                                              static_cast<std::uint32_t>(i), "x"));
    }
    EXPECT_TRUE(fleet.waitForAllCount(ReceivedKind::Greeting, 1, 10s));
    EXPECT_TRUE(fleet.waitForAllCount(ReceivedKind::KeepAliveAnswer, 1, 10s));
    EXPECT_TRUE(fleet.waitForAllCount(ReceivedKind::CommandFrame, 1, 10s));

    std::set<std::string> keys, addresses;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      keys.insert(fleet.at(i).managedKey());
      addresses.insert(addressText(fleet.at(i).localAddress()));
      EXPECT_EQ(fleet.at(i).waitForCommand(0x44, 1s)->recordFlag(), i);
    }
    EXPECT_EQ(addresses.size(), 20u);
    EXPECT_TRUE(addresses.count("127.0.10.250") && addresses.count("127.0.11.1") &&
                !addresses.count("127.0.11.0"));
    // As sets of address and port, both sides must agree: no controller shares a key and no
    // unknown peer has reached the server.
    EXPECT_EQ(transport == Transport::Tcp ? server.tcpPeers() : server.udpPeers(), keys);

    // Drop half and open them again: the loop serves the new sockets.
    for (std::size_t i = 0; i < fleet.size(); i += 2) fleet.at(i).close();
    // The result counts the controllers that stayed open as well as the ten opened again, hence
    // 20.
    ASSERT_EQ(fleet.openAll(&error), 20u) << error;
    for (std::size_t i = 0; i < fleet.size(); i += 2) {
      // Without this, an answer from the first round could satisfy the wait for one keep-alive
      // answer.
      fleet.at(i).clearReceived();
      ASSERT_TRUE(fleet.at(i).sendKeepAlive());
      EXPECT_TRUE(fleet.at(i).waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
    }
  }
}

using site::runSim;

TEST(SimProgram, RefusesAddressesOutsideLoopback) {
  for (const char* arguments :
       {"--server 10.1.2.3:50000 keepalive", "--server 192.168.0.1:50000 keepalive",
        "--first-address 10.0.0.2 keepalive", "--server 127.0.0.1:0 keepalive"}) {
    // runSim returns the program's output and its exit status; 2 stands for refused arguments, and
    // the output must also say so.
    const auto [output, status] = runSim(arguments);
    EXPECT_EQ(status, 2) << arguments << ": " << output;
    EXPECT_NE(output.find("refusing"), std::string::npos) << output;
  }
  EXPECT_EQ(runSim("--count 2000000 keepalive").second, 2);  // sending loops are bounded
  EXPECT_EQ(runSim("keepalive --controllers 0").second, 2);
}

TEST(SimProgram, ControllersSendAndPrintWhatArrives) {
  LoopbackServer server;
  const std::string arguments =
      "--server " + endpointText(kLocalhost, server.endpoint().port) +
      " --first-address 127.0.12.2 --controllers 3 --count 2 --wait 1 log --kind 2";
  const auto [output, status] = runSim(arguments);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("127.0.12.4:"), std::string::npos) << output;
  EXPECT_NE(output.find("tcp greeting 0xCA"), std::string::npos) << output;
  EXPECT_NE(output.find("command 0x44 status 0 length 4 record flag 2"), std::string::npos)
      << output;
  // Three controllers sending two messages each make 6; greetings come once per connection, hence
  // 3.
  EXPECT_NE(output.find("sent 6, failed 0; received greetings 3"), std::string::npos) << output;
  EXPECT_EQ(server.tcpPeers().size(), 3u);
  const std::vector<Bytes> units = server.units();
  ASSERT_EQ(units.size(), 6u);
  // A card record with the controller's report text, its field 15 the record flag 1.
  EXPECT_EQ(units[0][1], 2);
  const std::string text(units[0].begin() + 8, units[0].end());
  EXPECT_NE(text.find("|SIM-"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "|||1");
}
