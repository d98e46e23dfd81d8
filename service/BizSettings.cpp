// BizHandler::loadSettings: the service settings, read at every start from
// the module-folder config.ini.
#include "service/BizSettings.h"

#include "utility/config/ProcessSettings.h"

namespace tavok {

namespace {

using Settings = BizHandler::Settings;

// Rows placed here are read anew from the module folder's config.ini, so an edited value counts
// from the next start on.
constexpr SettingAt kModule{SettingMoment::EachStart, SettingFile::Module};
// Differs from kModule in the section lookup alone and serves one row, [db] thread-cnt; with
// kModule in that row the indexed section would no longer be looked at.
constexpr SettingAt kModuleDb{SettingMoment::EachStart, SettingFile::Module,
                              SettingSection::IndexedThenPlain};
// The section name "common" stands for another file here: a reduce-in line in the module folder's
// config.ini does not reach settings.commonReduceIn, because that row looks in the host program's
// file.
constexpr SettingAt kHost{SettingMoment::EachStart, SettingFile::Host};
// Every text row passes this one limit, taken from BizHandler so that the table cannot drift from
// the class.
constexpr std::size_t kText = BizHandler::kTextLimit;
// What peers can make the service hold; a value below 1 takes the default.
constexpr SettingBound kPeerBound = SettingBound::PositiveOrDefault;

// In the order they are read.
constexpr SettingKey<Settings> kRows[] = {
    intKey(kModule, "common", "save-type", 1, &Settings::commonSaveType),
    intKey(kModule, "common", "server-verify", 0, &Settings::commonServerVerify),
    intKey(kModule, "common", "timezone-verify", 0, &Settings::commonTimezoneVerify),
    intKey(kModule, "common", "antiback-verify", 0, &Settings::commonAntibackVerify),
    intKey(kModule, "common", "manualin-allowout", 0, &Settings::commonManualinAllowout),
    intKey(kModule, "common", "server-open", 0, &Settings::commonServerOpen),
    intKey(kModule, "common", "open-for-fail", 0, &Settings::commonOpenForFail),
    intKey(kModule, "common", "open-delay", 3000, &Settings::commonOpenDelay),
    intKey(kModule, "common", "dev-version", 1, &Settings::commonDevVersion),
    intKey(kModule, "common", "list-update-interval", 180, &Settings::commonListUpdateInterval),
    intKey(kModule, "net", "port", 50000, &Settings::netPort),
    intKey(kModule, "net", "thread-cnt", 1, &Settings::netThreadCnt),
    intKey(kModuleDb, "db", "thread-cnt", 1, &Settings::dbThreadCnt),
    textKey(kModule, "data", "format", kText, &Settings::dataFormat),
    textKey(kModule, "common", "key-in", kText, &Settings::commonKeyIn),
    textKey(kModule, "common", "key-out", kText, &Settings::commonKeyOut),
    intKey(kModule, "common", "limit-in-time", 0, &Settings::commonLimitInTime),
    intKey(kModule, "common", "limit-in-times", 0, &Settings::commonLimitInTimes),
    intKey(kModule, "common", "limit-in-totaltimes", 0, &Settings::commonLimitInTotaltimes),
    intKey(kModule, "common", "limit-out-time", 0, &Settings::commonLimitOutTime),
    intKey(kModule, "common", "limit-out-times", 0, &Settings::commonLimitOutTimes),
    intKey(kModule, "common", "limit-out-totaltimes", 0, &Settings::commonLimitOutTotaltimes),
    intKey(kModule, "common", "limit-remain-times", 0, &Settings::commonLimitRemainTimes),
    textKey(kModule, "data", "xmlFormat", kText, &Settings::dataXmlFormat),
    textKey(kModule, "data", "datadir", kText, &Settings::dataDatadir),
    textKey(kModule, "data", "normal-wave", kText, &Settings::dataNormalWave),
    textKey(kModule, "data", "black-wave", kText, &Settings::dataBlackWave),
    textKey(kModule, "data", "unknown-wave", kText, &Settings::dataUnknownWave),
    textKey(kModule, "data", "badtime-wave", kText, &Settings::dataBadtimeWave),
    textKey(kModule, "data", "intimes-wave", kText, &Settings::dataIntimesWave),
    textKey(kModule, "data", "outtimes-wave", kText, &Settings::dataOuttimesWave),
    textKey(kModule, "data", "antiback-wave", kText, &Settings::dataAntibackWave),
    intKey(kModule, "net", "antiback-service-port", 65534, &Settings::netAntibackServicePort),
    intKey(kModule, "net", "max-send-queue-bytes", 65536, &Settings::netMaxSendQueueBytes,
           kPeerBound),
    intKey(kModule, "net", "max-udp-peers", 10000, &Settings::netMaxUdpPeers, kPeerBound),
    intKey(kModule, "net", "max-queued-messages", 2000, &Settings::netMaxQueuedMessages,
           kPeerBound),
    // The area server's, from the host program's config.ini.
    intKey(kHost, "common", "enable-area-server", 0, &Settings::commonEnableAreaServer),
    intKey(kHost, "common", "reduce-in", 0, &Settings::commonReduceIn),
    intKey(kHost, "common", "reduce-out", 0, &Settings::commonReduceOut),
    intKey(kHost, "common", "area-write-back-ms", 1000, &Settings::commonAreaWriteBackMs),
};

}  // namespace

// The span points into kRows, which has static storage, so a caller may keep it. Its length comes
// from the array: a row added to the table is read by loadSettings with no change here.
std::span<const SettingKey<Settings>> serviceSettingKeys() { return kRows; }

// Fills settings in three steps, the table first. A later step that wrote a field the table also
// names would win, so a key belongs in one place only.
void BizHandler::loadSettings() {
  // Each row carries a pointer to the member it fills. Without a [net] port entry netPort becomes
  // 50000; max-udp-peers=0 is below 1, so kPeerBound turns it into 10000.
  readSettings(serviceSettingKeys(), settings, appId());
  // This and the next load follow the table, so whatever they take from its fields is this start's
  // value, not the previous one's.
  loadListAndCheckSettings();
  loadStorageSettings();
}

}  // namespace tavok
