#include "utility/text/PathHelpers.h"

#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

// The module's file with links resolved, as path text; empty when it is no
// file.
std::string realModuleFile(const char* name) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(name, nullptr), &std::free);
  return real ? platform::pathTextFromSystem(real.get()) : std::string();
}

int collectModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* paths = static_cast<std::vector<std::string>*>(data);
  // The program itself has an empty name in the list.
  std::string path = info->dlpi_name && *info->dlpi_name ? realModuleFile(info->dlpi_name)
                                                         : platform::hostExecutablePath();
  if (!path.empty()) paths->push_back(path);
  return 0;
}

std::vector<std::string> ownModules() {
  std::vector<std::string> paths;
  dl_iterate_phdr(&collectModule, &paths);
  return paths;
}

// The files mapped into another process, from its /proc maps.
std::vector<std::string> otherProcessModules(int processId) {
  std::vector<std::string> paths;
  std::string maps = readFile("/proc/" + std::to_string(processId) + "/maps", "r");
  for (const std::string& line : splitText(maps, "\n")) {
    std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = platform::pathTextFromSystem(line.substr(slash));
    if (paths.empty() || paths.back() != path) paths.push_back(path);
  }
  return paths;
}

std::string fileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string normalizePath(const std::string& path) {
  std::string out = trim(path, " \r\n\t");
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string dirName(const std::string& path) {
  std::string normal = normalizePath(path);
  std::size_t slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(0, slash);
}

std::string fileExtension(const std::string& path) {
  std::string name = fileNameOf(normalizePath(path));
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string exePath() {
  std::string path = platform::hostExecutablePath();
  return path.empty() ? std::string("unknown") : normalizePath(path);
}

std::string exeDir() { return dirName(exePath()); }

std::string exeDirFile(const std::string& name) { return exeDir() + "/" + name; }

std::string modulePath(const std::string& moduleName, int processId) {
  std::vector<std::string> paths =
      processId == 0 || processId == getpid() ? ownModules() : otherProcessModules(processId);
  std::string wanted = toLowerCopy(moduleName);
  for (const std::string& path : paths) {
    if (toLowerCopy(fileNameOf(path)) == wanted) return path;
  }
  return {};
}

int64_t fileSizeOf(const std::string& path) { return platform::fileSize(path); }

std::string readFile(const std::string& path, const char* mode) {
  std::FILE* file = platform::openFile(path, mode);
  if (!file) return {};
  std::string content;
  char buffer[16384];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  std::fclose(file);
  return content;
}

bool writeFileQuietly(const std::string& path, const void* data, std::size_t length,
                      const char* mode) {
  std::FILE* file = platform::openFile(path, mode);
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, length, file) == length;
  return std::fclose(file) == 0 && written;  // a full disk often shows only at the close
}

bool isSafePathComponent(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return platform::convertsExactly(name);
}

}  // namespace tavok
