#include "service/receive/Framing.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "service/receive/HttpTextCommand.h"
#include "utility/codec/ByteOrder.h"
#include "utility/codec/CodePages.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

// A step's answer: what the pass did, or nothing when the head is not the
// step's kind of unit and the next step is to look.
using StepResult = std::optional<FrameOutcome>;
// Differs from kNeedMore, which ends the pass and keeps the bytes: this lets the next step look at
// the same head.
constexpr StepResult kNotMine = std::nullopt;

constexpr int kMaxHttpCommand = 10239;
constexpr int kMaxPrefixedText = 200;

// The receive buffer of one pass and the sink its units go to.
struct Pass {
  uint8_t* p;
  int& n;
  bool isUdp;
  FramingSink& sink;
};

bool allBytes(const uint8_t* b, int count, uint8_t value) {
  for (int i = 0; i < count; ++i)
    if (b[i] != value) return false;
  return true;
}

bool isPrint(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

template <typename Test>
bool allOf(const uint8_t* b, int count, Test test) {
  for (int i = 0; i < count; ++i)
    if (!test(b[i])) return false;
  return true;
}

// Printable characters and GB2312 pairs, nothing else.
bool isPlainText(const uint8_t* b, int count) {
  for (int i = 0; i < count;) {
    if (isPrint(b[i])) {
      // Bytes 41 B0 A1 pass as one character and one pair. A lone B0 at the end fails, as do
      // control characters such as a line feed.
      ++i;
    } else if (i + 1 < count && isGb2312Pair(b + i)) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The rest moves to the front, so the next unit starts at p[0]. The ranges may overlap, hence
// memmove. A count beyond n changes nothing, so callers check for a complete unit first.
void consume(Pass& s, int count) {
  if (count > s.n) return;
  std::memmove(s.p, s.p + count, static_cast<std::size_t>(s.n - count));
  s.n -= count;
}

FrameOutcome reset(Pass& s) {
  std::memset(s.p, 0, static_cast<std::size_t>(s.n));
  s.n = 0;
  return FrameOutcome::kBufferReset;
}

// The length is a long long so that a 32-bit prefix such as FF FF FF FF is logged as 4294967295
// and not as a negative number.
FrameOutcome resetForLength(Pass& s, long long length, bool alwaysLog) {
  if (alwaysLog || debugOutput()) writeLogLine("网络通信：无效消息长度信息=%lld\n", length);
  return reset(s);
}

// unit[length] must be a zero byte (FramingSink::dispatch).
FrameOutcome emit(Pass& s, const uint8_t* unit, int length, bool isHttp) {
  if (length == 0) {
    writeLogLine("网络通信：解析消息的处理有问题,n==0\n");
    return reset(s);
  }
  s.sink.dispatch(unit, length, isHttp);
  return FrameOutcome::kUnitTaken;
}

// Dispatches length bytes from offset and takes them (and `extra` bytes
// after them) off the buffer. The copy carries a zero byte behind the unit.
FrameOutcome dispatchUnit(Pass& s, int offset, int length, int extra = 0, bool isHttp = false) {
  std::vector<uint8_t> unit(static_cast<std::size_t>(length) + 1, 0);
  std::memcpy(unit.data(), s.p + offset, static_cast<std::size_t>(length));
  // The unit is already copied, so the buffer can close up before the sink runs.
  consume(s, offset + length + extra);
  return emit(s, unit.data(), length, isHttp);
}

// A datagram keep-alive is the single byte C9; on TCP it is the same byte behind a 4-byte length
// of 1.
bool isKeepAlive(const Pass& s) {
  static const uint8_t kTcpKeepAlive[5] = {0, 0, 0, 1, 0xC9};
  if (s.isUdp) return s.n >= 1 && s.p[0] == 0xC9;
  return s.n >= 5 && std::memcmp(s.p, kTcpKeepAlive, 5) == 0;
}

// A prefixed TCP unit of N bytes behind the 4-byte length: reset when it can
// never fit the buffer, wait while incomplete, else dispatch it.
StepResult prefixedUnit(Pass& s) {
  uint32_t length = be32(s.p);
  // Added in 64 bits: in 32 bits a length of FF FF FF FF plus 4 would wrap to 3 and pass the test.
  if (length == 0 || uint64_t(length) + 4 > uint64_t(kReceiveBufferSize))
    return resetForLength(s, length, true);
  if (int64_t(length) + 4 > s.n) return FrameOutcome::kNeedMore;
  return dispatchUnit(s, 4, static_cast<int>(length));
}

FrameOutcome takeAnswerFrame(Pass& s, int length) {
  // Copied first, because consume moves the following bytes over the frame. A frame nobody waits
  // for is dropped but still counts as taken, so framing goes on behind it.
  std::vector<uint8_t> frame(s.p, s.p + length);
  consume(s, length);
  if (debugOutput()) writeLogLine("网络通信：接收到的消息包大小=%d\n", length);
  if (s.sink.isAwaitingReply() && length < kMaxAnswerFrame)
    s.sink.queueAnswer(frame.data(), length);
  return FrameOutcome::kUnitTaken;
}

// A controller answer frame: 33 bytes and the data length at 30..31.
int answerFrameLength(const uint8_t* frame) { return be16(frame + 30) + 33; }

// For a data length of 10 the frame has 43 bytes. On TCP a prefix of 43 then makes the step wait
// until 47 bytes are held, and a frame length above the prefix resets the buffer.
StepResult answerFrame(Pass& s) {
  if (s.isUdp) {
    if (s.n < 8 || !allBytes(s.p, 8, 0xAA)) return kNotMine;
    // Bytes 30 and 31 have to be present before the length is read.
    if (s.n < 32) return FrameOutcome::kNeedMore;
    int length = answerFrameLength(s.p);
    if (length > kMaxAnswerFrame) return resetForLength(s, length, false);
    if (length > s.n) return FrameOutcome::kNeedMore;
    return takeAnswerFrame(s, length);
  }
  if (s.n < 8 || !allBytes(s.p + 4, 4, 0xAA)) return kNotMine;
  uint32_t prefix = be32(s.p);
  if (prefix == 0 || prefix > kMaxAnswerFrame) return resetForLength(s, prefix, false);
  if (int(prefix) + 4 > s.n) return FrameOutcome::kNeedMore;
  // Together with the wait above this makes sure that the length field behind the prefix lies
  // within the received bytes.
  if (prefix < 32) return resetForLength(s, prefix, false);
  int length = answerFrameLength(s.p + 4);
  if (length > kMaxAnswerFrame || length > int(prefix)) return resetForLength(s, length, false);
  consume(s, 4);
  return takeAnswerFrame(s, length);
}

// A datagram holds the frame itself, a TCP stream the prefixed frame.
StepResult deviceFrame(Pass& s) {
  if (s.isUdp) {
    // Readable without a length test, since frameOnce returns before the steps when the buffer is
    // empty.
    if (s.p[0] != kDeviceFrameMark) return kNotMine;
    if (s.n < 4) return FrameOutcome::kNeedMore;
    int length = framePayloadLength(s.p) + kDeviceFrameHeader;
    if (length > kReceiveBufferSize) return resetForLength(s, length, true);
    if (length > s.n) return FrameOutcome::kNeedMore;
    return dispatchUnit(s, 0, length);
  }
  if (s.n < 5 || s.p[4] != kDeviceFrameMark) return kNotMine;
  return prefixedUnit(s);
}

void logLongExtension(const Pass& s, int extensionLength) {
  writeLogLine("错误(ERROR)：扩展信息长度检测失败。长度=%d\n", extensionLength);
  writeLogLine("%s", hexDump(s.p, s.n).c_str());
  int tail = s.n - kIdCardRecordSize < 128 ? s.n - kIdCardRecordSize : 128;
  writeLogLine("%s", hexDump(s.p + kIdCardRecordSize, tail).c_str());
}

// 1,295 bytes and an extension text ended by a zero byte; the zero byte is
// taken off with the unit.
StepResult idCardRecord(Pass& s) {
  if (s.n < 3 || !allBytes(s.p, 3, 0xAA)) return kNotMine;
  if (s.n < kIdCardRecordSize) return FrameOutcome::kNeedMore;
  const int held = s.n - kIdCardRecordSize;
  const void* zero = std::memchr(s.p + kIdCardRecordSize, 0, static_cast<std::size_t>(held));
  // Without a zero byte everything held counts as extension. With 1,300 bytes held and the zero
  // byte at index 1297, the extension is 2 bytes long: 1,297 bytes are dispatched, 1,298 taken
  // off, and 2 stay.
  int extension = zero ? int(static_cast<const uint8_t*>(zero) - (s.p + kIdCardRecordSize)) : held;
  if (!zero && held <= kMaxIdCardExtension) return FrameOutcome::kNeedMore;
  int terminator = zero ? 1 : 0;
  if (extension > kMaxIdCardExtension) {
    logLongExtension(s, extension);
    extension = kMaxIdCardExtension;
    // The cut falls inside the text, so there is no zero byte to take off.
    terminator = 0;
  }
  return dispatchUnit(s, 0, kIdCardRecordSize + extension, terminator);
}

StepResult prefixedIdCardRecord(Pass& s) {
  if (s.isUdp || s.n < 7 || !allBytes(s.p + 4, 3, 0xAA)) return kNotMine;
  return prefixedUnit(s);
}

// The command lies between the first "=" and " HTTP": in "GET /?c=ab HTTP/1.1" the "=" is at 7 and
// " HTTP" at 10, which gives the 2 bytes "ab". Without "=" the whole buffer is the unit.
StepResult httpCommand(Pass& s) {
  if (s.n < 4 || std::memcmp(s.p, "GET ", 4) != 0) return kNotMine;
  const void* http = memmem(s.p, static_cast<std::size_t>(s.n), " HTTP", 5);
  if (!http) return kNotMine;
  const int httpAt = int(static_cast<const uint8_t*>(http) - s.p);
  const void* eq = std::memchr(s.p, '=', static_cast<std::size_t>(httpAt));
  if (!eq) return dispatchUnit(s, 0, s.n, 0, true);
  const int from = int(static_cast<const uint8_t*>(eq) - s.p) + 1;
  int length = httpAt - from;
  if (length > kMaxHttpCommand) length = kMaxHttpCommand;
  std::string command = urlUnescape(std::string(reinterpret_cast<char*>(s.p) + from, length));
  command = command.substr(0, command.find('\0'));
  // Clears the entire buffer, request headers included; the command was copied out before.
  reset(s);
  // Either text's data() is followed by the zero byte that emit needs.
  std::string frame;
  const std::string& unit =
      (!command.empty() && command[0] == '.' && httpCommandToDeviceFrame(command, frame)) ? frame
                                                                                          : command;
  return emit(s, reinterpret_cast<const uint8_t*>(unit.data()), int(unit.size()), true);
}

// Only the first 8 bytes are tested; the datagram is then taken whole as text.
StepResult udpText(Pass& s) {
  if (!s.isUdp) return kNotMine;
  const int head = s.n < 8 ? s.n : 8;
  if (allOf(s.p, head, isDigit) || allOf(s.p, head, isPrint)) return dispatchUnit(s, 0, s.n);
  return kNotMine;
}

StepResult tcpText(Pass& s) {
  if (s.isUdp || s.n < 4) return kNotMine;
  uint32_t length = be32(s.p);
  if (uint64_t(length) + 4 > uint64_t(s.n)) return kNotMine;
  // Short prefixed text goes out without its prefix. The digit test below instead sends the whole
  // buffer, prefix included.
  if (length < kMaxPrefixedText && isPlainText(s.p + 4, int(length)))
    return dispatchUnit(s, 4, int(length));
  if (s.n >= 8 && allOf(s.p + 4, 4, isDigit)) return dispatchUnit(s, 0, s.n);
  return kNotMine;
}

FrameOutcome unparseable(Pass& s) {
  writeLogLine("网络通信：无法解析消息，清除连接中的缓存重新开始\n");
  writeLogLine("%s", hexDump(s.p, s.n).c_str());
  return reset(s);
}

using Step = StepResult (*)(Pass&);
// The order matters: an answer frame's run of AA bytes would also match the shorter AA tests of
// the id-card steps, so answerFrame comes first. The text steps, with the loosest tests, come
// last.
constexpr Step kSteps[] = {answerFrame, deviceFrame, idCardRecord, prefixedIdCardRecord,
                           httpCommand, udpText,     tcpText};

// TCP heads shorter than the fixed-offset tests read wait for more bytes,
// unless they already hold a whole prefixed unit.
bool tcpHeadIncomplete(const Pass& s) {
  if (s.isUdp || s.n >= 8) return false;
  // The six bytes 00 00 00 02 4F 4B hold a whole unit and go on to the steps. 00 00 00 01 alone
  // waits, as a keep-alive's last byte may follow.
  return s.n < 4 || uint64_t(be32(s.p)) + 4 > uint64_t(s.n);
}

}  // namespace

FrameOutcome frameOnce(uint8_t* buffer, int& length, bool isUdp, FramingSink& sink) {
  Pass s{buffer, length, isUdp, sink};
  if (s.n == 0) {
    if (debugOutput()) writeLogLine("网络通信：接收缓冲区中的数据已经处理完毕\n");
    return FrameOutcome::kNeedMore;
  }
  sink.touch();
  if (isKeepAlive(s)) {
    // A run of keep-alives gets one answer: ten bytes holding two of them on TCP are both taken
    // off, and the pass goes on with what is left.
    sink.answerKeepAlive();
    while (isKeepAlive(s)) consume(s, s.isUdp ? 1 : 5);
    if (s.n == 0) return FrameOutcome::kNeedMore;
  }
  if (tcpHeadIncomplete(s)) return FrameOutcome::kNeedMore;
  for (Step step : kSteps) {
    const StepResult result = step(s);
    if (result) return *result;
  }
  return unparseable(s);
}

// Returns false when a pass waits for more bytes and true when the buffer was reset for lack of
// progress. With a limit of 3, the fourth pass in a row that does not shorten the buffer triggers
// that reset; a pass that shortens it starts the count again.
bool frameBuffer(uint8_t* buffer, int& length, bool isUdp, FramingSink& sink, int idlePassLimit,
                 FramePass pass) {
  int idlePasses = 0;
  for (int n = 1;; ++n) {
    if (debugOutput()) writeLogLine("网络通信：第%d次处理缓冲区=>开始\n", n);
    const int before = length;
    const FrameOutcome r = pass(buffer, length, isUdp, sink);
    if (debugOutput()) writeLogLine("网络通信：第%d次处理缓冲区=>结束\n", n);
    if (r == FrameOutcome::kNeedMore) return false;
    idlePasses = length < before ? 0 : idlePasses + 1;
    if (idlePasses > idlePassLimit) {
      writeLogLine("网络通信：socket中缓存了太多未处理记录或者死循环(len=%d)，重置\n", length);
      std::memset(buffer, 0, static_cast<std::size_t>(length));
      length = 0;
      return true;
    }
  }
}

}  // namespace tavok
