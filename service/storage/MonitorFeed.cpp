#include "service/storage/MonitorFeed.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "platform/Threads.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

void writeMonitorFeed(const MsgRecord& record) {
  const std::string folder = dirName(moduleConfigPath());
  const std::string temp = folder + "/tmp/" + std::to_string(platform::threadId()) + ".txt";
  std::FILE* file = platform::openFile(temp, "wb");
  if (!file) {
    writeLogLine("打开消息文件失败%d", errno);
    // This record's line is dropped; the folder is made for the next call, after errno has been
    // logged.
    platform::createFolder(folder + "/tmp/");
    return;
  }
  const std::string line = record.toTabLine();
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  const std::string feed = folder + "/msg.txt";
  if (!platform::moveFile(temp, feed) && platform::copyFile(temp, feed)) platform::removeFile(temp);
}

}  // namespace tavok
