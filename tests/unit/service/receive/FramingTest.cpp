/*
 * Checks how received bytes are cut into message units. Bytes go into a buffer, frameBuffer or a
 * single frameOnce pass takes units from its front, and a recording sink keeps the keep-alive
 * answers, queued answers and dispatched units. Bytes of an incomplete unit stay in the buffer, so
 * the tests compare the remaining length as well as the sink. Many cases run for both transports:
 * over TCP the binary units carry a four-byte length prefix, over UDP they do not. The last test
 * covers the conversion of HTTP text commands without a buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/receive/Framing.h"
#include "service/receive/HttpTextCommand.h"

using namespace tavok;

namespace {

using Bytes = std::vector<uint8_t>;

// Records what the framing did with the bytes it was fed.
class RecordingSink : public FramingSink {
 public:
  void touch() override { ++touches; }
  void answerKeepAlive() override { ++keepAliveAnswers; }
  // Set by the test; it decides whether an answer frame is queued or dropped.
  bool isAwaitingReply() override { return awaiting; }
  // Copies the frame, because the pointer leads into the receive buffer, whose contents move as
  // units are taken out.
  void queueAnswer(const uint8_t* frame, int length) override {
    answers.emplace_back(frame, frame + length);
  }
  void dispatch(const uint8_t* unit, int length, bool isHttp) override {
    units.emplace_back(unit, unit + length);
    // Kept in step with units, so the same index describes the same dispatch.
    http.push_back(isHttp);
  }

  bool awaiting = false;
  int touches = 0;
  int keepAliveAnswers = 0;
  std::vector<Bytes> answers;
  std::vector<Bytes> units;
  std::vector<bool> http;
};

// One endpoint's buffer, fed chunk by chunk as receives would deliver them,
// with the pass loop of a receive and the default limit of 100.
struct Feeder {
  explicit Feeder(bool udp) : isUdp(udp) {}

  void feed(const Bytes& chunk) {
    // A chunk that does not fit is a mistake in the test; the assertion leaves feed() before the
    // copy could run past the buffer.
    ASSERT_LE(length + int(chunk.size()), kReceiveBufferSize);
    std::memcpy(buffer + length, chunk.data(), chunk.size());
    length += int(chunk.size());
    // A true result means that the pass limit was reached and the buffer reset, not that a unit
    // was found.
    if (frameBuffer(buffer, length, isUdp, sink, 100)) ++passLimitResets;
  }

  bool isUdp;
  uint8_t buffer[kReceiveBufferSize] = {};
  int length = 0;
  int passLimitResets = 0;
  RecordingSink sink;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The TCP length prefix, high byte first: 300 becomes 00 00 01 2C.
Bytes prefix(std::size_t n) {
  return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

// The length goes high byte first and the flag low byte first, so the default flag is stored as 04
// 03 02 01. HTTP commands without a record number are expected with flag 0.
Bytes deviceFrame(uint8_t type, const std::string& payload, uint32_t flag = 0x01020304) {
  Bytes f = {0xC8,
             type,
             uint8_t(payload.size() >> 8),
             uint8_t(payload.size()),
             uint8_t(flag),
             uint8_t(flag >> 8),
             uint8_t(flag >> 16),
             uint8_t(flag >> 24)};
  return cat({f, text(payload)});
}

// A controller answer frame of total length `length` (its length field is
// length - 33).
Bytes answerFrame(int length) {
  // The length must be at least 33, or the length field would go negative. For 40 the field holds
  // 7, for 2000 it holds 1967, stored as 07 AF.
  Bytes f(std::size_t(length), 0x11);
  for (int i = 0; i < 28 && i < length; ++i) f[i] = 0xAA;
  f[30] = uint8_t((length - 33) >> 8);
  f[31] = uint8_t(length - 33);
  return f;
}

// The marker AA AA AA 96 69 sets this record apart from an answer frame, which continues with AA.
// Behind the fixed-size part come the extension and the zero byte that ends it.
Bytes idCardRecord(const std::string& extension) {
  Bytes r(kIdCardRecordSize, 0x20);
  r[0] = r[1] = r[2] = 0xAA;
  r[3] = 0x96;
  r[4] = 0x69;
  return cat({r, text(extension), Bytes{0}});
}

TEST(Framing, KeepAliveRunsGetOneAnswer) {
  Feeder udp(true);
  udp.feed({0xC9, 0xC9, 0xC9});
  EXPECT_EQ(udp.sink.keepAliveAnswers, 1);
  EXPECT_EQ(udp.length, 0);
  EXPECT_TRUE(udp.sink.units.empty());

  Feeder tcp(false);
  Bytes frame = deviceFrame(2, "a|b");
  // Each keep-alive has its own prefix of 1. The two count as one run with one answer, and the
  // frame behind them is still delivered.
  tcp.feed(cat({{0, 0, 0, 1, 0xC9}, {0, 0, 0, 1, 0xC9}, prefix(frame.size()), frame}));
  EXPECT_EQ(tcp.sink.keepAliveAnswers, 1);
  ASSERT_EQ(tcp.sink.units.size(), 1u);
  EXPECT_EQ(tcp.sink.units[0], frame);

  // A whole buffer of keep-alives is one answer and no deep recursion.
  Feeder many(true);
  many.feed(Bytes(2048, 0xC9));
  EXPECT_EQ(many.sink.keepAliveAnswers, 1);
  EXPECT_EQ(many.length, 0);
}

TEST(Framing, DeviceFramesSplitAndGrouped) {
  Bytes frame = deviceFrame(1, "1|2|3|4");
  Feeder udp(true);
  // Six bytes are less than the 8-byte header, so not even the payload length can be relied on
  // yet.
  udp.feed(Bytes(frame.begin(), frame.begin() + 6));
  EXPECT_TRUE(udp.sink.units.empty());  // waits for the rest
  udp.feed(Bytes(frame.begin() + 6, frame.end()));
  ASSERT_EQ(udp.sink.units.size(), 1u);
  EXPECT_EQ(udp.sink.units[0], frame);

  // TCP: split inside the length prefix, then two frames in one chunk.
  Bytes prefixed = cat({prefix(frame.size()), frame});
  Feeder tcp(false);
  tcp.feed(Bytes(prefixed.begin(), prefixed.begin() + 2));
  // This chunk completes the first unit and brings a whole second one, so a single feed has to
  // deliver both.
  tcp.feed(cat({Bytes(prefixed.begin() + 2, prefixed.end()), prefixed}));
  ASSERT_EQ(tcp.sink.units.size(), 2u);
  EXPECT_EQ(tcp.sink.units[1], frame);
  EXPECT_EQ(tcp.length, 0);
}

TEST(Framing, LengthsThatCanNeverCompleteReset) {
  struct Case {
    const char* name;
    bool udp;
    Bytes bytes;
  };
  // Waiting for the rest of such a unit would block the endpoint for good, so the buffer is
  // emptied at once. What follows in the buffer goes too: behind the zero prefix a complete device
  // frame is lost.
  const Case cases[] = {
      {"udp frame longer than the buffer", true, {0xC8, 0x01, 0xFF, 0xFF, 0, 0, 0, 0, 'x'}},
      {"tcp prefix zero", false, cat({prefix(0), deviceFrame(1, "x")})},
      {"tcp prefix beyond the buffer", false, cat({prefix(20000), deviceFrame(1, "x")})},
      {"tcp answer prefix above 2000", false, cat({prefix(2001), answerFrame(40)})},
      {"udp answer length above 2000", true, answerFrame(2001)},
  };
  for (const Case& c : cases) {
    Feeder f(c.udp);
    f.feed(c.bytes);
    EXPECT_EQ(f.length, 0) << c.name;
    EXPECT_TRUE(f.sink.units.empty()) << c.name;
    // The buffer serves the next unit.
    Bytes next = deviceFrame(2, "ok");
    // A reset must leave nothing behind that would be taken for the start of the next unit.
    f.feed(c.udp ? next : cat({prefix(next.size()), next}));
    EXPECT_EQ(f.sink.units.size(), 1u) << c.name;
  }
}

TEST(Framing, AnswerFramesQueueOnlyWhileACommandWaits) {
  struct Case {
    int length;
    bool awaiting;
    bool queued;
  };
  // 1999 bytes is the longest answer that is queued. One of 2000 is dropped although a command
  // waits, and one of 40 is dropped when none does; either way the buffer is emptied and nothing
  // is dispatched as a message.
  const Case cases[] = {{40, false, false},
                        {40, true, true},
                        {1992, true, true},
                        {1999, true, true},
                        {2000, true, false}};
  for (bool udp : {true, false}) {
    for (const Case& c : cases) {
      Feeder f(udp);
      f.sink.awaiting = c.awaiting;
      Bytes frame = answerFrame(c.length);
      f.feed(udp ? frame : cat({prefix(frame.size()), frame}));
      EXPECT_EQ(f.sink.answers.size(), c.queued ? 1u : 0u) << c.length << " udp=" << udp;
      if (c.queued) {
        EXPECT_EQ(f.sink.answers[0], frame);
      }
      EXPECT_EQ(f.length, 0);
      EXPECT_TRUE(f.sink.units.empty());
    }
  }
}

TEST(Framing, IdCardRecordsWithExtension) {
  Feeder f(true);
  Bytes record = idCardRecord("ext");
  f.feed(Bytes(record.begin(), record.begin() + 1000));
  EXPECT_TRUE(f.sink.units.empty());
  f.feed(Bytes(record.begin() + 1000, record.end()));
  ASSERT_EQ(f.sink.units.size(), 1u);
  // The three bytes of "ext" count towards the unit, the zero byte behind them does not.
  EXPECT_EQ(f.sink.units[0].size(), std::size_t(kIdCardRecordSize + 3));
  EXPECT_EQ(f.length, 0);  // the terminating zero byte goes with the unit

  // An over-long extension is cut to 1,024 bytes.
  Feeder longExt(true);
  longExt.feed(idCardRecord(std::string(1500, 'e')));
  // The cut leaves 476 of the 1,500 bytes over, and the test leaves open whether they come out as
  // further units.
  ASSERT_GE(longExt.sink.units.size(), 1u);
  EXPECT_EQ(longExt.sink.units[0].size(), std::size_t(kIdCardRecordSize + kMaxIdCardExtension));

  // TCP: behind a length prefix.
  Feeder tcp(false);
  // Behind a prefix the length already tells where the record ends, so the zero byte is left out.
  Bytes unit(record.begin(), record.end() - 1);
  tcp.feed(cat({prefix(unit.size()), unit}));
  ASSERT_EQ(tcp.sink.units.size(), 1u);
  EXPECT_EQ(tcp.sink.units[0], unit);
}

TEST(Framing, HttpTextCommands) {
  struct Case {
    std::string request;
    Bytes expected;
  };
  // A value starting with a dot is a command and becomes a device frame; another value is passed
  // on as text. For sendlog the number before the first separator becomes the flag, and the tenth
  // field after it picks the kind: 1 gives kind 1, 3 gives 7, 5 gives 2. Decoding turns %7C into a
  // separator, %00 ends the text, and a plus sign or a malformed escape stays as it is. A request
  // without the parameter is passed on whole.
  const Case cases[] = {
      {"GET /cmd?c=.gettime.123 HTTP/1.1\r\nHost: x\r\n\r\n", deviceFrame(10, "123", 0)},
      {"GET /cmd?c=.heartbeat.1|2 HTTP/1.1\r\n\r\n", deviceFrame(4, "1|2", 0)},
      {"GET /?c=.sendlog.77|a|b|c|d|e|f|g|h|i|1|k HTTP/1.1\r\n\r\n",
       deviceFrame(1, "a|b|c|d|e|f|g|h|i|1|k", 77)},
      {"GET /?c=.sendlog.77|a|b|c|d|e|f|g|h|i|3|k HTTP/1.1\r\n\r\n",
       deviceFrame(7, "a|b|c|d|e|f|g|h|i|3|k", 77)},
      {"GET /?c=.sendlog.77|a|b|c|d|e|f|g|h|i|5|k HTTP/1.1\r\n\r\n",
       deviceFrame(2, "a|b|c|d|e|f|g|h|i|5|k", 77)},
      {"GET /?c=.signal.%7C1%7C2 HTTP/1.1\r\n\r\n", deviceFrame(6, "|1|2", 0)},
      {"GET /?c=1234%00junk HTTP/1.1\r\n\r\n", text("1234")},
      {"GET /?c=card+1%zz HTTP/1.1\r\n\r\n", text("card+1%zz")},
      {"GET /plain HTTP/1.1\r\n\r\n", text("GET /plain HTTP/1.1\r\n\r\n")},
  };
  // HTTP requests come without a length prefix over TCP too, so the same bytes serve both
  // transports.
  for (bool udp : {true, false}) {
    for (const Case& c : cases) {
      Feeder f(udp);
      f.feed(text(c.request));
      ASSERT_EQ(f.sink.units.size(), 1u) << c.request;
      EXPECT_EQ(f.sink.units[0], c.expected) << c.request;
      // The mark also applies to commands turned into device frames, so the receiver of the unit
      // can still tell where it came from.
      EXPECT_TRUE(f.sink.http[0]);
      EXPECT_EQ(f.length, 0);
    }
  }
}

TEST(Framing, TextMessages) {
  Feeder udp(true);
  udp.feed(text("12345678"));
  udp.feed(text("card 0001|door 1"));
  ASSERT_EQ(udp.sink.units.size(), 2u);
  EXPECT_EQ(udp.sink.units[1], text("card 0001|door 1"));
  EXPECT_FALSE(udp.sink.http[0]);

  Feeder control(true);
  // A first byte that starts no known unit discards the whole buffer, including the printable
  // bytes behind it.
  control.feed({0x01, 'a', 'b'});
  EXPECT_TRUE(control.sink.units.empty());
  EXPECT_EQ(control.length, 0);

  // TCP: printable and GB2312 text behind a prefix; digits keep the prefix.
  Feeder tcp(false);
  // The last four bytes are two double-byte characters; bytes above 0x7F must not make the text
  // count as binary.
  Bytes gb = {'1', '|', 0xB0, 0xA1, 0xC4, 0xE3};
  tcp.feed(cat({prefix(gb.size()), gb}));
  ASSERT_EQ(tcp.sink.units.size(), 1u);
  EXPECT_EQ(tcp.sink.units[0], gb);
  Bytes digits = cat({prefix(300), text(std::string(300, '7'))});
  tcp.feed(digits);
  ASSERT_EQ(tcp.sink.units.size(), 2u);
  // The unit is 304 bytes long, the four prefix bytes followed by the 300 digits.
  EXPECT_EQ(tcp.sink.units[1], digits);

  // An incomplete text unit is dropped, not awaited.
  Feeder partial(false);
  // The prefix announces 50 bytes but 8 are there. A device frame in this state would be kept
  // until the rest arrives.
  partial.feed(cat({prefix(50), text("abcdefgh")}));
  EXPECT_TRUE(partial.sink.units.empty());
  EXPECT_EQ(partial.length, 0);
}

TEST(Framing, EveryCompleteUnitOfAFullBufferIsHandled) {
  // Far more units than the pass limit, and the last one cut by the end of
  // the buffer: every whole unit goes out, the cut one waits for its rest.
  const Bytes frame = cat({prefix(deviceFrame(2, "x").size()), deviceFrame(2, "x")});
  // A frame is 13 bytes: 4 of prefix, 8 of header and 1 of payload.
  const std::size_t whole = std::size_t(kReceiveBufferSize) / frame.size();
  const std::size_t cut = std::size_t(kReceiveBufferSize) % frame.size();
  ASSERT_GT(whole, 500u);
  // Guards the test itself: if the buffer size were a multiple of 13, no frame would be cut and
  // the waiting would go untested.
  ASSERT_GT(cut, 0u);
  Bytes chunk;
  for (std::size_t i = 0; i < whole; ++i) chunk = cat({chunk, frame});
  chunk = cat({chunk, Bytes(frame.begin(), frame.begin() + std::ptrdiff_t(cut))});
  Feeder f(false);
  f.feed(chunk);
  EXPECT_EQ(f.sink.units.size(), whole);
  // Hundreds of passes are needed against a limit of 100, so passes that take a unit must not
  // count towards it.
  EXPECT_EQ(f.passLimitResets, 0);
  EXPECT_EQ(f.length, int(cut));
  // The rest joins the cut frame at the front of the buffer and completes one more unit.
  f.feed(Bytes(frame.begin() + std::ptrdiff_t(cut), frame.end()));
  EXPECT_EQ(f.sink.units.size(), whole + 1);
  EXPECT_EQ(f.length, 0);

  // Mixed units and keep-alives over UDP count the same way.
  Feeder udp(true);
  Bytes datagram;
  for (int i = 0; i < 300; ++i) datagram = cat({datagram, deviceFrame(1, "1|2"), Bytes{0xC9}});
  udp.feed(datagram);
  EXPECT_EQ(udp.sink.units.size(), 300u);
  EXPECT_EQ(udp.passLimitResets, 0);
}

// A pass that takes one byte on every third call and nothing on the two
// before, asking for another each time: idle passes between progress.
int gSlowPasses = 0;
// Passed to frameBuffer in place of its own pass. The idle calls also report kUnitTaken, so the
// outcome alone does not show progress; the unchanged length does.
FrameOutcome slowPass(uint8_t* buffer, int& length, bool, FramingSink&) {
  if (length == 0) return FrameOutcome::kNeedMore;
  // Calls 3, 6, 9, 12 and 15 each remove one byte, so five bytes take fifteen calls.
  if (++gSlowPasses % 3 != 0) return FrameOutcome::kUnitTaken;
  std::memmove(buffer, buffer + 1, std::size_t(length - 1));
  --length;
  return FrameOutcome::kUnitTaken;
}

TEST(Framing, OnlyPassesThatTakeNothingCountAgainstTheLimit) {
  RecordingSink sink;
  uint8_t buffer[16] = {1, 2, 3, 4, 5};
  int length = 5;
  gSlowPasses = 0;
  // The idle run never exceeds 2 before a byte is taken, so the buffer is used up without a reset.
  EXPECT_FALSE(frameBuffer(buffer, length, false, sink, 2, slowPass));  // two idle in a row at most
  EXPECT_EQ(length, 0);

  length = 5;
  gSlowPasses = 0;
  EXPECT_TRUE(
      frameBuffer(buffer, length, false, sink, 1, slowPass));  // the second idle pass resets
  // Emptied by the reset this time: the limit was passed at the second call, before slowPass had
  // removed a byte.
  EXPECT_EQ(length, 0);
}

// Records whether the byte behind each dispatched unit is zero.
class TerminatorSink : public RecordingSink {
 public:
  // The byte lies one past the unit and has to be looked at here, because the copy kept by the
  // base class ends at length.
  void dispatch(const uint8_t* unit, int length, bool isHttp) override {
    zeroBehind.push_back(unit[length] == 0);
    RecordingSink::dispatch(unit, length, isHttp);
  }
  std::vector<bool> zeroBehind;
};

TEST(Framing, EveryDispatchedUnitHasAZeroByteBehindIt) {
  const Bytes frame = deviceFrame(2, "a|b");
  Bytes record = idCardRecord("ext");
  // The TCP form has no zero byte of its own, and its row puts 0xEE behind the record instead.
  record.pop_back();
  struct Case {
    const char* name;
    bool udp;
    Bytes bytes;
  };
  // The buffer's next byte is never zero here, so only a terminated copy passes.
  const Case cases[] = {
      {"udp device frame", true, cat({frame, frame})},
      {"tcp device frame", false, cat({prefix(frame.size()), frame, prefix(frame.size()), frame})},
      {"id-card record", true, idCardRecord("ext")},
      {"tcp id-card record", false, cat({prefix(record.size()), record, Bytes{0xEE}})},
      {"http command", true, text("GET /?c=.gettime.1 HTTP/1.1\r\n\r\n")},
      {"http text", false, text("GET /?c=12345678 HTTP/1.1\r\n\r\n")},
      {"udp text", true, text("card 0001|door 1")},
      {"tcp text", false, cat({prefix(4), text("card"), prefix(4), text("door")})},
  };
  for (const Case& c : cases) {
    uint8_t buffer[kReceiveBufferSize];
    // Fills the unused part with a nonzero value; a zeroed buffer like the one in Feeder would
    // hide a missing terminator.
    std::memset(buffer, 0xEE, sizeof buffer);
    std::memcpy(buffer, c.bytes.data(), c.bytes.size());
    int length = int(c.bytes.size());
    TerminatorSink sink;
    // Passes are repeated until more bytes are needed, so units further back in the buffer are
    // checked too.
    while (frameOnce(buffer, length, c.udp, sink) != FrameOutcome::kNeedMore) {
    }
    // Without a dispatched unit the loop below would have nothing to check and would pass.
    ASSERT_FALSE(sink.units.empty()) << c.name;
    for (bool zero : sink.zeroBehind) EXPECT_TRUE(zero) << c.name;
  }
}

TEST(Framing, EachPassSaysWhatItDid) {
  const Bytes frame = deviceFrame(1, "1|2");
  struct Case {
    const char* name;
    bool udp;
    Bytes bytes;
    FrameOutcome outcome;
    int lengthAfter;
  };
  // One pass takes one unit, so of two 11-byte frames 11 bytes remain. Keep-alives alone use up
  // the buffer yet ask for more, a dropped answer frame counts as taken, and both resets leave a
  // length of 0.
  const Case cases[] = {
      {"empty buffer", true, {}, FrameOutcome::kNeedMore, 0},
      {"keep-alives only", true, {0xC9, 0xC9}, FrameOutcome::kNeedMore, 0},
      {"half a frame", true, Bytes(frame.begin(), frame.begin() + 5), FrameOutcome::kNeedMore, 5},
      {"short tcp head", false, {0, 0, 0}, FrameOutcome::kNeedMore, 3},
      {"two frames", true, cat({frame, frame}), FrameOutcome::kUnitTaken, int(frame.size())},
      {"answer frame, nobody waits", true, answerFrame(40), FrameOutcome::kUnitTaken, 0},
      {"tcp prefix zero", false, cat({prefix(0), frame}), FrameOutcome::kBufferReset, 0},
      {"control bytes", true, {0x01, 'a', 'b'}, FrameOutcome::kBufferReset, 0},
  };
  for (const Case& c : cases) {
    Bytes buffer = c.bytes;
    // Gives the empty case real storage and leaves room behind the bytes; length still holds the
    // number of bytes received.
    buffer.resize(64);
    int length = int(c.bytes.size());
    RecordingSink sink;
    EXPECT_EQ(frameOnce(buffer.data(), length, c.udp, sink), c.outcome) << c.name;
    EXPECT_EQ(length, c.lengthAfter) << c.name;
  }
}

TEST(HttpTextCommand, UnescapeAndWords) {
  // Lower-case hex digits are accepted, a plus sign is not turned into a space, and the cut-off
  // escape at the end is kept as it is.
  EXPECT_EQ(urlUnescape("a%20b%7c+%4"), "a b|+%4");
  std::string frame;
  EXPECT_FALSE(httpCommandToDeviceFrame(".unknown.1", frame));
  // Without any fields there is no tenth one to pick the kind, so the frame falls back to kind 2,
  // with flag 9 and an empty payload.
  EXPECT_TRUE(httpCommandToDeviceFrame(".sendlog.9", frame));
  EXPECT_EQ(Bytes(frame.begin(), frame.end()), deviceFrame(2, "", 9));
}

}  // namespace
