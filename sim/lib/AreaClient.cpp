/*
 * Encodes requests to an area server, exchanges them over UDP and turns the answers into readable
 * text. Card text goes through parseAreaCard into an AreaCard, the encode functions lay out the
 * data, and encodeAreaRequest wraps it in the common frame. AreaClient::open must succeed before
 * exchange can send anything; the returned bytes can then go to describeAreaAnswer. Encoding and
 * describing keep no state, and the client holds just its two addresses and the socket.
 */
#include "AreaClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavoksim {

namespace {

bool allDigits(std::string_view text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> number(std::string_view text) {
  // Ten digits are enough for 4294967295 and keep stoull from overflowing and throwing; the next
  // check then refuses values such as 4294967296.
  if (!allDigits(text) || text.size() > 10) return std::nullopt;
  const unsigned long long value = std::stoull(std::string(text));
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void putLe32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putAddressAt(Bytes& b, std::size_t at, std::uint32_t address) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
}

// Puts the card in the first eight bytes, each half little-endian, and leaves the rest zero; size
// must be at least 8.
Bytes cardData(const AreaCard& card, std::size_t size) {
  Bytes data(size, 0);
  putLe32At(data, 0, card.hi);
  putLe32At(data, 4, card.lo);
  return data;
}

std::string addressAt(const Bytes& b, std::size_t at) {
  return std::to_string(b[at]) + "." + std::to_string(b[at + 1]) + "." + std::to_string(b[at + 2]) +
         "." + std::to_string(b[at + 3]);
}

std::string describeSearch(const Bytes& d) {
  if (d.size() < area::kConfigurationSize) return "search answer, short";
  // Capped at 20 because the length byte comes from the wire and the name field ends there.
  const std::size_t nameLength = std::min<std::size_t>(d[0], 20);
  return "search answer: name " +
         std::string(d.begin() + 1, d.begin() + 1 + static_cast<std::ptrdiff_t>(nameLength)) +
         ", address " + addressAt(d, 22) + ", port " + std::to_string(getBe16(d.data() + 38)) +
         ", device " + std::to_string(d[43] << 8 | d[45]) +
         (d.size() >= 600 ? ", rights mode " + std::to_string(getLe32(d.data() + 596))
                          : std::string());
}

std::string describeTime(const Bytes& d) {
  if (d.size() < 6) return "time answer, short";
  // The bytes are BCD, so printing them as hex gives the decimal digits directly: 0x26 shows as
  // 26.
  char text[40];
  std::snprintf(text, sizeof text, "time answer: 20%02x-%02x-%02x %02x:%02x:%02x", d[0], d[1], d[2],
                d[3], d[4], d[5]);
  return text;
}

}  // namespace

std::optional<AreaCard> parseAreaCard(std::string_view text) {
  AreaCard card;
  // Looked for first, so any text with a comma is read as facility and number, whatever its
  // length. For example 12,34567 gives 12 * 65536 + 34567 = 820999.
  if (const auto comma = text.find(','); comma != std::string_view::npos) {
    const auto facility = number(text.substr(0, comma));
    const auto value = number(text.substr(comma + 1));
    if (!facility || !value || *facility > 0xFF || *value > 0xFFFF) return std::nullopt;
    card.lo = *facility << 16 | *value;
    return card;
  }
  // Eight and nine digits always fit 32 bits, so the results of number can be used unchecked. An
  // 18-character text with another character among the first 17 falls through and is refused as
  // too long.
  if (text.size() == 18 && allDigits(text.substr(0, 17))) {
    card.hi = *number(text.substr(0, 8));
    card.lo = *number(text.substr(8, 9));
    return card;
  }
  if (text.size() == 20) {
    // Each half is ten decimal digits with leading zeros: 00000000010000000002 gives hi 1 and lo
    // 2. A half above 4294967295 refuses the whole card.
    const auto hi = number(text.substr(0, 10)), lo = number(text.substr(10));
    if (!hi || !lo) return std::nullopt;
    card = {*hi, *lo, true};
    return card;
  }
  const auto lo = number(text);
  if (!lo) return std::nullopt;
  card.lo = *lo;
  return card;
}

Bytes encodeAreaRequest(std::uint8_t code, const Bytes& data) {
  Bytes b(16, 0x55);
  b.insert(b.end(), 12, 0xFF);
  b.push_back(code);
  b.push_back(0);
  putBe16(b, static_cast<std::uint16_t>(data.size()));
  append(b, data);
  // The 28 header bytes are left out of the sum, which covers code, status, length and data. The
  // whole frame is 33 bytes longer than its data.
  b.push_back(byteSum8(b.data() + 28, b.size() - 28));
  return b;
}

Bytes encodeVerifyRequest(std::uint16_t device, const AreaCard& card, std::uint8_t direction) {
  Bytes data(16, 0);
  data[0] = static_cast<std::uint8_t>(device >> 8);
  data[1] = static_cast<std::uint8_t>(device);
  putLe32At(data, 4, card.hi);
  putLe32At(data, 8, card.lo);
  data[13] = direction;
  return encodeAreaRequest(area::kVerify, data);
}

Bytes encodeAddRight(const AreaCard& card, std::uint16_t count) {
  Bytes data = cardData(card, 24);
  // Valid from 2000-01-01 00:00 until 2127-12-31 23:59:58.
  const std::uint8_t validity[8] = {0x21, 0x00, 0x00, 0x00, 0x9F, 0xFF, 0x7D, 0xBF};
  std::copy(validity, validity + 8, data.begin() + 8);
  // Low byte first, unlike the device and port fields: 300 = 0x012C is stored as 2C 01, and 65535
  // as FF FF.
  data[18] = static_cast<std::uint8_t>(count);
  data[19] = static_cast<std::uint8_t>(count >> 8);
  putLe32At(data, 20, card.halves ? 1u : 0u);
  return encodeAreaRequest(area::kAdd, data);
}

Bytes encodeDeleteRight(const AreaCard& card) {
  return encodeAreaRequest(area::kDelete, cardData(card, 8));
}

// Offsets here count from the start of the data and match those describeSearch reads back. The
// address is taken in host order and written high byte first.
Bytes encodeConfigurationBlock(const std::string& gbkName, std::uint32_t address,
                               std::uint16_t port, std::uint16_t device) {
  Bytes block(area::kConfigurationSize, 0);
  const std::size_t nameLength = std::min<std::size_t>(gbkName.size(), 20);
  block[0] = static_cast<std::uint8_t>(nameLength);
  std::copy(gbkName.begin(), gbkName.begin() + static_cast<std::ptrdiff_t>(nameLength),
            block.begin() + 1);
  putAddressAt(block, 22, address);
  // The port is stored twice, big-endian: 50000 = 0xC350 puts C3 at 38 and 40, and 50 at 39 and
  // 41.
  block[38] = block[40] = static_cast<std::uint8_t>(port >> 8);
  block[39] = block[41] = static_cast<std::uint8_t>(port);
  // The two device bytes are not adjacent; byte 44 between them stays zero.
  block[43] = static_cast<std::uint8_t>(device >> 8);
  block[45] = static_cast<std::uint8_t>(device);
  block[190] = 0xEE;
  // The order matters: the sum at 191 covers bytes 0 to 190, which include both this sum and the
  // marker at 190.
  block[115] = byteSum8(block.data(), 115);
  block[191] = byteSum8(block.data(), 191);
  return block;
}

std::string describeAreaAnswer(const Bytes& answer) {
  const auto frame = decodeCommandFrame(answer);
  if (!frame) return std::to_string(answer.size()) + " bytes, not a command frame";
  // A wrong sum does not reject the answer; it is still described, with a note at the end.
  const std::string sum = frame->checksumOk ? "" : " (bad sum)";
  switch (frame->command) {
    case area::kVerifyAnswer: {
      const char* meaning = frame->status == 0    ? "pass"
                            : frame->status == 3  ? "no pass left"
                            : frame->status == 11 ? "refused by anti-passback"
                                                  : "unknown result";
      return "verification: result " + std::to_string(frame->status) + " (" + meaning + ")" + sum;
    }
    case area::kSearchAnswer:
      return describeSearch(frame->data) + sum;
    case area::kSaveAnswer:
      return "configuration saved" + sum;
    case area::kAddAnswer:
      return "right added" + sum;
    case area::kDeleteAnswer:
      return "right deleted" + sum;
    case area::kClearAnswer:
      return "rights cleared" + sum;
    case area::kTimeAnswer:
      return describeTime(frame->data) + sum;
    default:
      return describeCommandFrame(*frame);
  }
}

AreaClient::AreaClient(Endpoint server, std::uint32_t localAddress)
    : server_(server), localAddress_(localAddress) {}

AreaClient::~AreaClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool AreaClient::open(std::string* error) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose a free port, while the address decides which controller the
  // server sees asking.
  const sockaddr_in local = socketAddress(localAddress_, 0);
  // If bind fails, fd_ stays set and the destructor closes it.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    if (error) *error = "cannot bind " + addressText(localAddress_) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<Bytes> AreaClient::exchange(const Bytes& request, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  const sockaddr_in to = socketAddress(server_.address, server_.port);
  if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  // Zero means the time ran out and a negative value an error; the caller gets nullopt for both.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  // One datagram is read, and anything beyond 4096 bytes is cut off. An empty datagram returns
  // empty Bytes, which is distinct from nullopt.
  Bytes answer(4096);
  const ssize_t n = ::recv(fd_, answer.data(), answer.size(), 0);
  if (n < 0) return std::nullopt;
  answer.resize(static_cast<std::size_t>(n));
  return answer;
}

}  // namespace tavoksim
