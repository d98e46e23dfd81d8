// The door service's settings: constructor state, defaults without a file,
// every key into its own field, the numbered db section and the text cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service/services.h"
#include "service/verify/ListChecks.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"

using namespace tavok;

namespace {

namespace fs = std::filesystem;

// Gives each test its own module folder. Settings come from two places: the config.ini there, read
// by readStartTimeSettings and applied by loadSettings, and the host file named to the BizHandler
// constructor. Tests that do not care about the second pass noHostFile.
class BizSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it creates.
    char pattern[] = "/tmp/tavok-settings-XXXXXX";
    dir = mkdtemp(pattern);
    setModuleDir(dir);
    readStartTimeSettings();
  }
  void TearDown() override {
    // The folder is unset and the settings are read again before the files go, so the next test
    // does not start with values from this one.
    setModuleDir("");
    readStartTimeSettings();
    fs::remove_all(dir);
  }
  // Replaces the whole file, so keys from an earlier call are gone. The stream is a temporary that
  // closes at the end of its statement, which puts the text on disk before it is read back.
  void writeModuleConfig(const std::string& text) {
    std::ofstream(dir + "/config.ini", std::ios::binary) << text;
    readStartTimeSettings();
  }
  // For files other than the module's config.ini; it does not read the settings again.
  std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir;
  std::string noHostFile = "/nonexistent/config.ini";
};

TEST_F(BizSettingsTest, ConstructedState) {
  ListChecks lists;
  BizHandler handler(lists, noHostFile.c_str());
  EXPECT_TRUE(handler.stopped.load());
  EXPECT_EQ(handler.reactor, nullptr);
  EXPECT_EQ(handler.settings.commonListUpdateInterval, 3600);
  EXPECT_EQ(handler.settings.netThreadCnt, 0);
  EXPECT_EQ(handler.settings.dbThreadCnt, 1);
  EXPECT_EQ(handler.netDevAdminPort, 65534);
  EXPECT_EQ(handler.syncMsgHandlerEnabled, 1);
  EXPECT_EQ(handler.reportHandler, nullptr);
  EXPECT_EQ(handler.pendingWhite, nullptr);
  EXPECT_EQ(handler.msgPool.thr_count(), 0u);
  EXPECT_EQ(handler.dbPool.thr_count(), 0u);
}

TEST_F(BizSettingsTest, AdminPortComesFromTheHostFileOnly) {
  std::string host = writeFile("host.ini", "[net]\ndev-admin-port=1234\n");
  writeModuleConfig("[net]\ndev-admin-port=999\n");
  ListChecks lists;
  BizHandler handler(lists, host.c_str());
  EXPECT_EQ(handler.netDevAdminPort, 1234);
  handler.loadSettings();
  EXPECT_EQ(handler.netDevAdminPort, 1234);
}

TEST_F(BizSettingsTest, DefaultsWithoutAFile) {
  ListChecks lists;
  BizHandler handler(lists, noHostFile.c_str());
  handler.loadSettings();
  EXPECT_EQ(handler.settings.commonSaveType, 1);
  for (int mask : {handler.settings.commonServerVerify, handler.settings.commonTimezoneVerify,
                   handler.settings.commonAntibackVerify, handler.settings.commonServerOpen,
                   handler.settings.commonOpenForFail, handler.settings.commonManualinAllowout})
    EXPECT_EQ(mask, 0);
  EXPECT_EQ(handler.settings.commonOpenDelay, 3000);
  EXPECT_EQ(handler.settings.commonDevVersion, 1);
  EXPECT_EQ(handler.settings.commonListUpdateInterval, 180);
  EXPECT_EQ(handler.settings.netPort, 50000);
  EXPECT_EQ(handler.settings.netThreadCnt, 1);
  EXPECT_EQ(handler.settings.dbThreadCnt, 1);
  EXPECT_EQ(handler.settings.netAntibackServicePort, 65534);
  EXPECT_EQ(handler.settings.netMaxSendQueueBytes, 65536);
  EXPECT_EQ(handler.settings.netMaxUdpPeers, 10000);
  EXPECT_EQ(handler.settings.commonLimitRemainTimes, 0);
  for (const std::string* text :
       {&handler.settings.dataFormat, &handler.settings.commonKeyIn, &handler.settings.commonKeyOut,
        &handler.settings.dataXmlFormat, &handler.settings.dataDatadir,
        &handler.settings.dataNormalWave, &handler.settings.dataAntibackWave})
    EXPECT_EQ(*text, "");
}

