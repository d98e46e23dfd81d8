// Golden bytes of every controller command and answer frame.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "utility/wire/AnswerFrames.h"
#include "utility/wire/CommandPacket.h"
#include "utility/wire/LegacyCommandPacket.h"

using namespace tavok;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns tokens split by spaces into bytes. The value is hexadecimal but the repeat count is
// decimal: "55x16 FFx8" gives 24 bytes. A "0x" prefix cannot be used, as the x is taken for the
// repeat sign.
Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    // "55x16" repeats a byte.
    std::size_t x = token.find('x');
    int count = x == std::string::npos ? 1 : std::stoi(token.substr(x + 1));
    uint8_t value = uint8_t(std::stoul(token.substr(0, x), nullptr, 16));
    out.insert(out.end(), count, value);
  }
  return out;
}

template <typename Frame>
Bytes bytesOf(const Frame& f) {
  return Bytes(f.bytes(), f.bytes() + f.size());
}
// Some builders return a plain std::array, which has no bytes(). This more specialised template is
// chosen for those.
template <std::size_t N>
Bytes bytesOf(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

template <std::size_t Size>
Bytes sizedPacket(CommandSequence& sequence) {
  CommandPacket<Size> p(0x12, 0x0102, sequence);
  p.checksum();
  return bytesOf(p);
}

// The buffer starts as 0xEE, so a byte the builder forgets to write cannot pass for a zero. The
// flag goes out low byte first: 0x12345678 becomes 78 56 34 12. It counts as four bytes in the
// length field, so the largest reply has 0x27DF = 10207, which is 4 + 10203 data bytes. Too much
// data returns 0, and the result is empty.
Bytes messageReply(uint32_t flag, const Bytes& data, uint8_t command) {
  std::vector<uint8_t> buffer(answer::kMessageReplyBufferSize, 0xEE);
  std::size_t n = answer::messageReplyFrame(buffer.data(), flag, data.data(), data.size(), command);
  return Bytes(buffer.begin(), buffer.begin() + n);
}

const uint8_t kBcd[7] = {0x26, 0x12, 0x27, 0x13, 0x20, 0x23, 0x00};

struct Golden {
  const char* name;
  // Each build takes its numbers from a sequence of its own, starting at 1.
  std::function<Bytes(CommandSequence&)> build;
  std::size_t size;
  // Spans of expected bytes at an offset; every byte not covered must be 0
  // from offset 32 on (the data area and beyond).
  std::vector<std::pair<std::size_t, std::string>> spans;
  bool hasChecksum;  // last byte is the sum of bytes 28..size-2
};

// The first header is 24 bytes long, and the row goes on with device and sequence number. The
// second covers 28 bytes, because template frames have FF in those four places as well.
const std::string kSentHeader = "55x16 FFx8";
const std::string kTemplateHeader = "55x16 FFx12";

std::vector<Golden> goldens() {
  std::string ten = "0123456789";
  std::string long600(600, 'a');
  for (std::size_t i = 0; i < long600.size(); ++i) long600[i] = char('A' + i % 26);
  std::string first500hex;
  for (std::size_t i = 0; i < 500; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", uint8_t(long600[i]));
    first500hex += b;
  }
  std::string tenHex = "30 31 32 33 34 35 36 37 38 39";
  return {
      {"restart to device 1, first frame",
       [](CommandSequence& sequence) {
         CommandPacket33 p(0x42, 1, sequence);
         p.checksum();
         return bytesOf(p);
       },
       33,
       {{0, kSentHeader + " 00 01 01 00 42 00 00 00 42"}},
       true},
      {"33", sizedPacket<33>, 33, {{0, kSentHeader + " 01 02 01 00 12 00 00 00"}}, true},
      {"36", sizedPacket<36>, 36, {{24, "01 02 01 00 12 00 00 03"}}, true},
      {"37", sizedPacket<37>, 37, {{24, "01 02 01 00 12 00 00 04"}}, true},
      {"40", sizedPacket<40>, 40, {{24, "01 02 01 00 12 00 00 07"}}, true},
      {"41", sizedPacket<41>, 41, {{24, "01 02 01 00 12 00 00 08"}}, true},
      {"49", sizedPacket<49>, 49, {{24, "01 02 01 00 12 00 00 10"}}, true},
      {"57", sizedPacket<57>, 57, {{24, "01 02 01 00 12 00 00 18"}}, true},
      {"141", sizedPacket<141>, 141, {{24, "01 02 01 00 12 00 00 6C"}}, true},
      {"537", sizedPacket<537>, 537, {{24, "01 02 01 00 12 00 01 F8"}}, true},
      {"553", sizedPacket<553>, 553, {{24, "01 02 01 00 12 00 02 08"}}, true},
      {"set time",
       [](CommandSequence&) { return bytesOf(answer::setTimeFrame(kBcd)); },
       40,
       {{0, kTemplateHeader + " 26 00 00 07 26 12 27 13 20 23 00"}},
       true},
      {"open door 3000 ms door 1",
       [](CommandSequence&) { return bytesOf(answer::openDoorFrame(0, 3000)); },
       36,
       {{0, kTemplateHeader + " 10 00 00 03 01 01 2C"}},
       true},
      {"open door 5 ms door 2",
       [](CommandSequence&) { return bytesOf(answer::openDoorFrame(1, 5)); },
       36,
       {{28, "10 00 00 03 02 00 00"}},
       true},
      {"open door above the field is clamped",
       [](CommandSequence&) { return bytesOf(answer::openDoorFrame(0, 700000)); },
       36,
       {{28, "10 00 00 03 01 FF FF"}},
       true},
      {"open door negative is clamped",
       [](CommandSequence&) { return bytesOf(answer::openDoorFrame(0, -30)); },
       36,
       {{28, "10 00 00 03 01 00 00"}},
       true},
      {"message reply 0x44 without data",
       [](CommandSequence&) { return messageReply(0x12345678, {}, 0x44); },
       37,
       {{0, kTemplateHeader + " 44 00 00 04 78 56 34 12"}},
       true},
      {"message reply 0x58 with one byte",
       [](CommandSequence&) { return messageReply(0xA1B2C3D4, {0x01}, 0x58); },
       38,
       {{28, "58 00 00 05 D4 C3 B2 A1 01"}},
       true},
      {"message reply largest data",
       [](CommandSequence&) {
         return messageReply(0, Bytes(answer::kMaxMessageReplyData, 0), 0x56);
       },
       answer::kMessageReplyBufferSize,
       {{28, "56 00 27 DF"}},
       true},
      {"message reply too large builds nothing",
       [](CommandSequence&) {
         return messageReply(0, Bytes(answer::kMaxMessageReplyData + 1, 0), 0x56);
       },
       0,
       {},
       false},
      {"connection check reply",
       [](CommandSequence&) { return bytesOf(answer::connectionCheckReplyFrame()); },
       33,
       {{0, kTemplateHeader + " 70 00 00 00 70"}},
       false},
      {"text command of 10 bytes",
       [](CommandSequence& sequence) {
         return bytesOf(answer::textCommandFrame("0123456789", sequence));
       },
       553,
       {{0, kSentHeader + " FF FF 01 00 94 00 02 08"}, {40, tenHex}},
       true},
      {"text command of 600 bytes",
       [long600](CommandSequence& sequence) {
         return bytesOf(answer::textCommandFrame(long600, sequence));
       },
       553,
       {{28, "94 00 02 08"}, {40, first500hex}},
       true},
      {"record ack",
       [](CommandSequence& sequence) {
         return bytesOf(answer::recordAckFrame(0x12345678, sequence));
       },
       37,
       {{0, kSentHeader + " FF FF 01 00 4A 00 00 04 78 56 34 12"}},
       true},
      {"legacy open door 3000 ms",
       [](CommandSequence&) {
         return bytesOf(LegacyCommandPacket::openDoor(answer::openTimeUnits(3000)));
       },
       35,
       {{0, "55 AA 55 AA 55 AA 55 AA 55 AA 55 AA 55 AA 55 AA FFx16 10 01 2C"}},
       false},
      {"legacy acknowledge",
       [](CommandSequence&) { return bytesOf(LegacyCommandPacket::acknowledge()); },
       33,
       {{16, "FFx16 44"}},
       false},
      {"legacy mode switch",
       [](CommandSequence&) { return bytesOf(LegacyCommandPacket::modeSwitch(5)); },
       34,
       {{16, "FFx16 1A 05"}},
       false},
  };
}

TEST(CommandFrame, GoldenBytes) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    CommandSequence sequence;
    Bytes frame = g.build(sequence);
    ASSERT_EQ(frame.size(), g.size);
    std::vector<bool> covered(frame.size(), false);
    for (const auto& [offset, text] : g.spans) {
      Bytes expected = hex(text);
      ASSERT_LE(offset + expected.size(), frame.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frame[offset + i], expected[i]) << "byte " << offset + i;
        covered[offset + i] = true;
      }
    }
    if (g.hasChecksum) {
      EXPECT_EQ(frame.back(), byteSum8(frame.data() + 28, frame.size() - 29)) << "checksum";
      covered.back() = true;
    }
    for (std::size_t i = 32; i < frame.size(); ++i)
      if (!covered[i]) {
        EXPECT_EQ(frame[i], 0) << "byte " << i << " should be zero";
      }
  }
}

