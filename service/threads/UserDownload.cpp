#include "service/threads/UserDownload.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "service/storage/RecordServer.h"
#include "utility/base/RunLog.h"
#include "utility/base/TextHelpers.h"

namespace tavok {

namespace {

constexpr char kWhiteFile[] = "白名单.txt";

// Line breaks and NULs would add lines, and so white-list keys.
std::string withoutBreaks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

// A key holding a separator of the list-file line would file another key.
bool isPlainKey(const std::string& key) { return key.find_first_of("=;#|") == std::string::npos; }

void writeUser(std::FILE* file, const DownloadedUser& user) {
  const std::string id = withoutBreaks(user.idNumber);
  const std::string card = withoutBreaks(user.cardId);
  const std::string name = withoutBreaks(user.name);
  if (!isPlainKey(id) || !isPlainKey(card)) {
    writeLogLine("忽略用户 %d：证件号或卡号含有分隔符\n", user.userId);
    return;
  }
  for (const std::string* key : {&id, &card}) {
    if (key->empty()) continue;
    const std::string line = formatString("%s=%s#%d\n", key->c_str(), name.c_str(), user.userId);
    std::fwrite(line.data(), 1, line.size(), file);
  }
}

// One page into the file; true when another page should follow.
bool downloadPage(RecordServer& server) {
  std::FILE* file = platform::openFile(kWhiteFile, "a");
  if (file == nullptr) {
    writeLogLine("打开白名单.txt失败\n");
    return false;
  }
  std::vector<DownloadedUser> users;
  std::string error;
  const int r = server.downloadUserInfo(users, error);
  if (r < 0) {
    writeLogLine("下载白名单失败，信息=%s\n", error.c_str());
    std::fclose(file);
    return false;
  }
  for (const DownloadedUser& user : users) writeUser(file, user);
  std::fclose(file);
  return r > 0 && !users.empty();
}

}  // namespace

void exchangeWithRecordServer(RecordServer& server, const std::function<bool()>& running) {
  while (downloadPage(server) && running()) {
  }
  server.uploadPassRecords();
}

}  // namespace tavok
