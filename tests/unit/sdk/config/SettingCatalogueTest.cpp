// Every settings catalogue against the keys of the shipped configuration
// and against the defaults the code had before the catalogues: a changed
// default, room, file or moment fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/CommandFields.h"
#include "sdk/ServiceControl.h"
#include "sdk/admin/AdminChannel.h"
#include "sdk/cards/ElevatorCardCommands.h"
#include "service/BizSettings.h"
#include "service/DoorServiceCaller.h"
#include "service/PackageSequence.h"
#include "service/area/AreaServer.h"
#include "service/lists/ListDownload.h"
#include "service/lists/OneTimeWhiteList.h"
#include "service/localreader/LocalReaderThread.h"
#include "service/maintenance/MaintainThread.h"
#include "service/maintenance/PackageReplay.h"
#include "service/messages/ProcessorSettings.h"
#include "service/receive/ClientAcceptor.h"
#include "service/receive/ModeSwitch.h"
#include "service/receive/ReceiveStep.h"
#include "service/recordserver/RecordServerSettings.h"
#include "service/rights/SyncRightManager.h"
#include "service/storage/CreateDbTables.h"
#include "service/storage/StorageSettings.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/DatabaseChecks.h"
#include "service/verify/OnlineCheck.h"
#include "service/verify/VerifySettings.h"
#include "service/verify/WhiteListCheck.h"
#include "utility/config/ProcessSettings.h"
#include "utility/db/ConnectionPool.h"
#include "utility/db/db.h"
#include "utility/devices/CCardReader_SDT.h"
#include "utility/devices/IcCardReader.h"
#include "utility/devices/ReadLocalIdCard.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/devices/SpeechOutput.h"
#include "utility/parsing/IdCardParser.h"
#include "utility/parsing/IdPhotoDecoder.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/parsing/PacketDumps.h"

using namespace tavok;

