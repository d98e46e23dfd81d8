#include "service/storage/RecordPhoto.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/Files.h"
#include "platform/Threads.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/BmpToJpeg.h"

namespace tavok {

namespace {

constexpr std::size_t kLongestPhotoName = 18;
constexpr int kJpegQuality = 75;

// Separators and dots are refused, so the name cannot point outside the img folder.
bool isPhotoName(const std::string& cardNo) {
  if (cardNo.empty() || cardNo.size() > kLongestPhotoName) return false;
  for (unsigned char c : cardNo)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// True (with one log line) for a photo file larger than kLongestPhoto.
bool tooLarge(int64_t size, const std::string& path) {
  if (size <= int64_t(kLongestPhoto)) return false;
  writeLogLine("错误：照片文件%s大小为%lld字节，超过%zu字节，记录不带照片入库\n", path.c_str(),
               static_cast<long long>(size), kLongestPhoto);
  return true;
}

// The bytes of an opened photo file: "" when it is empty or larger than
// kLongestPhoto (one log line).
std::string readPhoto(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || tooLarge(st.st_size, path)) return std::string();
  // One byte more than the size, so a file that grew since is read on.
  std::string bytes(std::size_t(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kLongestPhoto) break;
      bytes.resize(std::min(bytes.size() * 2, kLongestPhoto + 1));
    }
    const std::size_t wanted = bytes.size() - got;
    const ssize_t n = ::read(fd, bytes.data() + got, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    got += std::size_t(n);
    if (std::size_t(n) < wanted) break;  // a regular file's end
  }
  if (got > kLongestPhoto) return std::string();  // grew since
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool makeJpegOnce(const std::string& bmpPath, const std::string& jpegPath) {
  if (platform::pathExists(jpegPath)) return true;
  static std::atomic<unsigned> counter{0};
  // Thread id and counter keep simultaneous conversions apart; the move gives the file its final
  // name only after the conversion has succeeded.
  const std::string temp = jpegPath + ".part" + std::to_string(platform::threadId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  if (bmpToJpeg(bmpPath, temp, kJpegQuality) == 0 && platform::moveFile(temp, jpegPath))
    return true;
  platform::removeFile(temp);
  return false;
}

std::string recordPhoto(const std::string& cardNo, const PhotoSettings& settings,
                        RecordPhotoFolder& folder) {
  if (!isPhotoName(cardNo)) return std::string();
  std::string name = cardNo + (settings.parseImage ? ".bmp" : ".wlt");
  std::string path = ".\\img\\" + name;
  int fd = -1;
  int openError = 0;
  if (settings.convertImage && settings.parseImage) {
    // The JPEG made from the bitmap, made now when there is a bitmap only.
    const std::string jpegName = cardNo + ".jpg";
    const std::string jpeg = ".\\img\\" + jpegName;
    if (folder.knownMissing(jpegName, name)) return std::string();
    fd = folder.openFile(jpegName);
    openError = errno;
    if (fd < 0 && folder.exists(name) && makeJpegOnce(path, jpeg)) {
      fd = folder.openFile(jpegName);
      openError = errno;
    }
    name = jpegName;
    path = jpeg;
  } else {
    fd = folder.openFile(name);
    openError = errno;
  }
  if (fd < 0) {
    // A file that cannot be read but is too large is still logged as such.
    if (openError == EACCES) tooLarge(folder.fileSize(name), path);
    return std::string();
  }
  std::string bytes = readPhoto(fd, path);
  ::close(fd);
  return bytes;
}

}  // namespace tavok
