// BizHandler::dumpRecordXml and dumpRecordTxt: the record files of [data]
// format, named by the record's time under the [data] datadir prefix.
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/Files.h"
#include "service/PackageSequence.h"
#include "service/services.h"
#include "service/storage/RecordTemplate.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kLongestXml = 10240;

// Numbers the XML files; two workers in the same second get two numbers.
std::atomic<int> gXmlCounter{0};

// The datadir folder is made for the next record's file.
int refuseFile(const std::string& path, const std::string& datadir) {
  writeLogLine("错误：打开文件失败=%s\n", path.c_str());
  if (!datadir.empty()) platform::createFolder(datadir);
  return -1;
}

std::vector<std::string> xmlTexts(const MsgRecord& r) {
  return {r.timeText,  r.name,      r.gender,     r.nation, r.birthday, r.address,   r.cardNo,
          r.authority, r.validFrom, r.validUntil, r.info,   r.result,   r.doorAction};
}

}  // namespace

int BizHandler::dumpRecordXml(const MsgRecord& record) {
  const int number = gXmlCounter.fetch_add(1) + 1;
  const std::string& datadir = settings.dataDatadir;
  const std::string path =
      formatString("%s%s-%05d.xml", datadir.c_str(), record.timeStamp.c_str(), number);
  std::FILE* file = platform::openFile(path, "wb");
  if (!file) return refuseFile(path, datadir);
  std::string text = fillRecordTemplate(settings.dataXmlFormat, xmlTexts(record));
  if (text.size() > kLongestXml) text.resize(kLongestXml);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return 0;
}

int BizHandler::dumpRecordTxt(const MsgRecord& record) {
  const std::string& datadir = settings.dataDatadir;
  const std::string path = formatString("%s%s-%08d.txt", datadir.c_str(), record.timeStamp.c_str(),
                                        static_cast<int>(packageSequence()));
  std::FILE* file = platform::openFile(path, "a");
  if (!file) return refuseFile(path, datadir);
  const std::string line = record.toTabLine();
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}

}  // namespace tavok
