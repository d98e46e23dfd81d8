#include "service/rights/RightsPacket.h"

#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr uint8_t kMark = 0xDD;

}  // namespace

uint8_t rightsOperation(const std::string& sequenceField) {
  const int32_t value = toInt(sequenceField);
  // The range is checked before the cast to a byte: 258 would otherwise narrow to 2 and pass as
  // valid.
  return value >= 1 && value <= 4 ? static_cast<uint8_t>(value) : 1;
}

std::vector<uint8_t> rightsPacketBytes(const std::vector<RightsRecord>& records) {
  const std::size_t n = records.size();
  std::vector<uint8_t> packet(kRightsPacketHeader + kRightsRecordSize * n, 0);
  packet[16] = kMark;
  packet[17] = kMark;
  packet[18] = static_cast<uint8_t>(kRightsRecordSize);
  // The count must fit this byte and the one in each record; a full packet of 30 is 20 + 28 * 30 =
  // 860 bytes.
  packet[19] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t* record = packet.data() + kRightsPacketHeader + kRightsRecordSize * i;
    record[0] = kMark;
    record[1] = records[i].operation;
    record[2] = static_cast<uint8_t>(n);
    record[3] = static_cast<uint8_t>(i);
    records[i].entry.toBytes(record + 4);
  }
  return packet;
}

}  // namespace tavok
