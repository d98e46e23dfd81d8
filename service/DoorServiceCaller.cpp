#include "service/DoorServiceCaller.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/receive/ReceiveStep.h"
#include "service/services.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/log/AceLogBridge.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/IdCardParser.h"

namespace tavok {

namespace {

// The folder of the library's own file; empty when it cannot be found.
std::string libraryFolder() {
  const std::string file = platform::moduleFilePath();
  const std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return file.substr(0, slash);
}

// The service's relative paths (data/, log/, the list files, tmp/, xml/,
// img/) name the library's folder from the start on, whatever folder the
// host was started in: the first list load, the run log and the database
// all use the folders every later step uses, and those exist before their
// first use.
void prepareModuleFolder(BizHandler& biz) {
  const std::string folder = libraryFolder();
  if (!folder.empty()) {
    setModuleDir(folder);
    biz.moduleFolder = folder;
  }
  // Without the library's folder there is nowhere else to put them (never
  // the file system's root): the current folder keeps data/.
  if (moduleDir().empty() || !platform::setCurrentFolder(moduleDir())) {
    platform::createFolder(".\\data");
  } else {
    for (const char* sub : {"/data", "/tmp", "/xml", "/img"})
      platform::createFolder(moduleDir() + sub);
  }
  readStartTimeSettings();
}

// A site that runs on every default says so, and where it looked.
void noteMissingConfig() {
  const std::string path = moduleConfigPath();
  if (!path.empty() && platform::pathExists(path)) return;
  writeLogLine("警告：未找到配置文件%s，全部设置使用默认值\n",
               path.empty() ? "config.ini（库文件夹未知）" : path.c_str());
}

}  // namespace

int runDoorService(const LoadTimeSettings& loadTime, RecordReportHook reportHook,
                   SyncReportHook syncHook, int syncMsgHandlerEnabled) {
  BizHandler& biz = bizHandler();
  biz.reportHandler = reportHook;
  biz.syncHandler = syncHook;
  biz.syncMsgHandlerEnabled = syncMsgHandlerEnabled;
  setServiceRunning(true);  // every run, so a start after a stop serves again

  prepareModuleFolder(biz);
  installAceLogBridge();
  openServiceRunLog(loadTime.logSizeLimit, loadTime.debugEnabledSetting != 0);
  noteMissingConfig();
  setPacketNumberReader(packageSequence);

  DoorServiceSettings settings;
  readSettings(doorServiceSettingKeys(), settings);
  const int reactorType = settings.sdkReactorType;
  const int result = biz.runProcess(reactorType);
  if (result < 0) {
    writeLogLine("failed to run BizHandler::runProcess in DoorServiceCaller\n");
    writeLogLine("综合门禁控制器运行失败，可能是端口被其它进程占用！\n");
  }
  setServiceRunning(false);
  stopSoundPlayer();  // every thread that plays sounds has ended
  closeServiceRunLog();
  return result;
}

int stopDoorService() {
  bizHandler().stop();
  return 0;
}

namespace {
constexpr SettingKey<DoorServiceSettings> kDoorServiceRows[] = {
    intKey(SettingAt{SettingMoment::EachStart, SettingFile::Host}, "common", "sdk-reactor-type", 1,
           &DoorServiceSettings::sdkReactorType),
};
}  // namespace

std::span<const SettingKey<DoorServiceSettings>> doorServiceSettingKeys() {
  return kDoorServiceRows;
}

}  // namespace tavok
