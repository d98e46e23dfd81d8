#include "service/rights/RightsFiles.h"

#include "utility/text/PathHelpers.h"

namespace tavok {

const char* const kRightsFolder = ".\\权限同步";

bool isValidRightsKey(const std::string& key) {
  return key.size() <= kRightsKeyLimit && isSafePathComponent(key);
}

std::string rightsPendingFileName(const std::string& folder, const std::string& key) {
  return folder + "\\" + key + "-待处理.txt";
}

std::string rightsProcessingFileName(const std::string& folder, const std::string& key) {
  return folder + "\\" + key + "-处理中.txt";
}

std::string rightsLogFileName(const std::string& folder, const std::string& key,
                              const std::string& timestamp) {
  return folder + "\\log\\" + key + "-日志" + timestamp + ".txt";
}

// Either file with content is enough; an empty one counts as nothing waiting. An invalid key
// returns false before a path is built.
bool rightsWaiting(const std::string& key, const std::string& folder) {
  if (!isValidRightsKey(key)) return false;
  return fileSizeOf(rightsPendingFileName(folder, key)) > 0 ||
         fileSizeOf(rightsProcessingFileName(folder, key)) > 0;
}

}  // namespace tavok
