#include "service/storage/RecordPhoto.h"

#include <atomic>

#include "platform/Files.h"
#include "platform/Threads.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/BmpToJpeg.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kLongestPhotoName = 18;
constexpr int kJpegQuality = 75;

bool isPhotoName(const std::string& cardNo) {
  if (cardNo.empty() || cardNo.size() > kLongestPhotoName) return false;
  for (unsigned char c : cardNo)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace

bool makeJpegOnce(const std::string& bmpPath, const std::string& jpegPath) {
  if (platform::pathExists(jpegPath)) return true;
  static std::atomic<unsigned> counter{0};
  const std::string temp = jpegPath + ".part" + std::to_string(platform::threadId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  if (bmpToJpeg(bmpPath, temp, kJpegQuality) == 0 && platform::moveFile(temp, jpegPath))
    return true;
  platform::removeFile(temp);
  return false;
}

std::string recordPhoto(const std::string& cardNo, const PhotoSettings& settings) {
  if (!isPhotoName(cardNo)) return std::string();
  std::string path = ".\\img\\" + cardNo + (settings.parseImage ? ".bmp" : ".wlt");
  if (settings.convertImage && toLowerAlpha(fileExtension(path)) == "bmp") {
    const std::string jpeg = replaceText(path, ".bmp", ".jpg", false);
    if (platform::pathExists(path)) makeJpegOnce(path, jpeg);
    path = jpeg;
  }
  const int64_t size = platform::fileSize(path);
  if (size <= 0) return std::string();
  if (size > int64_t(kLongestPhoto)) {
    writeLogLine("错误：照片文件%s大小为%lld字节，超过%zu字节，记录不带照片入库\n", path.c_str(),
                 static_cast<long long>(size), kLongestPhoto);
    return std::string();
  }
  std::string bytes = readFile(path);
  if (bytes.size() > kLongestPhoto) return std::string();  // grew since
  return bytes;
}

}  // namespace tavok
