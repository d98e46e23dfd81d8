#include "utility/log/WriteFile.h"

#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

int writeFile(const std::string& path, const std::string& data, const char* mode) {
  if (writeFileQuietly(path, data.data(), data.size(), mode)) return 0;
  writeLogLine("写文本文件数据失败，文件名=%s\n", path.c_str());
  return -1;
}

}  // namespace tavok