namespace {

// One row as text: catalogue, moment, file, section form, section, key,
// default, room, scrambled companion, bound.
struct Row {
  std::string catalogue, moment, file, form, section, key, defaultValue;
  std::size_t room = 0;
  std::string scrambled = "";
  std::string bound = "";
  auto tie() const {
    return std::tie(catalogue, moment, file, form, section, key, defaultValue, room, scrambled,
                    bound);
  }
  bool operator<(const Row& o) const { return tie() < o.tie(); }
  bool operator==(const Row& o) const { return tie() == o.tie(); }
};

std::string text(const Row& r) {
  return r.catalogue + " " + r.moment + " " + r.file + " " + r.form + " [" + r.section + "] " +
         r.key + "=" + r.defaultValue + " room " + std::to_string(r.room) +
         (r.scrambled.empty() ? "" : " scrambled " + r.scrambled) +
         (r.bound.empty() ? "" : " " + r.bound);
}

const char* momentName(SettingMoment m) {
  switch (m) {
    case SettingMoment::EachStart:
      return "start";
    case SettingMoment::Once:
      return "once";
    case SettingMoment::EachCall:
      return "call";
  }
  return "?";
}

const char* fileName(SettingFile f) {
  switch (f) {
    case SettingFile::Module:
      return "module";
    case SettingFile::Host:
      return "host";
    case SettingFile::CurrentFolder:
      return "current";
    case SettingFile::HostStatic:
      return "static";
  }
  return "?";
}

const char* formName(SettingSection s) {
  switch (s) {
    case SettingSection::Plain:
      return "plain";
    case SettingSection::IndexedThenPlain:
      return "indexed";
    case SettingSection::IndexedOnly:
      return "indexed-only";
  }
  return "?";
}

Row rowOf(const std::string& catalogue, const SettingPlace& p) {
  Row r;
  r.catalogue = catalogue;
  r.moment = momentName(p.at.moment);
  r.file = fileName(p.at.file);
  r.form = formName(p.at.form);
  r.section = p.section;
  r.key = p.key;
  r.defaultValue = p.isText ? p.textDefault : std::to_string(p.intDefault);
  r.room = p.room;
  r.scrambled = p.scrambledKey ? p.scrambledKey : "";
  r.bound = p.bound == SettingBound::PositiveOrDefault ? "positive" : "";
  return r;
}

template <class T>
void add(std::vector<Row>& rows, const char* name, std::span<const SettingKey<T>> catalogue) {
  for (const SettingKey<T>& key : catalogue) rows.push_back(rowOf(name, key.place));
}

// Every catalogue of the library.
std::vector<Row> catalogueRows() {
  std::vector<Row> rows;
  add(rows, "service", serviceSettingKeys());
  add(rows, "service-object", serviceObjectSettingKeys());
  add(rows, "verify", verifySettingKeys());
  add(rows, "list-download", listDownloadSettingKeys());
  add(rows, "storage", storageSettingKeys());
  add(rows, "load-time", loadTimeSettingKeys());
  add(rows, "start-time", startTimeSettingKeys());
  add(rows, "mode-switch", modeSwitchSettingKeys());
  add(rows, "receive", receiveSettingKeys());
  add(rows, "dispatch", dispatchSettingKeys());
  add(rows, "processor", processorSettingKeys());
  add(rows, "record-server", recordServerSettingKeys());
  add(rows, "record-server-timeout", recordServerTimeoutSettingKeys());
  add(rows, "packet-dumps", packetDumpSettingKeys());
  add(rows, "msg-record", recordSettingKeys());
  add(rows, "id-parser", idParserSettingKeys());
  add(rows, "photo-decoder", photoDecoderSettingKeys());
  add(rows, "photo", photoFileSettingKeys());
  add(rows, "id-reader-reset", idReaderResetSettingKeys());
  add(rows, "id-reader", idReaderSettingKeys());
  add(rows, "elevator-card", elevatorCardSettingKeys());
  add(rows, "command-fields", commandFieldSettingKeys());
  add(rows, "connection-pool", connectionPoolSettingKeys());
  add(rows, "create-tables", createTablesSettingKeys());
  add(rows, "ic-card", icCardSettingKeys());
  add(rows, "ic-card-mode", icCardModeSettingKeys());
  add(rows, "maintenance", maintenanceSettingKeys());
  add(rows, "processor-file", processorFileSettingKeys());
  add(rows, "online-signed", onlineSignedSettingKeys());
  add(rows, "one-time-list", oneTimeListSettingKeys());
  add(rows, "speech", speechSettingKeys());
  add(rows, "area-server", areaServerSettingKeys());
  add(rows, "sync-rights", syncRightSettingKeys());
  add(rows, "client-acceptor", clientAcceptorSettingKeys());
  add(rows, "package-replay", packageReplaySettingKeys());
  add(rows, "online-answer", onlineAnswerSettingKeys());
  add(rows, "door-service", doorServiceSettingKeys());
  add(rows, "package-sequence", packageSequenceSettingKeys());
  add(rows, "app1", app1SettingKeys());
  add(rows, "admin-channel", adminChannelSettingKeys());
  add(rows, "service-control", serviceControlSettingKeys());
  add(rows, "sound", soundSettingKeys());
  add(rows, "local-id-card", localIdCardSettingKeys());
  add(rows, "local-reader", localReaderSettingKeys());
  add(rows, "chain", chainSettingKeys());
  return rows;
}

// Written down from the readers before they became catalogues.
const std::vector<Row>& golden() {
  static const std::vector<Row> rows = {
      // BizHandler::loadSettings
      {"service", "start", "module", "plain", "common", "save-type", "1"},
      {"service", "start", "module", "plain", "common", "server-verify", "0"},
      {"service", "start", "module", "plain", "common", "timezone-verify", "0"},
      {"service", "start", "module", "plain", "common", "antiback-verify", "0"},
      {"service", "start", "module", "plain", "common", "manualin-allowout", "0"},
      {"service", "start", "module", "plain", "common", "server-open", "0"},
      {"service", "start", "module", "plain", "common", "open-for-fail", "0"},
      {"service", "start", "module", "plain", "common", "open-delay", "3000"},
      {"service", "start", "module", "plain", "common", "dev-version", "1"},
      {"service", "start", "module", "plain", "common", "list-update-interval", "180"},
      {"service", "start", "module", "plain", "net", "port", "50000"},
      {"service", "start", "module", "plain", "net", "thread-cnt", "1"},
      {"service", "start", "module", "indexed", "db", "thread-cnt", "1"},
      {"service", "start", "module", "plain", "data", "format", "", 10239},
      {"service", "start", "module", "plain", "common", "key-in", "", 10239},
      {"service", "start", "module", "plain", "common", "key-out", "", 10239},
      {"service", "start", "module", "plain", "common", "limit-in-time", "0"},
      {"service", "start", "module", "plain", "common", "limit-in-times", "0"},
      {"service", "start", "module", "plain", "common", "limit-in-totaltimes", "0"},
      {"service", "start", "module", "plain", "common", "limit-out-time", "0"},
      {"service", "start", "module", "plain", "common", "limit-out-times", "0"},
      {"service", "start", "module", "plain", "common", "limit-out-totaltimes", "0"},
      {"service", "start", "module", "plain", "common", "limit-remain-times", "0"},
      {"service", "start", "module", "plain", "data", "xmlFormat", "", 10239},
      {"service", "start", "module", "plain", "data", "datadir", "", 10239},
      {"service", "start", "module", "plain", "data", "normal-wave", "", 10239},
      {"service", "start", "module", "plain", "data", "black-wave", "", 10239},
      {"service", "start", "module", "plain", "data", "unknown-wave", "", 10239},
      {"service", "start", "module", "plain", "data", "badtime-wave", "", 10239},
      {"service", "start", "module", "plain", "data", "intimes-wave", "", 10239},
      {"service", "start", "module", "plain", "data", "outtimes-wave", "", 10239},
      {"service", "start", "module", "plain", "data", "antiback-wave", "", 10239},
      {"service", "start", "module", "plain", "net", "antiback-service-port", "65534"},
      {"service", "start", "module", "plain", "net", "max-send-queue-bytes", "65536", 0, "",
       "positive"},
      {"service", "start", "module", "plain", "net", "max-udp-peers", "10000", 0, "", "positive"},
      {"service", "start", "module", "plain", "net", "max-queued-messages", "2000", 0, "",
       "positive"},
      {"service", "start", "host", "plain", "common", "enable-area-server", "0"},
      {"service", "start", "host", "plain", "common", "reduce-in", "0"},
      {"service", "start", "host", "plain", "common", "reduce-out", "0"},
      {"service", "start", "host", "plain", "common", "area-write-back-ms", "1000"},
      // BizHandler::loadListAndCheckSettings
      {"verify", "start", "module", "plain", "common", "not-allow-repeat-time", "0"},
      {"verify", "start", "module", "plain", "common", "allow-all-id", "0"},
      {"verify", "start", "module", "plain", "common", "allow-all-ic", "0"},
      {"verify", "start", "module", "plain", "common", "allow-eff-time", "0"},
      {"verify", "start", "module", "plain", "common", "white-url", "", 10239},
      {"verify", "start", "module", "plain", "common", "black-url", "", 10239},
      {"verify", "start", "module", "plain", "common", "online-url", "", 1023},
      {"verify", "start", "module", "plain", "common", "online-success-flag", "", 1023},
      {"verify", "start", "module", "indexed", "db", "enable-white", "1"},
      {"verify", "start", "module", "indexed", "db", "enable-white2", "1"},
      {"verify", "start", "module", "indexed", "db", "enable-black", "1"},
      {"verify", "start", "module", "indexed", "db", "sqlwhite", "", 10238},
      {"verify", "start", "module", "indexed", "db", "sqlwhite2", "", 10238},
      {"verify", "start", "module", "indexed", "db", "sqlblack", "", 10238},
      {"verify", "start", "module", "indexed", "db", "checktotaltimes", "", 10238},
      {"verify", "start", "module", "indexed", "db", "checkremaintimes", "", 10238},
      {"verify", "start", "module", "indexed", "db", "checktimes", "", 10238},
      {"verify", "start", "module", "indexed", "db", "manual-in-auto-out", "", 10238},
      {"verify", "start", "module", "indexed", "db", "whitedb", "", 10238, "whitedb-crypt"},
      {"verify", "start", "module", "indexed", "db", "whitedb2", "", 10238, "whitedb-crypt2"},
      {"verify", "start", "module", "indexed", "db", "blackdb", "", 10238, "blackdb-crypt"},
      {"verify", "start", "host", "plain", "common", "fill-nbr2memo", "1"},
      {"verify", "start", "host", "plain", "common", "online-mode", "0"},
      {"verify", "start", "host", "plain", "common", "online-timeouts", "5000"},
      {"verify", "start", "host", "plain", "app5", "enabled", "0"},
      {"verify", "start", "host", "plain", "common", "white-prefix", "", 1023},
      {"verify", "start", "host", "plain", "common", "black-prefix", "", 1023},
      // readListDownloadBounds
      {"list-download", "start", "module", "plain", "common", "list-download-timeout", "300", 0, "",
       "positive"},
      {"list-download", "start", "module", "plain", "common", "list-download-max-mb", "512", 0, "",
       "positive"},
      // BizHandler::loadStorageSettings
      {"storage", "start", "module", "indexed", "db", "buffer-size", "20"},
      {"storage", "start", "module", "indexed", "db", "not-save-repeat-time", "0"},
      {"storage", "start", "module", "indexed", "db", "isStrTime", "1"},
      {"storage", "start", "module", "indexed", "db", "keep-in-memory", "10000"},
      {"storage", "start", "module", "indexed", "db", "journal", "1"},
      {"storage", "start", "module", "indexed", "db", "journal-sync", "0"},
      {"storage", "start", "module", "plain", "data", "parse-image", "1"},
      {"storage", "start", "module", "plain", "data", "convert-image", "1"},
      {"storage", "start", "module", "indexed", "db", "sqlstr", "", 10239},
      {"storage", "start", "module", "plain", "common", "save-rec-url", "", 1023},
      // loadTimeSettings and readStartTimeSettings
      {"load-time", "once", "host", "plain", "options", "tavok-debug-enabled", "0"},
      {"load-time", "once", "host", "plain", "options", "force-callback-return0", "1"},
      {"load-time", "once", "host", "plain", "net", "common-dev-admin-port", "65534"},
      {"load-time", "once", "host", "plain", "options", "log-file-max-size", "15360"},
      {"start-time", "start", "module", "plain", "app", "appid", "0"},
      {"start-time", "start", "module", "indexed-only", "app", "db", "0"},
      // The read-once loaders
      {"mode-switch", "once", "module", "plain", "common", "mode-switch-begin1", "0"},
      {"mode-switch", "once", "module", "plain", "common", "mode-switch-end1", "86400"},
      {"mode-switch", "once", "module", "plain", "common", "mode-switch-begin2", "0"},
      {"mode-switch", "once", "module", "plain", "common", "mode-switch-end2", "86400"},
      {"mode-switch", "once", "module", "plain", "common", "mode-switch1", "-1"},
      {"mode-switch", "once", "module", "plain", "common", "mode-switch2", "-1"},
      {"mode-switch", "once", "module", "plain", "common", "mode-switch3", "-1"},
      {"receive", "once", "host", "plain", "net", "empty-msg-as-null-msg", "1"},
      {"receive", "once", "host", "plain", "net", "recv-null-max-times", "30"},
      {"receive", "once", "host", "plain", "net", "max-cache-package-count", "100"},
      {"dispatch", "once", "module", "plain", "net", "save-package", "0"},
      {"dispatch", "once", "module", "plain", "net", "thread-cnt", "3"},
      {"processor", "once", "host", "plain", "common", "enable-allocId", "0"},
      {"processor", "once", "module", "plain", "net", "save-bad-package", "1"},
      {"record-server", "call", "host", "plain", "updown", "enabled", "0"},
      {"record-server", "call", "host", "plain", "updown", "ip", "", 1023},
      {"record-server", "call", "host", "plain", "updown", "port", "3000"},
      {"record-server", "call", "host", "plain", "updown", "timeouts", "10"},
      {"record-server", "call", "host", "plain", "updown", "index", "0"},
      {"record-server", "call", "host", "plain", "updown", "per-count", "100"},
      {"record-server", "call", "current", "plain", "updown", "last-upload-log", "", 1023},
      {"record-server", "call", "current", "plain", "db", "upload-per-count", "20"},
      {"record-server", "call", "current", "plain", "db", "loadstr", "", 10239},
      {"record-server-timeout", "once", "host", "plain", "updown", "timeouts", "10"},
      {"packet-dumps", "once", "module", "plain", "net", "package-dump-max-files", "1000"},
      {"msg-record", "once", "host", "plain", "common", "birthday-as-org", "0"},
      {"msg-record", "once", "module", "plain", "common", "special-id", "0"},
      {"msg-record", "once", "module", "plain", "k5", "is-multi-block-id", "1"},
      {"id-parser", "once", "host", "plain", "global", "2nd-parse-ver", "1"},
      {"id-parser", "once", "module", "plain", "net", "save-bad-package", "1"},
      {"id-parser", "once", "module", "plain", "data", "output-debug-txt-file", "0"},
      {"photo-decoder", "once", "module", "plain", "data", "parse-image", "1"},
      {"photo-decoder", "once", "static", "plain", "k5", "bad-image-repeat-cnt", "10"},
      {"photo", "once", "current", "plain", "data", "parse-image", "1"},
      {"photo", "once", "current", "plain", "data", "convert-image", "1"},
      {"id-reader-reset", "once", "module", "plain", "common", "reset", "-1"},
      {"id-reader", "call", "module", "plain", "port", "fix", "-1"},
      {"id-reader", "call", "module", "plain", "port", "start", "-1"},
      {"id-reader", "call", "module", "plain", "port", "combaud", "0"},
      {"id-reader", "call", "module", "plain", "port", "id-library", "libsdtapi.so", 1023},
      {"id-reader", "call", "module", "plain", "port", "wlt-library", "libWltRS.so", 1023},
      {"id-reader", "call", "module", "plain", "common", "openinif", "0"},
      {"id-reader", "call", "module", "plain", "common", "check-dev-id", "1"},
      {"elevator-card", "once", "host", "plain", "card", "start-floor-block", "32"},
      {"command-fields", "once", "host", "plain", "options", "force-3byte-card", "0"},
      // The databases and the card reader
      {"connection-pool", "start", "module", "indexed", "db", "dbstr", "", 10239, "dbstr-crypt"},
      {"connection-pool", "start", "module", "indexed", "db", "login-timeout", "5"},
      {"connection-pool", "start", "module", "indexed", "db", "pool-size", "3"},
      {"create-tables", "start", "module", "indexed", "db", "create-sqlserver-sql", "", 10239},
      {"create-tables", "start", "module", "indexed", "db", "login-timeout", "5"},
      {"create-tables", "start", "module", "indexed", "db", "enable-white", "0"},
      {"create-tables", "start", "module", "indexed", "db", "whitedb", "", 10239},
      {"create-tables", "start", "module", "indexed", "db", "enable-black", "0"},
      {"create-tables", "start", "module", "indexed", "db", "blackdb", "", 10239},
      {"create-tables", "start", "module", "indexed", "db", "dbstr", "", 10239},
      {"ic-card", "call", "host", "plain", "card", "ic-library", "libMasterRD.so", 1023},
      {"ic-card", "call", "host", "plain", "card", "sector-key-crypt", "", 1023},
      {"ic-card", "call", "host", "plain", "card", "sector-key", "", 1023},
      {"ic-card-mode", "call", "current", "plain", "730K", "mode", "96"},
      // The maintenance cycle and the service object
      {"maintenance", "call", "host", "plain", "updown", "enabled", "0"},
      {"maintenance", "call", "host", "plain", "updown", "pages-per-cycle", "20"},
      {"maintenance", "call", "host", "plain", "net", "socket-maintain-interval", "60"},
      {"maintenance", "call", "host", "plain", "net", "socket-maintain-timeout", "300"},
      {"maintenance", "call", "host", "plain", "net", "socket-maintain-log-entries", "1000"},
      {"service-object", "once", "host", "plain", "net", "dev-admin-port", "65534"},
      // Readers of their own moment
      {"processor-file", "call", "module", "plain", "common", "save-asyn-rec", "2"},
      {"processor-file", "once", "host", "plain", "common", "allocId-resp-cmd",
       "setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0", 1023},
      {"online-signed", "once", "host", "plain", "app5", "jgdm", "", 1023},
      {"online-signed", "once", "host", "plain", "app5", "zjlx", "201", 1023},
      {"online-signed", "once", "host", "plain", "app5", "online-url", "", 1023},
      {"online-signed", "once", "host", "plain", "app5", "key", "", 1023},
      {"one-time-list", "start", "module", "plain", "app2", "code", "", 1023},
      {"one-time-list", "start", "module", "plain", "app2", "white-url", "", 1023},
      {"one-time-list", "start", "host", "plain", "app2", "globalids", "", 10239},
      {"speech", "once", "module", "plain", "tts", "enabled", "1"},
      {"speech", "once", "module", "plain", "tts", "voice-volume", "100"},
      {"speech", "once", "module", "plain", "tts", "sync-param", "1"},
      // Single keys read where they are used
      {"area-server", "call", "host", "plain", "common", "right-mode", "2"},
      {"sync-rights", "once", "host", "plain", "options", "force-3byte-card", "0"},
      {"sync-rights", "once", "host", "plain", "options", "code", "0"},
      {"client-acceptor", "once", "host", "plain", "common", "tcp-milli-timeouts", "500"},
      {"package-replay", "once", "module", "plain", "net", "load-package", "0"},
      {"package-replay", "call", "module", "plain", "net", "load-package-isudp", "0"},
      {"online-answer", "call", "module", "plain", "common", "online-rsp-handler", "0"},
      {"door-service", "start", "host", "plain", "common", "sdk-reactor-type", "1"},
      {"package-sequence", "once", "host", "plain", "net", "package-sequence", "0"},
      {"app1", "call", "host", "plain", "app1", "sql", "", 1023},
      {"admin-channel", "call", "host", "plain", "net", "admin-is-broadcast", "1"},
      {"admin-channel", "call", "host", "plain", "net", "local-admin-ip", "", 127},
      {"admin-channel", "call", "host", "plain", "net", "local-admin-port", "0"},
      {"service-control", "once", "host", "plain", "options", "tavok-use-any-local-port", "1"},
      {"service-control", "start", "host", "plain", "common", "exception-handler", "1"},
      {"service-control", "start", "host", "plain", "common", "exception-restart-cmd", "", 1023},
      {"sound", "once", "module", "plain", "data", "enable-sound", "1"},
      {"local-id-card", "call", "host", "plain", "port", "fix", "0"},
      {"local-reader", "call", "module", "plain", "port", "fix", "0"},
      // chainSettings
      {"chain", "once", "module", "plain", "common", "id-proc-mode", "15"},
      {"chain", "once", "module", "plain", "common", "ic-proc-mode", "15"},
      {"chain", "once", "module", "plain", "common", "id-effect1", "0"},
      {"chain", "once", "module", "plain", "common", "id-expire1", "86400"},
      {"chain", "once", "module", "plain", "common", "id-effect2", "0"},
      {"chain", "once", "module", "plain", "common", "id-expire2", "86400"},
      {"chain", "once", "host", "plain", "common", "security-cards", "", 10239},
      {"chain", "once", "host", "plain", "common", "check-addi-when-dev-opened", "0"},
      {"chain", "once", "host", "plain", "common", "enable-count-in", "1"},
      {"chain", "once", "current", "plain", "data", "enable-service-sound", "1"},
  };
  return rows;
}

// The [section] key pairs of a shipped configuration file.
std::vector<std::pair<std::string, std::string>> keysOf(const std::string& name) {
  const char* source = std::getenv("TAVOK_SOURCE_DIR");
  const std::string here = __FILE__;  // <source>/tests/unit/sdk/config/...
  const std::string root = source ? source : here.substr(0, here.rfind("/tests/unit/"));
  std::ifstream in(root + "/config/" + name);
  std::vector<std::pair<std::string, std::string>> keys;
  std::string section, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) keys.emplace_back(section, line.substr(0, equals));
  }
  return keys;
}

