#include "sdk/cards/ElevatorCardCommands.h"

#include <ctime>

#include "sdk/CallResultText.h"
#include "sdk/CommandFields.h"
#include "sdk/cards/ElevatorCardBlocks.h"
#include "sdk/cards/FloorBlocks.h"
#include "utility/config/Config.h"
#include "utility/devices/IcCardReader.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

namespace {

constexpr int kDefaultStartBlock = 32;
constexpr int kSuccessBeepMs = 300;
constexpr int kFailureBeepMs = 1000;
// Fields 0 to 11; the size check against this makes every index used in issueElevatorCard valid.
constexpr int kIssueFields = 12;
// An identity number does not go on an elevator card.
constexpr std::size_t kIdentityNumberLength = 18;

constexpr SettingKey<ElevatorCardSettings> kRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "card", "start-floor-block",
           kDefaultStartBlock, &ElevatorCardSettings::startFloorBlock),
};

// S, or nothing (logged) when the card's trailers or its manufacturer block
// would be overwritten.
bool usableStartBlock(const ElevatorCardSettings& card, int& startBlock) {
  startBlock = card.startFloorBlock;
  if (isUsableStartBlock(startBlock)) return true;
  writeLogLine(
      "elevator card refused: [card] start-floor-block %d would overwrite a sector "
      "trailer or lie outside blocks 1-127\n",
      startBlock);
  return false;
}

// Both arrays hold year, month, day, hour, minute, second, in the order localTimeNow returns them.
void setValidity(ElevatorCardHeader& header, const std::array<int, 6>& from,
                 const std::array<int, 6>& until) {
  packDate(header.validFromDate, from[0], from[1], from[2]);
  packTime(header.validFromTime, from[3], from[4], from[5]);
  packDate(header.validUntilDate, until[0], until[1], until[2]);
  packTime(header.validUntilTime, until[3], until[4], until[5]);
}

std::array<int, 6> localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so both are adjusted to calendar values.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Works on its own copy of the header. It is encoded twice: once to get the bytes to sum, then
// again with the sum in place. Only the low 16 bits of the seed count, so 0x12345678 seeds with
// 0x5678.
CardBlock sealedHeader(ElevatorCardHeader header, uint32_t seed) {
  header.checksum = 0;
  header.checksum = cardBlockChecksum(header.encode(), uint16_t(seed & 0xFFFF));
  return header.encode();
}

// Writes the card on the reader (the port already open, the lock held) and
// answers with its beep.
std::string writeCard(IcCardReader& reader, int startBlock, const CardBlock& header,
                      const FloorMap& floors) {
  std::string reason;
  // A negative result means failure, and reason then goes into the answer to the host.
  if (writeFloorBlocks(reader, startBlock, header, floors, reason) < 0) {
    reader.beep(kFailureBeepMs);
    return cardWriteFailure(reason);
  }
  reader.beep(kSuccessBeepMs);
  return resultText::kSuccess;
}

// The serial of the card on the reader; 0 after the failure beep.
uint32_t cardOnReader(IcCardReader& reader) {
  uint32_t serial = reader.cardSerial();
  if (serial == 0) reader.beep(kFailureBeepMs);
  return serial;
}

}  // namespace

std::span<const SettingKey<ElevatorCardSettings>> elevatorCardSettingKeys() { return kRows; }

ElevatorCardSettings loadElevatorCardSettings() {
  ElevatorCardSettings s;
  readSettings(elevatorCardSettingKeys(), s);
  return s;
}

std::string openIcReader(const CommandParams& params) {
  if (params.empty()) return resultText::kInvalidParameters;
  IcCardReader& reader = IcCardReader::instance();
  // Taken before load, so no other command can use the reader between loading, opening and the
  // beep.
  std::unique_lock<std::mutex> lock = reader.lock();
  if (!reader.load()) return resultText::kIcLibraryMissing;
  // Zero means the port opened; there is no beep on the failure paths here.
  if (reader.open(toInt(params[0])) != 0) return resultText::kOpenDeviceFailed;
  reader.beep(kSuccessBeepMs);
  return resultText::kSuccess;
}

std::string closeIcReader(const CommandParams&) {
  IcCardReader& reader = IcCardReader::instance();
  std::unique_lock<std::mutex> lock = reader.lock();
  // The port is closed while the library is still loaded, since closing needs it.
  reader.close();
  reader.unload();
  return resultText::kSuccess;
}

std::string issueElevatorCard(const CommandParams& params, const ElevatorCardSettings& card,
                              const CommandFieldSettings& fields) {
  if (params.size() < kIssueFields) return resultText::kInvalidParameters;
  const std::string& cardField = params[3];
  if (cardField.size() == kIdentityNumberLength || hasAlphaOrHigh(cardField))
    return resultText::kBadParameter;
  uint32_t cardNumber = parseCardNumberText(cardField, fields);
  ElevatorCardHeader header;
  header.option6 = uint8_t(toInt(params[6]));
  header.option7 = uint16_t(toInt(params[7]));
  header.option8 = uint8_t(toInt(params[8]));
  header.option9 = uint8_t(toInt(params[9]));
  header.flag = (toInt(params[10]) & 1) != 0;
  FloorMap floors = parseFloorMap(params[11]);
  setValidity(header, parseDateTimeFields(params[4]), parseDateTimeFields(params[5]));
  int startBlock = 0;
  if (!usableStartBlock(card, startBlock)) return resultText::kBadParameter;

  IcCardReader& reader = IcCardReader::instance();
  std::unique_lock<std::mutex> lock = reader.lock();
  if (reader.open(reader.port()) != 0) return resultText::kOpenDeviceFailed;
  uint32_t seed = cardNumber;
  if (seed == 0 && (seed = cardOnReader(reader)) == 0) return resultText::kFindCardFailed;
  return writeCard(reader, startBlock, sealedHeader(header, seed), floors);
}

std::string cancelElevatorCard(const CommandParams&, const ElevatorCardSettings& card) {
  ElevatorCardHeader header;
  std::array<int, 6> now = localTimeNow();
  setValidity(header, now, now);
  int startBlock = 0;
  if (!usableStartBlock(card, startBlock)) return resultText::kBadParameter;

  IcCardReader& reader = IcCardReader::instance();
  std::unique_lock<std::mutex> lock = reader.lock();
  if (reader.open(reader.port()) != 0) return resultText::kOpenDeviceFailed;
  uint32_t serial = cardOnReader(reader);
  if (serial == 0) return resultText::kFindCardFailed;
  CardBlock sealed = sealedHeader(header, serial);
  if (reader.open(reader.port()) != 0) return resultText::kOpenDeviceFailed;
  return writeCard(reader, startBlock, sealed, FloorMap{});
}

}  // namespace tavok
