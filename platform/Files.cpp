#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

namespace platform {
namespace {

bool statPath(const std::string& path, struct stat& st) {
  return stat(systemCallPath(path).c_str(), &st) == 0;
}

// write() may take only part of the data, so the loop advances past what was taken until nothing
// is left.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies between two system (UTF-8) paths; the target takes the source's mode.
bool copySystemFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // open() also accepts a folder for reading, so the type is checked before the target is created
  // or truncated.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  // A delayed write error may surface only at close, so it counts as a failed copy.
  if (close(out) != 0) ok = false;
  return ok;
}

}  // namespace

bool createFolder(const std::string& path) {
  if (mkdir(systemPath(path).c_str(), 0777) == 0) return true;
  // EEXIST also arises when a plain file has the name, hence the folder check. A missing parent is
  // not created.
  return errno == EEXIST && isFolder(path);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return statPath(path, st);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path) { return unlink(systemPath(path).c_str()) == 0; }

bool moveFile(const std::string& from, const std::string& to) {
  std::string source = systemPath(from);
  std::string target = systemPath(to);
  if (rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  // Another file system: copy, then remove the source.
  return copySystemFile(source, target) && unlink(source.c_str()) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
  return copySystemFile(systemPath(from), systemPath(to));
}

int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (!statPath(path, st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::FILE* openFile(const std::string& path, const char* mode) {
  if (!mode) return nullptr;
  // "rb" becomes "rbe"; glibc reads the "e" as O_CLOEXEC.
  std::string withCloseOnExec = std::string(mode) + "e";
  return std::fopen(systemPath(path).c_str(), withCloseOnExec.c_str());
}

}  // namespace platform
