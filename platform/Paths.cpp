#include "platform/Paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/GbkText.h"
#include "platform/IconvConverter.h"

namespace platform {
namespace {

// Bytes that are no UTF-8 travel as U+10FF00 + the byte: F4 8F BC..BF xx.
constexpr unsigned char kEscapeLead[2] = {0xF4, 0x8F};

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 character at text[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is
// none there.
std::size_t utf8CharLength(const std::string& text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = at(0);
  const std::size_t left = text.size() - i;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isContinuation(at(1)) || !isContinuation(at(2))) return 0;
    if ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) > 0x9F)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3)))
      return 0;
    if ((c == 0xF0 && at(1) < 0x90) || (c == 0xF4 && at(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

bool isEscape(const std::string& text, std::size_t i) {
  return i + 3 < text.size() && static_cast<unsigned char>(text[i]) == kEscapeLead[0] &&
         static_cast<unsigned char>(text[i + 1]) == kEscapeLead[1] &&
         (static_cast<unsigned char>(text[i + 2]) & 0xFC) == 0xBC;
}

void appendEscape(std::string& out, unsigned char byte) {
  out.push_back(static_cast<char>(kEscapeLead[0]));
  out.push_back(static_cast<char>(kEscapeLead[1]));
  out.push_back(static_cast<char>(0xBC | byte >> 6));
  out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

// Well-formed UTF-8 with every other byte, and every character of the
// escape range itself, escaped byte by byte.
std::string escapeBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8CharLength(bytes, i);
    if (n == 0 || isEscape(bytes, i)) {
      for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k)
        appendEscape(out, static_cast<unsigned char>(bytes[i + k]));
      i += n == 0 ? 1 : n;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string unescapeBytes(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    if (isEscape(utf8, i)) {
      const unsigned char high = static_cast<unsigned char>(utf8[i + 2]) & 0x03;
      const unsigned char low = static_cast<unsigned char>(utf8[i + 3]) & 0x3F;
      out.push_back(static_cast<char>(high << 6 | low));
      i += 4;
    } else {
      out.push_back(utf8[i++]);
    }
  }
  return out;
}

// iconv over the whole text; each byte that does not convert becomes '?'.
std::string convert(IconvConverter& converter, const std::string& in) {
  if (in.empty() || !converter.ok()) return in;
  iconv_t cd = converter.get();
  std::string out;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[1024];
  for (;;) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const bool done = srcLeft == 0;
    size_t r = done ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                    : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, sizeof buffer - dstLeft);
    if (done) return out;
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back('?');
      ++src;
      --srcLeft;
    }
  }
}

// GB18030 holds every character and is GBK where GBK has one.
std::string toPathText(const std::string& utf8) {
  thread_local IconvConverter toText("GB18030", "UTF-8");
  return convert(toText, utf8);
}

std::string fromPathText(const std::string& text) {
  thread_local IconvConverter fromText("UTF-8", "GB18030");
  return convert(fromText, text);
}

// The layer's current folder once the library has set it (with its system
// form, and the absolute folder text last asked for that gave it); until
// then the process's own current folder at the time of each call.
std::mutex gFolderMutex;
std::string gCurrentFolder;
std::string gCurrentFolderSystem;
std::string gLastFolderAsked;

bool isPlainAscii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The system form of a path text: the same bytes for ASCII (no
// conversion and no escape touches it).
std::string systemForm(const std::string& text) {
  return isPlainAscii(text) ? text : unescapeBytes(fromPathText(text));
}

// The process's current folder in its system form.
std::string processFolderSystem() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

std::string processFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? pathTextFromSystem(cwd.get()) : std::string("/");
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// realpath of a system path, as path text; empty on failure.
std::string realPathText(const std::string& systemPath) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(systemPath.c_str(), nullptr),
                                                   &std::free);
  return real ? pathTextFromSystem(real.get()) : std::string();
}

}  // namespace

// The folder and the relative part are converted apart: the conversion
// has no state and the folder's text converts back to its system bytes.
std::string systemPath(const std::string& path) {
  const std::string p = toForwardSlashes(path);
  if (!p.empty() && p.front() == '/') return systemForm(p);
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    folder = gCurrentFolderSystem;
  }
  if (folder.empty()) folder = processFolderSystem();
  return joinPath(folder, systemForm(p));
}

std::string systemCallPath(const std::string& path) {
  const std::string p = toForwardSlashes(path);
  if (!p.empty() && p.front() != '/') {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (gCurrentFolderSystem.empty()) return systemForm(p);
  }
  return systemPath(path);
}

std::string pathTextFromSystem(const std::string& systemBytes) {
  return toPathText(escapeBytes(systemBytes));
}

bool convertsExactly(const std::string& pathText) {
  return pathTextFromSystem(unescapeBytes(fromPathText(pathText))) == pathText;
}

std::string currentFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (!gCurrentFolder.empty()) return gCurrentFolder;
  }
  return processFolder();
}

bool setCurrentFolder(const std::string& folder) {
  // The record road sets the module folder again for every record: an
  // absolute folder resolved before is taken as it resolved then.
  const bool absolute = !folder.empty() && (folder.front() == '/' || folder.front() == '\\');
  if (absolute) {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (!gCurrentFolder.empty() && folder == gLastFolderAsked) return true;
  }
  std::string sys = systemPath(folder);
  struct stat st {};
  if (stat(sys.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(sys.c_str(), nullptr), &std::free);
  if (!real) return false;
  std::string resolved = pathTextFromSystem(real.get());
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gCurrentFolder = std::move(resolved);
  gCurrentFolderSystem = real.get();
  gLastFolderAsked = absolute ? folder : std::string();
  return true;
}

std::string moduleFilePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&moduleFilePath), &info) == 0 || !info.dli_fname ||
      !*info.dli_fname) {
    return {};
  }
  return realPathText(info.dli_fname);
}

std::string hostExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return pathTextFromSystem(buffer);
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
  }
}

}  // namespace platform
