// BizHandler::loadSettings: the service settings, read at every start from
// the module-folder config.ini.
#include <vector>

#include "platform/Profile.h"
#include "service/services.h"
#include "utility/base/Config.h"

namespace tavok {

namespace {

struct IntSetting {
  const char* section;
  const char* key;
  int defaultValue;
  int BizHandler::*field;
};

struct TextSetting {
  const char* section;
  const char* key;
  std::string BizHandler::*field;
};

// In the order they are read.
const IntSetting kIntsBeforeDb[] = {
    {"common", "save-type", 1, &BizHandler::commonSaveType},
    {"common", "server-verify", 0, &BizHandler::commonServerVerify},
    {"common", "timezone-verify", 0, &BizHandler::commonTimezoneVerify},
    {"common", "antiback-verify", 0, &BizHandler::commonAntibackVerify},
    {"common", "manualin-allowout", 0, &BizHandler::commonManualinAllowout},
    {"common", "server-open", 0, &BizHandler::commonServerOpen},
    {"common", "open-for-fail", 0, &BizHandler::commonOpenForFail},
    {"common", "open-delay", 3000, &BizHandler::commonOpenDelay},
    {"common", "dev-version", 1, &BizHandler::commonDevVersion},
    {"common", "list-update-interval", 180, &BizHandler::commonListUpdateInterval},
    {"net", "port", 50000, &BizHandler::netPort},
    {"net", "thread-cnt", 1, &BizHandler::netThreadCnt},
};

const TextSetting kTextsBeforeLimits[] = {
    {"data", "format", &BizHandler::dataFormat},
    {"common", "key-in", &BizHandler::commonKeyIn},
    {"common", "key-out", &BizHandler::commonKeyOut},
};

const IntSetting kLimits[] = {
    {"common", "limit-in-time", 0, &BizHandler::commonLimitInTime},
    {"common", "limit-in-times", 0, &BizHandler::commonLimitInTimes},
    {"common", "limit-in-totaltimes", 0, &BizHandler::commonLimitInTotaltimes},
    {"common", "limit-out-time", 0, &BizHandler::commonLimitOutTime},
    {"common", "limit-out-times", 0, &BizHandler::commonLimitOutTimes},
    {"common", "limit-out-totaltimes", 0, &BizHandler::commonLimitOutTotaltimes},
    {"common", "limit-remain-times", 0, &BizHandler::commonLimitRemainTimes},
};

const TextSetting kDataTexts[] = {
    {"data", "xmlFormat", &BizHandler::dataXmlFormat},
    {"data", "datadir", &BizHandler::dataDatadir},
    {"data", "normal-wave", &BizHandler::dataNormalWave},
    {"data", "black-wave", &BizHandler::dataBlackWave},
    {"data", "unknown-wave", &BizHandler::dataUnknownWave},
    {"data", "badtime-wave", &BizHandler::dataBadtimeWave},
    {"data", "intimes-wave", &BizHandler::dataIntimesWave},
    {"data", "outtimes-wave", &BizHandler::dataOuttimesWave},
    {"data", "antiback-wave", &BizHandler::dataAntibackWave},
};

template <std::size_t N>
void readInts(BizHandler& handler, const IntSetting (&table)[N], const std::string& path) {
  for (const IntSetting& s : table)
    handler.*s.field = platform::profileReadInt(s.section, s.key, s.defaultValue, path);
}

template <std::size_t N>
void readTexts(BizHandler& handler, const TextSetting (&table)[N], const std::string& path) {
  std::vector<char> buffer(BizHandler::kTextLimit + 1);
  for (const TextSetting& s : table) {
    std::size_t n = platform::profileReadString(s.section, s.key, "", buffer.data(), buffer.size(), path);
    (handler.*s.field).assign(buffer.data(), n);
  }
}

}  // namespace

void BizHandler::loadSettings() {
  const std::string path = moduleConfigPath();
  readInts(*this, kIntsBeforeDb, path);
  dbThreadCnt = readProfileIntIndexed(appId(), "db", "thread-cnt", 1, path);
  readTexts(*this, kTextsBeforeLimits, path);
  readInts(*this, kLimits, path);
  readTexts(*this, kDataTexts, path);
  netAntibackServicePort = platform::profileReadInt("net", "antiback-service-port", 65534, path);
}

}  // namespace tavok