// One row ties a file key to the field it must fill. The getter returns text, so numbers and
// strings go through the same comparison.
struct Key {
  const char* section;
  const char* key;
  std::function<std::string(const BizHandler&)> field;
};

std::string n(int v) { return std::to_string(v); }

const std::vector<Key>& allKeys() {
  static const std::vector<Key> keys = {
      {"common", "save-type", [](auto& h) { return n(h.settings.commonSaveType); }},
      {"common", "server-verify", [](auto& h) { return n(h.settings.commonServerVerify); }},
      {"common", "timezone-verify", [](auto& h) { return n(h.settings.commonTimezoneVerify); }},
      {"common", "antiback-verify", [](auto& h) { return n(h.settings.commonAntibackVerify); }},
      {"common", "manualin-allowout", [](auto& h) { return n(h.settings.commonManualinAllowout); }},
      {"common", "server-open", [](auto& h) { return n(h.settings.commonServerOpen); }},
      {"common", "open-for-fail", [](auto& h) { return n(h.settings.commonOpenForFail); }},
      {"common", "open-delay", [](auto& h) { return n(h.settings.commonOpenDelay); }},
      {"common", "dev-version", [](auto& h) { return n(h.settings.commonDevVersion); }},
      {"common", "list-update-interval",
       [](auto& h) { return n(h.settings.commonListUpdateInterval); }},
      {"net", "port", [](auto& h) { return n(h.settings.netPort); }},
      {"net", "thread-cnt", [](auto& h) { return n(h.settings.netThreadCnt); }},
      {"db", "thread-cnt", [](auto& h) { return n(h.settings.dbThreadCnt); }},
      {"data", "format", [](auto& h) { return h.settings.dataFormat; }},
      {"common", "key-in", [](auto& h) { return h.settings.commonKeyIn; }},
      {"common", "key-out", [](auto& h) { return h.settings.commonKeyOut; }},
      {"common", "limit-in-time", [](auto& h) { return n(h.settings.commonLimitInTime); }},
      {"common", "limit-in-times", [](auto& h) { return n(h.settings.commonLimitInTimes); }},
      {"common", "limit-in-totaltimes",
       [](auto& h) { return n(h.settings.commonLimitInTotaltimes); }},
      {"common", "limit-out-time", [](auto& h) { return n(h.settings.commonLimitOutTime); }},
      {"common", "limit-out-times", [](auto& h) { return n(h.settings.commonLimitOutTimes); }},
      {"common", "limit-out-totaltimes",
       [](auto& h) { return n(h.settings.commonLimitOutTotaltimes); }},
      {"common", "limit-remain-times",
       [](auto& h) { return n(h.settings.commonLimitRemainTimes); }},
      {"data", "xmlFormat", [](auto& h) { return h.settings.dataXmlFormat; }},
      {"data", "datadir", [](auto& h) { return h.settings.dataDatadir; }},
      {"data", "normal-wave", [](auto& h) { return h.settings.dataNormalWave; }},
      {"data", "black-wave", [](auto& h) { return h.settings.dataBlackWave; }},
      {"data", "unknown-wave", [](auto& h) { return h.settings.dataUnknownWave; }},
      {"data", "badtime-wave", [](auto& h) { return h.settings.dataBadtimeWave; }},
      {"data", "intimes-wave", [](auto& h) { return h.settings.dataIntimesWave; }},
      {"data", "outtimes-wave", [](auto& h) { return h.settings.dataOuttimesWave; }},
      {"data", "antiback-wave", [](auto& h) { return h.settings.dataAntibackWave; }},
      {"net", "antiback-service-port",
       [](auto& h) { return n(h.settings.netAntibackServicePort); }},
      {"net", "max-send-queue-bytes", [](auto& h) { return n(h.settings.netMaxSendQueueBytes); }},
      {"net", "max-udp-peers", [](auto& h) { return n(h.settings.netMaxUdpPeers); }},
      {"common", "list-download-timeout",
       [](auto& h) { return n(h.settings.commonListDownloadTimeout); }},
      {"common", "list-download-max-mb",
       [](auto& h) { return n(h.settings.commonListDownloadMaxMb); }},
  };
  return keys;
}

