#include "service/area/AreaServer.h"

#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "service/area/AreaAnswer.h"
#include "service/area/AreaCardFiles.h"
#include "service/services.h"
#include "utility/codec/ByteOrder.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/net/AddressHelpers.h"
#include "utility/text/TimeHelpers.h"
#include "utility/wire/CommandPacket.h"
#include "utility/wire/RightsEntry.h"

namespace tavok {

namespace {

constexpr char kBanner[] = "---------------------反潜回及余次服务----------------------\n";
constexpr char kDashes[] = "-----------------------------------------------------------\n\n";
constexpr char kRomFile[] = ".\\data\\rom.bin";

constexpr uint8_t kVerifyRequest = 0xC0;
// 33 bytes of frame around 16 data bytes, so the direction at data offset 13 is inside.
constexpr std::size_t kVerifyRequestSize = 49;
constexpr std::size_t kCodeEnd = frame::kCommandOffset + 1;
constexpr std::size_t kData = frame::kDataOffset;

// Data offsets of the verification request.
constexpr std::size_t kVerifyDevice = 0;
constexpr std::size_t kVerifyCard = 4;
constexpr std::size_t kVerifyDirection = 13;

constexpr int kEntry = 1;

// Leaves rom as it was when the file cannot be opened. A shorter file replaces only the leading
// bytes.
void readStoredRom(DeviceRom& rom) {
  std::FILE* file = platform::openFile(kRomFile, "rb");
  if (file == nullptr) return;
  std::fread(rom.data(), 1, rom.size(), file);
  std::fclose(file);
}

}  // namespace

// The second column is the least datagram length, enough for the data its handler reads: deleting
// a right takes two 4-byte card words, so 32 + 8 = 40 bytes. Handlers get no length and rely on
// this check in command().
const AreaServer::Command AreaServer::kCommands[] = {
    {2, kCodeEnd, "搜索设备\n", &AreaServer::search},
    {4, kData + kDeviceRomSize, "保存配置\n", &AreaServer::saveConfiguration},
    {40, kCodeEnd, "获取时间\n", &AreaServer::time},
    {18, kData + RightsEntry::kSize, "添加权限\n", &AreaServer::addRight},
    {20, kData + 8, nullptr, &AreaServer::deleteRight},  // logs the card itself
    {24, kCodeEnd, "清空权限\n", &AreaServer::clearRights},
};

AreaServer::Environment AreaServer::systemEnvironment() {
  Environment environment;
  environment.localAddresses = localIpList;
  environment.clock = nowBcd;
  environment.rightMode = [] {
    AreaServerSettings s;
    readSettings(areaServerSettingKeys(), s);
    return int32_t(s.rightMode);
  };
  return environment;
}

AreaServer::AreaServer(PassCounting counting, Environment environment,
                       std::chrono::milliseconds writeBackPace)
    : counting_(counting), environment_(std::move(environment)), rom_(defaultDeviceRom()) {
  if (writeBackPace.count() > 0)
    writeBack_ = std::make_unique<AreaWriteBack>(tables_, writeBackPace);
}

std::vector<uint8_t> AreaServer::handle(const uint8_t* datagram, std::size_t n) {
  std::vector<uint8_t> answer;
  if (n == kVerifyRequestSize && datagram[frame::kCommandOffset] == kVerifyRequest) {
    answer = verify(datagram);
  } else if (n < kCodeEnd) {
    writeLogLine("区域服务：数据报长度=%d，不足以读出命令字，丢弃\n", static_cast<int>(n));
  } else {
    answer = command(datagram, n);
  }
  if (!writeBack_) tables_.writeBack();
  return answer;
}

void AreaServer::stopWriteBack() {
  if (writeBack_) writeBack_->stop();
}

std::vector<uint8_t> AreaServer::verify(const uint8_t* datagram) {
  const uint8_t* data = datagram + kData;
  const CardNumber card = CardNumber::fromWire(data + kVerifyCard);
  const std::string key = areaCardKey(card.hi, card.lo);
  const int direction = data[kVerifyDirection];
  const AreaVerdict verdict = verifyAreaCard(tables_, key, direction, counting_);
  writeLogLine("%s", kBanner);
  writeLogLine("卡号%s %s %s,余次=%d\n", key.c_str(), direction == kEntry ? "进入" : "离开",
               verdict.result == kAreaPass ? "成功" : "失败", verdict.remaining);
  writeLogLine("%s", kDashes);
  return areaVerifyAnswer(be16(data + kVerifyDevice), verdict.result, *environment_.sequence);
}

std::vector<uint8_t> AreaServer::command(const uint8_t* datagram, std::size_t n) {
  const uint8_t code = datagram[frame::kCommandOffset];
  const Command* found = nullptr;
  for (const Command& c : kCommands)
    if (c.code == code) found = &c;
  // This must come before the handler call, which reads its data unchecked. An unknown code passes
  // on to be logged below and gets an empty answer.
  if (found != nullptr && n < found->minLength) {
    writeLogLine("区域服务：命令字=%d的数据报长度=%d，少于所需的%d字节，丢弃\n", code,
                 static_cast<int>(n), static_cast<int>(found->minLength));
    return {};
  }
  writeLogLine("%s", kBanner);
  if (debugOutput()) writeLogLine("接收到命令字=%d，长度=%d\n", code, static_cast<int>(n));
  std::vector<uint8_t> answer;
  if (found == nullptr) {
    writeLogLine("不支持的命令字%d(0x%02x)\n", code, code);
  } else {
    if (found->logLine != nullptr) writeLogLine("%s", found->logLine);
    answer = (this->*found->handler)(datagram);
  }
  writeLogLine("%s", kDashes);
  return answer;
}

std::vector<uint8_t> AreaServer::search(const uint8_t*) {
  // Read again at each search, so a configuration saved since the last one shows up here. Until
  // the file exists, rom_ keeps the defaults set by the constructor.
  if (platform::pathExists(kRomFile)) readStoredRom(rom_);
  const std::vector<std::string> addresses = environment_.localAddresses();
  return searchReply(rom_, addresses.empty() ? std::string() : addresses.front(),
                     environment_.rightMode());
}

std::vector<uint8_t> AreaServer::saveConfiguration(const uint8_t* datagram) {
  // The new block goes to the file only; rom_ takes it up at the next search.
  const DeviceRom block = storedDeviceRom(datagram + kData);
  if (std::FILE* file = platform::openFile(kRomFile, "wb")) {
    std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
  }
  return areaCommandAnswer(kAreaSaveAnswer, nullptr, 0);
}

std::vector<uint8_t> AreaServer::time(const uint8_t*) {
  uint8_t bcd[7];
  environment_.clock(bcd);
  return areaCommandAnswer(kAreaTimeAnswer, bcd, sizeof bcd);
}

std::vector<uint8_t> AreaServer::addRight(const uint8_t* datagram) {
  const RightsEntry entry = RightsEntry::fromBytes(datagram + kData);
  const std::string key = areaCardKey(entry.card.hi, entry.card.lo);
  tables_.setPosition(key, "0");
  tables_.setRemaining(key, u16ToText(entry.remaining));
  return areaCommandAnswer(kAreaAddAnswer, nullptr, 0);
}

std::vector<uint8_t> AreaServer::deleteRight(const uint8_t* datagram) {
  const CardNumber card = CardNumber::fromWire(datagram + kData);
  writeLogLine("删除权限high=%ld,low=%ld\n", static_cast<long>(card.hi),
               static_cast<long>(card.lo));
  const std::string key = areaCardKey(card.hi, card.lo);
  tables_.setPosition(key, "-1");
  tables_.setRemaining(key, "0");
  return areaCommandAnswer(kAreaDeleteAnswer, nullptr, 0);
}

std::vector<uint8_t> AreaServer::clearRights(const uint8_t*) {
  tables_.clear();
  return areaCommandAnswer(kAreaClearAnswer, nullptr, 0);
}

std::unique_ptr<AreaServer> areaServerFor(const BizHandler::Settings& settings) {
  const PassCounting counting{settings.commonReduceIn != 0, settings.commonReduceOut != 0};
  return std::make_unique<AreaServer>(counting, AreaServer::systemEnvironment(),
                                      std::chrono::milliseconds(settings.commonAreaWriteBackMs));
}

namespace {
constexpr SettingKey<AreaServerSettings> kAreaRows[] = {
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::Host}, "common", "right-mode", 2,
           &AreaServerSettings::rightMode),
};
}  // namespace

std::span<const SettingKey<AreaServerSettings>> areaServerSettingKeys() { return kAreaRows; }

}  // namespace tavok
