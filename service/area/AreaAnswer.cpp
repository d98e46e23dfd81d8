#include "service/area/AreaAnswer.h"

#include <cstring>

#include "utility/codec/ByteOrder.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

constexpr uint8_t kAnswerStatus = 1;

}  // namespace

std::vector<uint8_t> areaCommandAnswer(uint8_t code, const uint8_t* data, std::size_t n) {
  std::vector<uint8_t> answer(frame::kOverhead + n, 0);
  std::memset(answer.data(), 0xAA, 16);
  std::memset(answer.data() + 16, 0xFF, 12);
  answer[frame::kCommandOffset] = code;
  answer[frame::kStatusOffset] = kAnswerStatus;
  // n must not exceed 65535, the most this field can hold.
  putBe16(answer.data() + frame::kLengthOffset, static_cast<uint16_t>(n));
  if (data != nullptr && n > 0) std::memcpy(answer.data() + frame::kDataOffset, data, n);
  answer.back() =
      byteSum8(answer.data() + frame::kCommandOffset, answer.size() - 1 - frame::kCommandOffset);
  return answer;
}

std::vector<uint8_t> areaVerifyAnswer(uint16_t device, uint8_t result, CommandSequence& sequence) {
  CommandPacket33 packet(kAreaVerifyAnswer, device, sequence);
  std::vector<uint8_t> answer(packet.bytes(), packet.bytes() + packet.size());
  answer[frame::kStatusOffset] = result;
  answer.back() =
      byteSum8(answer.data() + frame::kCommandOffset, answer.size() - 1 - frame::kCommandOffset);
  return answer;
}

}  // namespace tavok
