/*
 * Reads and writes ini settings by way of the platform's profile functions. One group of functions
 * takes a bare file name and places it in the program folder; the indexed readers take a full path
 * and try a numbered section before the shared one. List settings are read as one text and split
 * into a map or a set. The program folder and the module folder with its config path are
 * process-wide state behind one mutex, and are handed out as copies.
 */
#include "utility/config/Config.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

// The list readers read at most 10,239 characters.
constexpr std::size_t kListBufferSize = 10240;

// Guards the three variables below. It is not recursive, so no function may call another one here
// that locks it while holding it.
std::mutex gModuleMutex;
std::string gModuleDir;
std::string gModuleConfigPath;
std::optional<ProgramFolder> gProgramFolder;  // Guarded by gModuleMutex.

// A missing key reads as empty text.
std::string listValue(const char* fileName, const std::string& section, const std::string& key) {
  return iniReadText(section, key, "", fileName, kListBufferSize);
}

}  // namespace

// A folder given to setProgramFolder wins; until then the host program's folder is worked out anew
// on each call, after the lock is released.
ProgramFolder programFolder() {
  {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    if (gProgramFolder) return *gProgramFolder;
  }
  return ProgramFolder::ofHostProgram();
}

void setProgramFolder(const ProgramFolder& folder) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  gProgramFolder = folder;
}

std::string absoluteIniPath(const char* name) { return programFolder().file(name); }

int iniReadInt(const std::string& section, const std::string& key, int defaultValue,
               const char* fileName) {
  return platform::profileReadInt(section, key, defaultValue, absoluteIniPath(fileName));
}

std::size_t iniReadString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, char* buffer, std::size_t size,
                          const char* fileName) {
  return platform::profileReadString(section, key, defaultValue, buffer, size,
                                     absoluteIniPath(fileName));
}

std::string iniReadText(const std::string& section, const std::string& key,
                        const std::string& defaultValue, const char* fileName, std::size_t size) {
  // The text is built from the returned length, so the buffer's unused tail never reaches the
  // caller.
  std::vector<char> buffer(size + 1);
  std::size_t n = iniReadString(section, key, defaultValue, buffer.data(), size, fileName);
  return std::string(buffer.data(), n);
}

// Returns 1 when written, 0 when not. The failure message goes to the console only, converted as
// GBK text.
int iniWriteString(const std::string& section, const std::string& key, const std::string& value,
                   const char* fileName) {
  if (platform::profileWriteString(section, key, value, absoluteIniPath(fileName))) return 1;
  std::string line = "failed to write ini profile, name=" + std::string(fileName ? fileName : "") +
                     ",app=" + section + ",key=" + key + ",value=" + value + "\n";
  std::fputs(platform::gbkToUtf8(line).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

int iniReadIntMap(const char* fileName, const std::string& section, const std::string& key,
                  std::map<int, int>& out) {
  // Old entries are dropped even when the key is missing, so the caller never sees a mix of old
  // and new.
  out.clear();
  for (const std::string& item : splitText(listValue(fileName, section, key), ";")) {
    std::vector<std::string> parts = splitText(item, ":");
    // Items that are not exactly "number:number" in shape are skipped, and a repeated key keeps
    // its last value: "1:10;2;1:30" gives the single entry 1 = 30 and returns 1.
    if (parts.size() == 2) out[toInt(parts[0])] = toInt(parts[1]);
  }
  return static_cast<int>(out.size());
}

int iniReadStringSet(const char* fileName, const std::string& section, const std::string& key,
                     std::set<std::string>& out) {
  out.clear();
  for (const std::string& item : splitText(listValue(fileName, section, key), ";")) {
    out.insert(item);
  }
  // Duplicates collapse, so "a;b;a" returns 2.
  return static_cast<int>(out.size());
}

// The index is appended to the section name: "door" with index 3 reads "door3", then "door". The
// path is used as given, without the program folder.
std::size_t readProfileStringIndexed(int index, const std::string& section, const std::string& key,
                                     const std::string& defaultValue, char* buffer,
                                     std::size_t size, const std::string& path) {
  std::size_t n = platform::profileReadString(section + std::to_string(index), key, defaultValue,
                                              buffer, size, path);
  // A numbered entry equal to the default cannot be told from a missing one. With default "0", "0"
  // in "door3" and "5" in "door", the result is "5". A null buffer ends the search after the first
  // read.
  if (!buffer || std::string(buffer, n) != defaultValue) return n;
  return platform::profileReadString(section, key, defaultValue, buffer, size, path);
}

std::string readProfileTextIndexed(int index, const std::string& section, const std::string& key,
                                   const std::string& defaultValue, const std::string& path,
                                   std::size_t size) {
  std::vector<char> buffer(size + 1);
  std::size_t n =
      readProfileStringIndexed(index, section, key, defaultValue, buffer.data(), size, path);
  return std::string(buffer.data(), n);
}

// Same fallback as for text: the default value itself, written in the numbered section, lets the
// shared section decide.
int readProfileIntIndexed(int index, const std::string& section, const std::string& key,
                          int defaultValue, const std::string& path) {
  int value = platform::profileReadInt(section + std::to_string(index), key, defaultValue, path);
  if (value != defaultValue) return value;
  return platform::profileReadInt(section, key, defaultValue, path);
}

// Empty until setModuleDir has been called; the same holds for the config path.
std::string moduleDir() {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  return gModuleDir;
}

std::string moduleConfigPath() {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  return gModuleConfigPath;
}

void setModuleDir(const std::string& dir) {
  // Trailing slashes go so that the joined path has one separator: "/opt/app//" gives "/opt/app"
  // and "/opt/app/config.ini". A lone "/" is kept as the folder.
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Both values change under one lock, so no reader finds one of them half written.
  std::lock_guard<std::mutex> lock(gModuleMutex);
  gModuleDir = folder;
  gModuleConfigPath = folder + "/config.ini";
}

}  // namespace tavok
