#include "service/recordserver/UserDownload.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/GbkText.h"
#include "service/recordserver/RecordServer.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"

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

// The separators of a list-file line: "=" ends the key, ";" starts a
// comment, "#", "|" and ";" end a field.
constexpr char kListSeparators[] = "=;#|";

// A key holding a separator of the list-file line would file another key.
bool isPlainKey(const std::string& key) {
  return key.find_first_of(kListSeparators) == std::string::npos;
}

// A name is one field of its line, and the list reader splits it at every
// separator byte: an ASCII separator inside it would set the fields behind
// it (the user id among them), so each becomes a blank, as does a two-byte
// character whose second byte is one ("亅" is 0x81 0x7C). The user keeps
// the line.
std::string nameField(const std::string& name) {
  const std::string text = withoutBreaks(name);
  const auto isSeparator = [](char c) {
    return c != '\0' && std::strchr(kListSeparators, c) != nullptr;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pair =
        platform::isGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size();
    if (!pair) {
      out += isSeparator(text[i]) ? ' ' : text[i];
      continue;
    }
    if (isSeparator(text[i + 1]))
      out += ' ';
    else
      out.append(text, i, 2);
    ++i;
  }
  return out;
}

void writeUser(std::FILE* file, const DownloadedUser& user) {
  const std::string id = withoutBreaks(user.idNumber);
  const std::string card = withoutBreaks(user.cardId);
  const std::string name = nameField(user.name);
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
    writeLogLine("下载白名单失败，信息=%s\n", escapeControlBytes(error).c_str());
    std::fclose(file);
    return false;
  }
  for (const DownloadedUser& user : users) writeUser(file, user);
  std::fclose(file);
  return r > 0 && !users.empty();
}

}  // namespace

void exchangeWithRecordServer(RecordServer& server, const std::function<bool()>& running,
                              int pageLimit) {
  for (int pages = 1; downloadPage(server) && running() && pages < pageLimit; ++pages) {
  }
  server.uploadPassRecords();
}

}  // namespace tavok