TEST_F(BizSettingsTest, EachKeyLandsInItsOwnField) {
  // One distinct value per key; a swapped row shows as a mismatch.
  std::map<std::string, std::string> sections;
  std::vector<std::string> values;
  for (std::size_t i = 0; i < allKeys().size(); ++i) {
    values.push_back(std::to_string(101 + i));
    sections[allKeys()[i].section] += std::string(allKeys()[i].key) + "=" + values.back() + "\n";
  }
  std::string ini;
  for (const auto& [section, lines] : sections) ini += "[" + section + "]\n" + lines;
  writeModuleConfig(ini);
  ListChecks lists;
  BizHandler handler(lists, noHostFile.c_str());
  handler.loadSettings();
  for (std::size_t i = 0; i < allKeys().size(); ++i) {
    SCOPED_TRACE(allKeys()[i].key);
    EXPECT_EQ(allKeys()[i].field(handler), values[i]);
  }
}

TEST_F(BizSettingsTest, FileFormsAndEdges) {
  struct Case {
    const char* name;
    std::string ini;
    std::function<void(const BizHandler&)> check;
  };
  const std::string longDir(12000, 'd');
  const std::vector<Case> cases = {
      {"numbered db section first", "[app]\nappid=3\n[db3]\nthread-cnt=7\n[db]\nthread-cnt=5\n",
       [](auto& h) { EXPECT_EQ(h.settings.dbThreadCnt, 7); }},
      {"plain db section as fallback", "[app]\nappid=3\n[db]\nthread-cnt=5\n",
       [](auto& h) { EXPECT_EQ(h.settings.dbThreadCnt, 5); }},
      {"db section of another application ignored", "[app]\nappid=4\n[db3]\nthread-cnt=7\n",
       [](auto& h) { EXPECT_EQ(h.settings.dbThreadCnt, 1); }},
      {"area port 0 turns the area server off", "[net]\nantiback-service-port=0\n",
       [](auto& h) { EXPECT_EQ(h.settings.netAntibackServicePort, 0); }},
      {"area port absent", "[net]\nport=50001\n",
       [](auto& h) { EXPECT_EQ(h.settings.netAntibackServicePort, 65534); }},
      {"peer bounds below 1 take their defaults",
       "[net]\nmax-send-queue-bytes=0\nmax-udp-peers=-5\n",
       [](auto& h) {
         EXPECT_EQ(h.settings.netMaxSendQueueBytes, 65536);
         EXPECT_EQ(h.settings.netMaxUdpPeers, 10000);
       }},
      {"list download bounds below 1 take their defaults",
       "[common]\nlist-download-timeout=0\nlist-download-max-mb=-1\n",
       [](auto& h) {
         EXPECT_EQ(h.settings.commonListDownloadTimeout, 300);
         EXPECT_EQ(h.settings.commonListDownloadMaxMb, 512);
       }},
      {"long datadir is cut", "[data]\ndatadir=" + longDir + "\n",
       [&longDir](auto& h) {
         EXPECT_EQ(h.settings.dataDatadir, longDir.substr(0, BizHandler::kTextLimit));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeModuleConfig(c.ini);
    ListChecks lists;
    BizHandler handler(lists, noHostFile.c_str());
    handler.loadSettings();
    c.check(handler);
  }
}

TEST_F(BizSettingsTest, EachLoadReadsTheFileAgain) {
  ListChecks lists;
  BizHandler handler(lists, noHostFile.c_str());
  writeModuleConfig("[common]\nopen-delay=1500\nkey-in=IN\n");
  handler.loadSettings();
  EXPECT_EQ(handler.settings.commonOpenDelay, 1500);
  writeModuleConfig("[common]\nopen-delay=2500\n");
  handler.loadSettings();
  EXPECT_EQ(handler.settings.commonOpenDelay, 2500);
  EXPECT_EQ(handler.settings.commonKeyIn, "")
      << "a key removed between starts goes back to its default";
}

}  // namespace
