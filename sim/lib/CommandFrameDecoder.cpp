/*
 * Recognises command frames in raw bytes and decodes them. decodeCommandFrame tests for the older
 * form first, since its alternating preamble fails the equal-bytes test in commandFrameLength, and
 * otherwise lets that function size the frame before a field is read. The same size function can
 * cut a byte stream into frames. describeCommandFrame then turns a decoded frame into a line of
 * text.
 */
#include "CommandFrameDecoder.h"

#include <algorithm>
#include <cstdio>

namespace tavoksim {
namespace {

bool allBytes(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
  return std::all_of(p, p + n, [value](std::uint8_t b) { return b == value; });
}

bool isLegacyPreamble(const std::uint8_t* p, std::size_t n) {
  // At least 33 bytes are required, so decodeLegacy can read the command at offset 32 without a
  // check of its own.
  if (n < kCommandOverhead) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    if (p[i] != (i % 2 == 0 ? 0x55 : 0xAA)) return false;
  }
  return allBytes(p + 16, 16, 0xFF);
}

std::optional<CommandFrame> decodeLegacy(const std::uint8_t* p, std::size_t n) {
  CommandFrame frame;
  frame.form = FrameForm::Legacy;
  frame.command = p[32];
  // This form has no length field and no checksum, so everything behind the command counts as
  // data.
  frame.data.assign(p + 33, p + n);
  frame.length = static_cast<std::uint16_t>(frame.data.size());
  return frame;
}

// Each half byte is one decimal digit: 0x23 gives 2 * 10 + 3 = 23. Digits above 9 are not
// rejected.
int bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

std::uint32_t CommandFrame::recordFlag() const {
  return data.size() >= 4 ? getLe32(data.data()) : 0;
}

std::string CommandFrame::commandText() const {
  if (data.size() <= 8) return {};
  const auto begin = data.begin() + 8;
  const auto end =
      data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 508));
  return std::string(begin, std::find(begin, end, std::uint8_t{0}));
}

std::uint8_t byteSum8(const std::uint8_t* p, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<std::uint8_t>(sum);
}

std::optional<std::size_t> commandFrameLength(const std::uint8_t* p, std::size_t n) {
  const std::size_t head = std::min<std::size_t>(n, 16);
  // Only the bytes at hand are compared, so five bytes of 0x55 pass here and give 0, "need more",
  // on the next line.
  if (head == 0 || !(allBytes(p, head, 0x55) || allBytes(p, head, 0xAA))) return std::nullopt;
  if (n < kCommandHeader) return 0;
  return kCommandOverhead + getBe16(p + 30);
}

std::optional<CommandFrame> decodeCommandFrame(const std::uint8_t* p, std::size_t n) {
  if (isLegacyPreamble(p, n)) return decodeLegacy(p, n);
  const auto size = commandFrameLength(p, n);
  // Bytes behind the sized frame are ignored; a frame that is cut short is refused.
  if (!size || *size == 0 || *size > n) return std::nullopt;
  CommandFrame frame;
  frame.reply = p[0] == 0xAA;
  frame.device = getBe16(p + 24);
  frame.sequence = getLe16(p + 26);
  frame.command = p[28];
  frame.status = p[29];
  frame.length = getBe16(p + 30);
  frame.data.assign(p + kCommandHeader, p + kCommandHeader + frame.length);
  // The sum covers command, status, both length bytes and the data, and the check byte follows
  // directly. A mismatch is only recorded; the frame is still returned.
  frame.checksumOk = byteSum8(p + 28, 4 + frame.length) == p[kCommandHeader + frame.length];
  return frame;
}

std::string describeCommandFrame(const CommandFrame& f) {
  char line[160];
  std::snprintf(line, sizeof line, "%scommand 0x%02X status %u length %u%s",
                f.form == FrameForm::Legacy ? "legacy " : "", f.command, f.status, f.length,
                f.checksumOk ? "" : " (bad checksum)");
  std::string text = line;
  const Bytes& d = f.data;
  if ((f.command == 0x44 || f.command == 0x4A || f.command == 0x56 || f.command == 0x58) &&
      d.size() >= 4) {
    text += " record flag " + std::to_string(f.recordFlag());
  } else if (f.command == 0x26 && d.size() >= 7) {
    std::snprintf(line, sizeof line, " time 20%02d-%02d-%02d %02d:%02d:%02d weekday %d", bcd(d[0]),
                  bcd(d[1]), bcd(d[2]), bcd(d[3]), bcd(d[4]), bcd(d[5]), bcd(d[6]));
    text += line;
  } else if (f.command == 0x10 && f.form == FrameForm::Current && d.size() >= 3) {
    // The open time counts in units of 10 ms: data 01 01 2C is door 1 and 300 units, printed as
    // 3000 ms.
    text += " door " + std::to_string(d[0]) + " open " +
            std::to_string(getBe16(d.data() + 1) * 10) + " ms";
  } else if (f.command == 0x10 && d.size() >= 2) {
    text += " open " + std::to_string(getBe16(d.data()) * 10) + " ms";
  } else if (f.command == 0x1A && !d.empty()) {
    text += " mode " + std::to_string(d[0]);
  } else if (f.command == 0x94) {
    text += " text \"" + f.commandText() + "\"";
  }
  return text;
}

}  // namespace tavoksim
