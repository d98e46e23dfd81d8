// BizHandler::loadSettings: the service settings, read at every start from
// the module-folder config.ini.
#include <vector>

#include "platform/Profile.h"
#include "service/services.h"
#include "utility/config/Config.h"

namespace tavok {

namespace {

using Settings = BizHandler::Settings;

struct IntSetting {
  const char* section;
  const char* key;
  int defaultValue;
  int Settings::*field;
};

struct TextSetting {
  const char* section;
  const char* key;
  std::string Settings::*field;
};

// In the order they are read.
const IntSetting kIntsBeforeDb[] = {
    {"common", "save-type", 1, &Settings::commonSaveType},
    {"common", "server-verify", 0, &Settings::commonServerVerify},
    {"common", "timezone-verify", 0, &Settings::commonTimezoneVerify},
    {"common", "antiback-verify", 0, &Settings::commonAntibackVerify},
    {"common", "manualin-allowout", 0, &Settings::commonManualinAllowout},
    {"common", "server-open", 0, &Settings::commonServerOpen},
    {"common", "open-for-fail", 0, &Settings::commonOpenForFail},
    {"common", "open-delay", 3000, &Settings::commonOpenDelay},
    {"common", "dev-version", 1, &Settings::commonDevVersion},
    {"common", "list-update-interval", 180, &Settings::commonListUpdateInterval},
    {"net", "port", 50000, &Settings::netPort},
    {"net", "thread-cnt", 1, &Settings::netThreadCnt},
};

const TextSetting kTextsBeforeLimits[] = {
    {"data", "format", &Settings::dataFormat},
    {"common", "key-in", &Settings::commonKeyIn},
    {"common", "key-out", &Settings::commonKeyOut},
};

const IntSetting kLimits[] = {
    {"common", "limit-in-time", 0, &Settings::commonLimitInTime},
    {"common", "limit-in-times", 0, &Settings::commonLimitInTimes},
    {"common", "limit-in-totaltimes", 0, &Settings::commonLimitInTotaltimes},
    {"common", "limit-out-time", 0, &Settings::commonLimitOutTime},
    {"common", "limit-out-times", 0, &Settings::commonLimitOutTimes},
    {"common", "limit-out-totaltimes", 0, &Settings::commonLimitOutTotaltimes},
    {"common", "limit-remain-times", 0, &Settings::commonLimitRemainTimes},
};

const TextSetting kDataTexts[] = {
    {"data", "xmlFormat", &Settings::dataXmlFormat},
    {"data", "datadir", &Settings::dataDatadir},
    {"data", "normal-wave", &Settings::dataNormalWave},
    {"data", "black-wave", &Settings::dataBlackWave},
    {"data", "unknown-wave", &Settings::dataUnknownWave},
    {"data", "badtime-wave", &Settings::dataBadtimeWave},
    {"data", "intimes-wave", &Settings::dataIntimesWave},
    {"data", "outtimes-wave", &Settings::dataOuttimesWave},
    {"data", "antiback-wave", &Settings::dataAntibackWave},
};

// The area server's, from the host program's config.ini.
const IntSetting kAreaServerInts[] = {
    {"common", "enable-area-server", 0, &Settings::commonEnableAreaServer},
    {"common", "reduce-in", 0, &Settings::commonReduceIn},
    {"common", "reduce-out", 0, &Settings::commonReduceOut},
    {"common", "area-write-back-ms", 1000, &Settings::commonAreaWriteBackMs},
};

// What peers can make the service hold; a value below 1 takes the default.
const IntSetting kPeerBounds[] = {
    {"net", "max-send-queue-bytes", 65536, &Settings::netMaxSendQueueBytes},
    {"net", "max-udp-peers", 10000, &Settings::netMaxUdpPeers},
    {"net", "max-queued-messages", 2000, &Settings::netMaxQueuedMessages},
};

template <std::size_t N>
void readInts(Settings& settings, const IntSetting (&table)[N], const std::string& path) {
  for (const IntSetting& s : table)
    settings.*s.field = platform::profileReadInt(s.section, s.key, s.defaultValue, path);
}

template <std::size_t N>
void readTexts(Settings& settings, const TextSetting (&table)[N], const std::string& path) {
  std::vector<char> buffer(BizHandler::kTextLimit + 1);
  for (const TextSetting& s : table) {
    std::size_t n =
        platform::profileReadString(s.section, s.key, "", buffer.data(), buffer.size(), path);
    (settings.*s.field).assign(buffer.data(), n);
  }
}

}  // namespace

void BizHandler::loadSettings() {
  const std::string path = moduleConfigPath();
  readInts(settings, kIntsBeforeDb, path);
  settings.dbThreadCnt = readProfileIntIndexed(appId(), "db", "thread-cnt", 1, path);
  readTexts(settings, kTextsBeforeLimits, path);
  readInts(settings, kLimits, path);
  readTexts(settings, kDataTexts, path);
  settings.netAntibackServicePort =
      platform::profileReadInt("net", "antiback-service-port", 65534, path);
  for (const IntSetting& s : kPeerBounds) {
    const int value = platform::profileReadInt(s.section, s.key, s.defaultValue, path);
    settings.*s.field = value > 0 ? value : s.defaultValue;
  }
  for (const IntSetting& s : kAreaServerInts)
    settings.*s.field = iniReadInt(s.section, s.key, s.defaultValue, ".\\config.ini");
  loadListAndCheckSettings();
  loadStorageSettings();
}

}  // namespace tavok
