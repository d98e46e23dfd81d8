#include "sdk/admin/AdminFrames.h"

#include <cstdlib>
#include <cstring>

#include "sdk/CommandFields.h"
#include "utility/codec/ByteOrder.h"
#include "utility/text/TimeHelpers.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

// atoi reads leading digits and ignores the rest: "12ab" gives 12, and text without a number gives
// 0.
int number(const CommandParams& p, std::size_t i) {
  return i < p.size() ? std::atoi(p[i].c_str()) : 0;
}
// Keeps the low 8 bits, without a range check: 300 becomes 44 and -1 becomes 255.
uint8_t byteField(const CommandParams& p, std::size_t i) { return uint8_t(number(p, i)); }
uint16_t deviceOf(const CommandParams& p) { return uint16_t(number(p, 0)); }

// strncpy into a zero-filled area: at most `limit` bytes, no NUL when the
// text fills it.
template <class Packet>
void putText(Packet& packet, std::size_t at, const std::string& text, std::size_t limit) {
  packet.setData(at, text.data(), std::min(text.size(), limit));
}

template <class Packet>
AdminFrame finish(Packet& packet) {
  packet.checksum();
  const uint8_t* b = packet.bytes();
  return AdminFrame{std::vector<uint8_t>(b, b + packet.size()), le16(b + frame::kSequenceOffset)};
}

AdminFrame emptyFrame(uint8_t command, const CommandParams& p) {
  CommandPacket33 packet(command, deviceOf(p));
  return finish(packet);
}

template <class Packet>
AdminFrame cardFrame(uint8_t command, const CommandParams& p, const CommandFieldSettings& fields,
                     std::size_t at) {
  Packet packet(command, deviceOf(p));
  cardFromField(p[2], fields).toWire(packet.data() + at);
  return finish(packet);
}

}  // namespace

RightsEntry rightsEntryFromFields(const CommandParams& p, const CommandFieldSettings& fields) {
  auto field = [&](std::size_t i) { return i < p.size() ? p[i] : std::string(); };
  RightsEntry entry;
  std::array<int, 6> from = parseDateTimeFields(field(4));
  std::array<int, 6> until = parseDateTimeFields(field(5));
  packDate(entry.fromDate, from[0], from[1], from[2]);
  packTime(entry.fromTime, from[3], from[4], from[5]);
  packDate(entry.untilDate, until[0], until[1], until[2]);
  packTime(entry.untilTime, until[3], until[4], until[5]);
  entry.timeZone = byteField(p, 8);
  entry.reader = byteField(p, 6);
  entry.remaining = uint16_t(number(p, 7));
  entry.flags = uint32_t(number(p, 9)) << RightsEntry::kTypeShift;
  if (number(p, 11) & 1) entry.flags |= RightsEntry::kAntiPassback;
  bool halves = false;
  entry.card = cardFromField(field(3), fields, &halves);
  if (halves) entry.flags |= RightsEntry::kHalves;
  entry.card = entry.card.scrambled(decimalWord(field(10)));
  return entry;
}

AdminFrame buildSetRight(const CommandParams& p, const CommandFieldSettings& fields) {
  CommandPacket57 packet(0x12, deviceOf(p));
  rightsEntryFromFields(p, fields).toBytes(packet.data());
  return finish(packet);
}

AdminFrame buildDeleteRight(const CommandParams& p, const CommandFieldSettings& fields) {
  return cardFrame<CommandPacket41>(0x14, p, fields, 0);
}
AdminFrame buildClearRights(const CommandParams& p, const CommandFieldSettings&) {
  return emptyFrame(0x18, p);
}

AdminFrame buildRemoteOpenDoor(const CommandParams& p, const CommandFieldSettings&) {
  CommandPacket36 packet(0x10, deviceOf(p));
  uint16_t units = uint16_t(number(p, 3) / 10);
  packet.data()[0] = byteField(p, 2);
  putBe16(packet.data() + 1, units);
  return finish(packet);
}

AdminFrame buildGetDeviceTime(const CommandParams& p, const CommandFieldSettings&) {
  return emptyFrame(0x28, p);
}

AdminFrame buildSetDeviceTime(const CommandParams& p, const CommandFieldSettings&) {
  return buildSetDeviceTime(p, nowBcd);
}

AdminFrame buildSetDeviceTime(const CommandParams& p, BcdClock clock) {
  CommandPacket40 packet(0x26, deviceOf(p));
  (clock != nullptr ? clock : nowBcd)(packet.data());
  return finish(packet);
}

AdminFrame buildQueryRight(const CommandParams& p, const CommandFieldSettings& fields) {
  CommandPacket49 packet(0x34, deviceOf(p));
  putLe32(packet.data(), 1);
  putLe32(packet.data() + 4, 0xFFFFFFFFu);
  cardFromField(p[2], fields).toWire(packet.data() + 8);
  return finish(packet);
}

AdminFrame buildCheckRight(const CommandParams& p, const CommandFieldSettings& fields) {
  return cardFrame<CommandPacket41>(0x16, p, fields, 0);
}
AdminFrame buildClearDeviceLogs(const CommandParams& p, const CommandFieldSettings&) {
  return emptyFrame(0x40, p);
}

AdminFrame buildCommand52(const CommandParams& p, const CommandFieldSettings&) {
  CommandPacket36 packet(0x52, deviceOf(p));
  packet.data()[0] = byteField(p, 3);
  packet.data()[1] = byteField(p, 2);
  packet.data()[2] = byteField(p, 4);
  return finish(packet);
}

AdminFrame buildRestartDevice(const CommandParams& p, const CommandFieldSettings&) {
  return emptyFrame(0x42, p);
}

AdminFrame buildScreenText(const CommandParams& p, const CommandFieldSettings&) {
  CommandPacket537 packet(0x86, deviceOf(p));
  for (std::size_t i = 0; i < 4; ++i) packet.data()[i] = byteField(p, 2 + i);
  putText(packet, 4, p[6], 500);
  return finish(packet);
}

AdminFrame buildLedText(const CommandParams& p, const CommandFieldSettings&) {
  CommandPacket537 packet(0x88, deviceOf(p));
  packet.data()[0] = byteField(p, 2);
  packet.data()[1] = byteField(p, 4);
  putText(packet, 4, p[3], 500);
  return finish(packet);
}

AdminFrame buildTtsText(const CommandParams& p, const CommandFieldSettings&) {
  CommandPacket141 packet(0x92, deviceOf(p));
  putLe32(packet.data() + 4, uint32_t(number(p, 2)));
  putText(packet, 8, p[3], 100);
  return finish(packet);
}

AdminFrame buildTextCommand(const CommandParams& p, const CommandFieldSettings&) {
  CommandPacket553 packet(0x94, deviceOf(p));
  putText(packet, 8, p[2], 500);
  return finish(packet);
}

}  // namespace tavok
