#include "utility/parsing/IdPhotoDecoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Threads.h"
#include "utility/codec/ByteOrder.h"
#include "utility/config/Config.h"
#include "utility/config/VendorLibraryPath.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"

extern char** environ;

namespace tavok {

namespace {

// A constant of the installation, passed to the decoder program at start.
constexpr const char* kWltServiceParameter = "0000000000";
// 20 polls of 50 ms bound the wait for the program's bitmap to about one second.
constexpr int kServicePolls = 20;
constexpr int kServicePollMs = 50;

constexpr SettingKey<PhotoDecoderSettings> kRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Module}, "data", "parse-image", 1,
           &PhotoDecoderSettings::parseImage),
    intKey(SettingAt{SettingMoment::Once, SettingFile::HostStatic}, "k5", "bad-image-repeat-cnt",
           10, &PhotoDecoderSettings::badImageRepeatCount),
};

// The outside decoder and the files it writes are the process's: one photo
// is decoded at a time, whichever decoder object asks.
std::recursive_mutex& decodingMutex() {
  static std::recursive_mutex m;
  return m;
}
std::mutex& rawSaveMutex() {
  static std::mutex m;
  return m;
}
std::atomic<pid_t> gSpawnedPid{0};

// Never by a bare name, which the system would look up on its own search
// path: the tests' file, else the library in the module folder (a path the
// system takes as it is).
void* openDecoderLibrary(const PhotoDecoderSettings& s) {
  const std::string path = s.libraryPath.empty() ? vendorLibraryPath(kWltLibraryName)
                                                 : platform::systemPath(s.libraryPath);
  if (path.empty()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// A bitmap is complete once its size reaches the file size its header
// gives, so a decoder still writing it is not copied half-done.
bool bitmapComplete(const std::string& path) {
  int64_t size = platform::fileSize(path);
  if (size < 54) return false;
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return false;
  uint8_t header[6] = {};
  std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got != sizeof header || header[0] != 'B' || header[1] != 'M') return false;
  uint32_t declared = le32(header + 2);
  return size >= static_cast<int64_t>(declared);
}

// Success is judged only by the bitmap appearing beside the WLT file, because no result comes back
// from the program. The check precedes the sleep, so a bitmap that is ready costs no delay; -1
// means the wait ran out.
int decodeByService(const std::string& wltPath) {
  startWltService(kWltProgramName, kWltPidFile);
  writeLogLine("do parse(service)\n");
  std::string bmpPath = replaceText(wltPath, ".wlt", ".bmp", true);
  int result = -1;
  for (int i = 0; i < kServicePolls; ++i) {
    if (bitmapComplete(bmpPath)) {
      result = 1;
      break;
    }
    platform::sleepMs(kServicePollMs);
  }
  writeLogLine("do parse(service) return %d\n", result);
  return result;
}

int decodeByLibrary(WltDecodeFn decode, const std::string& wltPath) {
  writeLogLine("do parse(local)\n");
  int result = decode(platform::systemPath(wltPath).c_str(), 1);
  writeLogLine("do parse(local) return %d\n", result);
  return result;
}

bool programPresent(const std::string& program) {
  return platform::pathExists(program) && !platform::isFolder(program);
}

void copyIfSet(const std::string& from, const std::string& dest) {
  if (!dest.empty()) platform::copyFile(from, dest);
}

}  // namespace

std::span<const SettingKey<PhotoDecoderSettings>> photoDecoderSettingKeys() { return kRows; }

IdPhotoDecoder::IdPhotoDecoder(PhotoDecoderSettings settings) : settings_(std::move(settings)) {}

WltDecodeFn IdPhotoDecoder::getWltDecoder() const {
  if (settings_.parseImage == 2) return nullptr;
  std::lock_guard<std::mutex> lock(lookupMutex_);
  if (!lookedUp_) {
    lookedUp_ = true;
    if (void* library = openDecoderLibrary(settings_))  // kept loaded for the process life
      entry_ = reinterpret_cast<WltDecodeFn>(dlsym(library, "GetBmp"));
  }
  return entry_;
}

bool IdPhotoDecoder::isPlausibleWlt(const uint8_t* bytes, std::ptrdiff_t length) const {
  if (length < 1) return true;
  int limit = settings_.badImageRepeatCount;
  int repeats = 0;
  uint8_t previous = 0;
  for (std::ptrdiff_t i = 0; i < length; ++i) {
    repeats = bytes[i] == previous ? repeats + 1 : 0;
    if (repeats > limit) return false;
    previous = bytes[i];
  }
  return true;
}

