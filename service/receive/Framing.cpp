#include "service/receive/Framing.h"

#include <cstring>
#include <string>
#include <vector>

#include "service/receive/HttpTextCommand.h"
#include "utility/base/RunLog.h"
#include "utility/base/TextHelpers.h"

namespace tavok {

namespace {

constexpr int kNotMine = -1;
constexpr int kMaxHttpCommand = 10239;
constexpr int kMaxPrefixedText = 200;

// The receive buffer of one pass and the sink its units go to.
struct Pass {
  uint8_t* p;
  int& n;
  bool isUdp;
  FramingSink& sink;
};

uint32_t be32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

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
      ++i;
    } else if (i + 1 < count && isGb2312Pair(b + i)) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

void consume(Pass& s, int count) {
  if (count > s.n) return;
  std::memmove(s.p, s.p + count, static_cast<std::size_t>(s.n - count));
  s.n -= count;
}

int reset(Pass& s) {
  std::memset(s.p, 0, static_cast<std::size_t>(s.n));
  s.n = 0;
  return 0;
}

int resetForLength(Pass& s, long long length, bool alwaysLog) {
  if (alwaysLog || debugOutput()) writeLogLine("网络通信：无效消息长度信息=%lld\n", length);
  return reset(s);
}

int emit(Pass& s, const uint8_t* unit, int length, bool isHttp) {
  if (length == 0) {
    writeLogLine("网络通信：解析消息的处理有问题,n==0\n");
    return reset(s);
  }
  s.sink.dispatch(unit, length, isHttp);
  return 0;
}

// Dispatches length bytes from offset and takes them (and `extra` bytes
// after them) off the buffer.
int dispatchUnit(Pass& s, int offset, int length, int extra = 0, bool isHttp = false) {
  std::vector<uint8_t> unit(s.p + offset, s.p + offset + length);
  consume(s, offset + length + extra);
  return emit(s, unit.data(), length, isHttp);
}

bool isKeepAlive(const Pass& s) {
  static const uint8_t kTcpKeepAlive[5] = {0, 0, 0, 1, 0xC9};
  if (s.isUdp) return s.n >= 1 && s.p[0] == 0xC9;
  return s.n >= 5 && std::memcmp(s.p, kTcpKeepAlive, 5) == 0;
}

// A prefixed TCP unit of N bytes behind the 4-byte length: reset when it can
// never fit the buffer, wait while incomplete, else dispatch it.
int prefixedUnit(Pass& s) {
  uint32_t length = be32(s.p);
  if (length == 0 || uint64_t(length) + 4 > uint64_t(kReceiveBufferSize))
    return resetForLength(s, length, true);
  if (int64_t(length) + 4 > s.n) return 1;
  return dispatchUnit(s, 4, static_cast<int>(length));
}

int takeAnswerFrame(Pass& s, int length) {
  std::vector<uint8_t> frame(s.p, s.p + length);
  consume(s, length);
  if (debugOutput()) writeLogLine("网络通信：接收到的消息包大小=%d\n", length);
  if (s.sink.isAwaitingReply() && length < kMaxAnswerFrame) s.sink.queueAnswer(frame.data(), length);
  return 0;
}

int answerFrameLength(const uint8_t* frame) { return (frame[30] << 8 | frame[31]) + 33; }

int answerFrame(Pass& s) {
  if (s.isUdp) {
    if (s.n < 8 || !allBytes(s.p, 8, 0xAA)) return kNotMine;
    if (s.n < 32) return 1;
    int length = answerFrameLength(s.p);
    if (length > kMaxAnswerFrame) return resetForLength(s, length, false);
    if (length > s.n) return 1;
    return takeAnswerFrame(s, length);
  }
  if (s.n < 8 || !allBytes(s.p + 4, 4, 0xAA)) return kNotMine;
  uint32_t prefix = be32(s.p);
  if (prefix == 0 || prefix > kMaxAnswerFrame) return resetForLength(s, prefix, false);
  if (int(prefix) + 4 > s.n) return 1;
  if (prefix < 32) return resetForLength(s, prefix, false);
  int length = answerFrameLength(s.p + 4);
  if (length > kMaxAnswerFrame || length > int(prefix)) return resetForLength(s, length, false);
  consume(s, 4);
  return takeAnswerFrame(s, length);
}

int deviceFrame(Pass& s) {
  if (s.isUdp) {
    if (s.p[0] != 0xC8) return kNotMine;
    if (s.n < 4) return 1;
    int length = (s.p[2] << 8 | s.p[3]) + 8;
    if (length > kReceiveBufferSize) return resetForLength(s, length, true);
    if (length > s.n) return 1;
    return dispatchUnit(s, 0, length);
  }
  if (s.n < 5 || s.p[4] != 0xC8) return kNotMine;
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
int idCardRecord(Pass& s) {
  if (s.n < 3 || !allBytes(s.p, 3, 0xAA)) return kNotMine;
  if (s.n < kIdCardRecordSize) return 1;
  const int held = s.n - kIdCardRecordSize;
  const void* zero = std::memchr(s.p + kIdCardRecordSize, 0, static_cast<std::size_t>(held));
  int extension = zero ? int(static_cast<const uint8_t*>(zero) - (s.p + kIdCardRecordSize)) : held;
  if (!zero && held <= kMaxIdCardExtension) return 1;
  int terminator = zero ? 1 : 0;
  if (extension > kMaxIdCardExtension) {
    logLongExtension(s, extension);
    extension = kMaxIdCardExtension;
    terminator = 0;
  }
  return dispatchUnit(s, 0, kIdCardRecordSize + extension, terminator);
}

int prefixedIdCardRecord(Pass& s) {
  if (s.isUdp || s.n < 7 || !allBytes(s.p + 4, 3, 0xAA)) return kNotMine;
  return prefixedUnit(s);
}

int httpCommand(Pass& s) {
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
  reset(s);
  std::string frame;
  const std::string& unit =
      (!command.empty() && command[0] == '.' && httpCommandToDeviceFrame(command, frame)) ? frame
                                                                                          : command;
  return emit(s, reinterpret_cast<const uint8_t*>(unit.data()), int(unit.size()), true);
}

int udpText(Pass& s) {
  if (!s.isUdp) return kNotMine;
  const int head = s.n < 8 ? s.n : 8;
  if (allOf(s.p, head, isDigit) || allOf(s.p, head, isPrint)) return dispatchUnit(s, 0, s.n);
  return kNotMine;
}

int tcpText(Pass& s) {
  if (s.isUdp || s.n < 4) return kNotMine;
  uint32_t length = be32(s.p);
  if (uint64_t(length) + 4 > uint64_t(s.n)) return kNotMine;
  if (length < kMaxPrefixedText && isPlainText(s.p + 4, int(length)))
    return dispatchUnit(s, 4, int(length));
  if (s.n >= 8 && allOf(s.p + 4, 4, isDigit)) return dispatchUnit(s, 0, s.n);
  return kNotMine;
}

int unparseable(Pass& s) {
  writeLogLine("网络通信：无法解析消息，清除连接中的缓存重新开始\n");
  writeLogLine("%s", hexDump(s.p, s.n).c_str());
  return reset(s);
}

using Step = int (*)(Pass&);
constexpr Step kSteps[] = {answerFrame,          deviceFrame, idCardRecord, prefixedIdCardRecord,
                           httpCommand,          udpText,     tcpText};

// TCP heads shorter than the fixed-offset tests read wait for more bytes,
// unless they already hold a whole prefixed unit.
bool tcpHeadIncomplete(const Pass& s) {
  if (s.isUdp || s.n >= 8) return false;
  return s.n < 4 || uint64_t(be32(s.p)) + 4 > uint64_t(s.n);
}

}  // namespace

bool isGb2312Pair(const uint8_t* bytes) {
  return bytes[0] >= 0xB0 && bytes[0] <= 0xF7 && bytes[1] >= 0xA1 && bytes[1] <= 0xFE;
}

int frameOnce(uint8_t* buffer, int& length, bool isUdp, FramingSink& sink) {
  Pass s{buffer, length, isUdp, sink};
  if (s.n == 0) {
    if (debugOutput()) writeLogLine("网络通信：接收缓冲区中的数据已经处理完毕\n");
    return 1;
  }
  sink.touch();
  if (isKeepAlive(s)) {
    sink.answerKeepAlive();
    while (isKeepAlive(s)) consume(s, s.isUdp ? 1 : 5);
    if (s.n == 0) return 1;
  }
  if (tcpHeadIncomplete(s)) return 1;
  for (Step step : kSteps) {
    int result = step(s);
    if (result != kNotMine) return result;
  }
  return unparseable(s);
}

}  // namespace tavok
