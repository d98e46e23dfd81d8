#include "platform/Paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/GbkText.h"
#include "platform/TextCodec.h"

namespace platform {
namespace {

// The layer's current folder once the library has set it; until then the
// process's own current folder at the time of each call.
std::mutex gFolderMutex;
std::string gCurrentFolder;

std::string processFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? utf8ToGbk(cwd.get()) : std::string("/");
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// realpath of a UTF-8 path, converted back to GBK; empty on failure.
std::string realPathGbk(const std::string& utf8Path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(utf8Path.c_str(), nullptr),
                                                    &std::free);
  return real ? utf8ToGbk(real.get()) : std::string();
}

}  // namespace

std::string systemPath(const std::string& path) {
  std::string p = toForwardSlashes(path);
  if (p.empty() || p.front() != '/') p = joinPath(currentFolder(), p);
  return gbkToUtf8(p);
}

std::string currentFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (!gCurrentFolder.empty()) return gCurrentFolder;
  }
  return processFolder();
}

bool setCurrentFolder(const std::string& folder) {
  std::string sys = systemPath(folder);
  struct stat st {};
  if (stat(sys.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string resolved = realPathGbk(sys);
  if (resolved.empty()) return false;
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gCurrentFolder = resolved;
  return true;
}

std::string moduleFilePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&moduleFilePath), &info) == 0 || !info.dli_fname ||
      !*info.dli_fname) {
    return {};
  }
  return realPathGbk(info.dli_fname);
}

std::string hostExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return utf8ToGbk(buffer);
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
  }
}

}  // namespace platform