// [section] names the row's section, or one of its indexed forms.
bool sectionMatches(const Row& row, const std::string& section) {
  if (section == row.section) return row.form != "indexed-only";
  if (row.form == "plain" || section.compare(0, row.section.size(), row.section) != 0) return false;
  const std::string index = section.substr(row.section.size());
  return !index.empty() && index.find_first_not_of("0123456789") == std::string::npos;
}

TEST(SettingCatalogueTest, EveryRowHasTheDefaultAndPlaceItHadBefore) {
  std::vector<Row> rows = catalogueRows();
  std::vector<Row> expected = golden();
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  std::vector<Row> unexpected, missing;
  std::set_difference(rows.begin(), rows.end(), expected.begin(), expected.end(),
                      std::back_inserter(unexpected));
  std::set_difference(expected.begin(), expected.end(), rows.begin(), rows.end(),
                      std::back_inserter(missing));
  for (const Row& r : unexpected) ADD_FAILURE() << "row not in the golden table: " << text(r);
  for (const Row& r : missing) ADD_FAILURE() << "golden row without a catalogue row: " << text(r);
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << "a row twice";
}

TEST(SettingCatalogueTest, EveryShippedKeyHasARow) {
  const std::vector<Row> rows = catalogueRows();
  int checked = 0;
  for (const char* file : {"config.ini", "postgresql.ini"}) {
    for (const auto& [section, key] : keysOf(file)) {
      ++checked;
      const bool found = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
        return sectionMatches(r, section) && (r.key == key || r.scrambled == key);
      });
      EXPECT_TRUE(found) << file << ": [" << section << "] " << key << " has no catalogue row";
    }
  }
  EXPECT_GT(checked, 80);  // both files were found and read
}

}  // namespace
