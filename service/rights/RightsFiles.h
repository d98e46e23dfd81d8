#pragma once
#include <cstddef>
#include <string>

namespace tavok {

// The rights-synchronisation files of one controller key, in the folder
// 权限同步 of the current folder:
//   <key>-待处理.txt   pending: lines appended by the host and outside tools
//   <key>-处理中.txt   processing: the lines being sent to the controller
//   log/<key>-日志<%Y%m%d%H%M%S>.txt   the result log of acknowledged packets
// The names are UTF-8 on disk, the lines GBK. The key is used exactly as the
// controller sent it (names are case-sensitive). Writers open the pending
// file in append mode, write whole lines and close it.
extern const char* const kRightsFolder;  // ".\权限同步"

// Longest key: the longest file name then stays well under NAME_MAX.
constexpr std::size_t kRightsKeyLimit = 200;

// A key may name files: it passes the path-component check and is at most
// kRightsKeyLimit bytes.
bool isValidRightsKey(const std::string& key);

std::string rightsPendingFileName(const std::string& folder, const std::string& key);
std::string rightsProcessingFileName(const std::string& folder, const std::string& key);
// timestamp: local time "%Y%m%d%H%M%S".
std::string rightsLogFileName(const std::string& folder, const std::string& key,
                              const std::string& timestamp);

// True when the pending or processing file of a valid key is not empty.
// Creates nothing and takes no lock (file sizes only). Any thread.
bool rightsWaiting(const std::string& key, const std::string& folder = kRightsFolder);

}  // namespace tavok