int isProcessAlive(int pid) {
  // kill gives 0 and negative ids a special meaning, such as whole process groups, so they must
  // not reach it.
  if (pid < 1) return -1;
  // Signal 0 only tests for existence. EPERM still proves that the process exists, under another
  // user.
  if (kill(pid, 0) != 0 && errno != EPERM) return -1;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain blanks or ')', so the state
  // letter is found from the last one: in "12 (a b) Z" it is two characters further on.
  std::size_t paren = stat.rfind(')');
  if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return -1;
  return 0;
}

void startWltService(const std::string& program, const std::string& pidFile) {
  // Reap a decoder this process started that has ended since.
  if (pid_t old = gSpawnedPid.load(); old > 0 && waitpid(old, nullptr, WNOHANG) == old)
    gSpawnedPid.compare_exchange_strong(old, 0);
  int pid = toInt(readFile(pidFile));
  if (pid != 0 && isProcessAlive(pid) == 0) return;
  writeLogLine("start wlt service\n");

  std::string path = platform::systemPath(program);
  std::string folder = platform::systemPath(platform::currentFolder());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Keeps the long-lived child from holding this process's open files and sockets. It follows the
  // three opens, which have already set up descriptors 0 to 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the child from this process's terminal and its signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(kWltServiceParameter),
                  nullptr};
  pid_t child = 0;
  // A failed start is not reported from here; decodeByService notices it when no bitmap appears in
  // time.
  if (posix_spawn(&child, path.c_str(), &actions, &attr, argv, environ) == 0)
    gSpawnedPid.store(child);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

int copyIdPhoto(const std::string& id, const std::string& dest) {
  std::string img = ".\\img\\" + id + ".bmp";
  std::string bmp = ".\\bmp\\" + id + ".bmp";
  const std::string* from = nullptr;
  const std::string* to = nullptr;
  // The img copy takes precedence: when both files exist, it is the source and the bmp one is the
  // target.
  if (platform::pathExists(img)) {
    from = &img;
    to = &bmp;
  } else if (platform::pathExists(bmp)) {
    from = &bmp;
    to = &img;
  } else {
    return -1;
  }
  platform::createFolder(".\\img");
  platform::createFolder(".\\bmp");
  platform::copyFile(*from, *to);
  copyIfSet(*from, dest);
  return 0;
}

int IdPhotoDecoder::parse2ndBmp_implement(const std::string& wltPath, const uint8_t* data,
                                          std::size_t length) const {
  WltDecodeFn decode = getWltDecoder();
  if (!decode || length < 3 || data[0] != 'W' || data[1] != 'L' || data[2] != 'f' ||
      !isPlausibleWlt(data, static_cast<std::ptrdiff_t>(length)))
    return 0;
  std::unique_lock<std::recursive_mutex> lock(decodingMutex(), std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  if (!writeFileQuietly(wltPath, data, length)) return 0;
  if (programPresent(kWltProgramName)) return decodeByService(wltPath);
  return decodeByLibrary(decode, wltPath);
}

int IdPhotoDecoder::parse2ndBmp(const std::string& id, const uint8_t* wlt, const std::string& dest,
                                bool forceDecode) const {
  if (!id.empty() && !isSafeNameComponent(id)) {
    writeLogLine("unsafe photo id skipped, id=%s\n", escapeControlBytes(id).c_str());
    return 0;
  }
  if (!forceDecode && settings_.parseImage == 0) {
    std::string raw = ".\\img\\" + id + ".wlt";
    std::lock_guard<std::mutex> lock(rawSaveMutex());
    if (!id.empty() && !platform::pathExists(raw)) {
      platform::createFolder(".\\img");
      writeFileQuietly(raw, wlt, 1024);
    }
    return 0;
  }
  if (id.empty() || copyIdPhoto(id, dest) == 0) {
    writeLogLine("image exists, IGNORE parseImage, id=%s, param=%s, path=%s\n", id.c_str(),
                 dest.c_str(), platform::currentFolder().c_str());
    return 0;
  }
  std::string wltPath = id + "__.wlt";
  writeLogLine("will parse wlt file=%s\n", wltPath.c_str());
  if (parse2ndBmp_implement(wltPath, wlt, 1024) == 1) {
    std::string decoded = id + "__.bmp";
    std::string img = ".\\img\\" + id + ".bmp";
    platform::createFolder(".\\img");
    platform::copyFile(decoded, img);
    copyIfSet(img, dest);
    copyIdPhoto(id, dest);
    platform::removeFile(decoded);
  } else if (settings_.parseImage == 2) {
    platform::removeFile(wltPath);
  }
  return 0;
}

}  // namespace tavok