TEST(CommandFrame, ByteSum) {
  // The sum keeps its low eight bits: 0xFF + 0x02 is 0x101 and gives 01, and 256 ones give 0. No
  // bytes at all give 0 too.
  const std::vector<std::pair<Bytes, uint8_t>> cases = {
      {{0xFF, 0x02}, 0x01}, {{}, 0x00}, {{0x42}, 0x42}, {Bytes(256, 1), 0x00}};
  for (const auto& [data, sum] : cases) EXPECT_EQ(byteSum8(data.data(), data.size()), sum);
}

TEST(CommandFrame, TemplateAnswersLeaveTheSequenceAlone) {
  const uint16_t before = nextCommandSequence();
  answer::setTimeFrame(kBcd);
  answer::openDoorFrame(0, 3000);
  answer::connectionCheckReplyFrame();
  uint8_t buffer[answer::kMessageReplyBufferSize];
  answer::messageReplyFrame(buffer, 1, nullptr, 0, 0x44);
  EXPECT_EQ(nextCommandSequence(), before == 65535 ? 1 : before + 1);
}

// Frames built without a sequence of their own take the process's numbers.
TEST(CommandFrame, FramesWithoutASequenceTakeTheProcessNumbers) {
  const uint16_t before = nextCommandSequence();
  CommandPacket33 p(0x42, 1);
  const uint16_t number = uint16_t(p.bytes()[26] | p.bytes()[27] << 8);
  EXPECT_EQ(number, before == 65535 ? 1 : before + 1);
}

TEST(CommandFrame, SequenceWrapsToOneNeverZero) {
  CommandSequence sequence;
  for (int i = 1; i < 65535; ++i) sequence.next();
  CommandPacket33 last(0x42, 1, sequence);  // the 65,535th frame
  EXPECT_EQ(last.bytes()[26], 0xFF);
  EXPECT_EQ(last.bytes()[27], 0xFF);
  CommandPacket33 next(0x42, 1, sequence);
  EXPECT_EQ(next.bytes()[26], 0x01);
  EXPECT_EQ(next.bytes()[27], 0x00);
}

TEST(CommandFrame, ConcurrentBuildersGetDistinctNumbers) {
  CommandSequence sequence;
  constexpr int kThreads = 8, kPerThread = 7500;  // 60,000 in all, below one wrap
  std::vector<std::vector<uint16_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, &sequence, t] {
      for (int i = 0; i < kPerThread; ++i) {
        CommandPacket33 p(0x02, 0xFFFF, sequence);
        seen[t].push_back(uint16_t(p.bytes()[26] | p.bytes()[27] << 8));
      }
    });
  for (auto& th : threads) th.join();
  std::set<uint16_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kPerThread));
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
