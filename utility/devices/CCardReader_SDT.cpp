#include "utility/devices/CCardReader_SDT.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Threads.h"
#include "utility/config/Config.h"
#include "utility/config/VendorLibraryPath.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/IdCardParser.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/SafeFileToken.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr int kFirstUsbPort = 1001;
constexpr int kLastUsbPort = 1016;
constexpr int kLastSerialPort = 16;
constexpr std::size_t kSamIdSize = 128;
constexpr std::size_t kMaxNumberInName = 18;
constexpr int kSerialKind = 1;
constexpr int kUsbKind = 2;

constexpr SettingKey<IdReaderResetSetting> kResetRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Module}, "common", "reset", -1,
           &IdReaderResetSetting::reset),
};

constexpr SettingAt kInit{SettingMoment::EachCall, SettingFile::Module};
constexpr std::size_t kLibraryRoom = 1023;
constexpr SettingKey<IdReaderSettings> kRows[] = {
    intKey(kInit, "port", "fix", -1, &IdReaderSettings::fix),
    intKey(kInit, "port", "start", -1, &IdReaderSettings::start),
    intKey(kInit, "port", "combaud", 0, &IdReaderSettings::combaud),
    textKey(kInit, "port", "id-library", kLibraryRoom, &IdReaderSettings::readerLibrary,
            "libsdtapi.so"),
    textKey(kInit, "port", "wlt-library", kLibraryRoom, &IdReaderSettings::decoderLibrary,
            "libWltRS.so"),
    intKey(kInit, "common", "openinif", 0, &IdReaderSettings::openInCall),
    intKey(kInit, "common", "check-dev-id", 1, &IdReaderSettings::checkDevId),
};

// Spans 1 to 1016, including the numbers between the serial and the USB ports; 0, the value of
// port_ when no port is chosen, fails.
bool isReaderPort(int port) { return port >= 1 && port <= kLastUsbPort; }

void* openLibrary(const std::string& setting) {
  const std::string path = vendorLibraryPath(setting);
  // RTLD_NOW makes a library with unresolved functions fail here and not in the middle of a read;
  // RTLD_LOCAL keeps its symbols out of other libraries' lookups.
  return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::span<const SettingKey<IdReaderResetSetting>> idReaderResetSettingKeys() { return kResetRows; }
std::span<const SettingKey<IdReaderSettings>> idReaderSettingKeys() { return kRows; }

bool readIdReaderResetSetting() {
  IdReaderResetSetting s;
  readSettings(idReaderResetSettingKeys(), s);
  return s.reset != -1 && s.reset != 0;
}

CCardReader_SDT::CCardReader_SDT(int presetPort, const IdParserSettings& parse,
                                 LocalReadOptions options)
    : presetPort_(presetPort), options_(std::move(options)), parse_(parse) {}

CCardReader_SDT::~CCardReader_SDT() { close(); }

// getBmp_ is set last in load(), so when it is there the reader's entry points were found as well.
bool CCardReader_SDT::loaded() const { return readerLibrary_ != nullptr && getBmp_ != nullptr; }

// A failure can leave a library open; init() answers it with failInit(), whose close() cleans up.
bool CCardReader_SDT::load() {
  readerLibrary_ = openLibrary(settings_.readerLibrary);
  decoderLibrary_ = openLibrary(settings_.decoderLibrary);
  if (readerLibrary_ == nullptr || decoderLibrary_ == nullptr) return false;
  if (!lookUpSdtApi(readerLibrary_, sdt_)) return false;
  getBmp_ = reinterpret_cast<WltGetBmpFn>(dlsym(decoderLibrary_, "GetBmp"));
  return getBmp_ != nullptr;
}

bool CCardReader_SDT::failInit() {
  if (options_.sleep)
    options_.sleep(kInitFailureWaitMs);
  else
    platform::sleepMs(kInitFailureWaitMs);
  close();
  return false;
}

bool CCardReader_SDT::init() {
  readSettings(idReaderSettingKeys(), settings_);
  if (!load()) return failInit();
  if (!findPort()) return failInit();
  if (settings_.checkDevId != 0 && samId().empty()) return failInit();
  if (settings_.combaud != 0) {
    unsigned int current = 0;
    sdt_.getComBaud(port_, &current);
    sdt_.setComBaud(port_, current, static_cast<unsigned int>(settings_.combaud));
  }
  return true;
}

// The preset port, else the configured one, alone; else the USB ports,
// then the serial ports from [port] start.
bool CCardReader_SDT::findPort() {
  const int chosen = presetPort_ != 0 ? presetPort_ : settings_.fix;
  // A chosen port that fails ends the search; no other port is tried. 0 means no preset port, -1
  // no configured one.
  if (chosen != -1) return tryPort(chosen);
  for (int port = kFirstUsbPort; port <= kLastUsbPort; ++port)
    if (tryPort(port)) return true;
  // A start of 5 searches ports 5 to 16; a missing start, or one of 20, searches from 1.
  const int start =
      settings_.start == -1 || settings_.start > kLastSerialPort ? 1 : settings_.start;
  for (int port = start; port <= kLastSerialPort; ++port)
    if (tryPort(port)) return true;
  return false;
}

// A port that opens but is not the reader's is closed again before the
// next is tried, so a search leaves no port open in the library.
bool CCardReader_SDT::tryPort(int port) {
  if (openPort(port) != 0) return false;
  if (settings_.checkDevId == 0 || !samId().empty()) return true;
  if (settings_.openInCall == 0 && port >= 1) sdt_.closePort(port);
  // Forgets the port that openPort() stored, so that close() does not close it a second time.
  port_ = 0;
  return false;
}

int CCardReader_SDT::openPort(int port) {
  if (!loaded()) return -1;
  // No library call is made here: the port is just remembered, so whether a reader is there shows
  // first in samId() or a card call.
  if (settings_.openInCall != 0) {
    port_ = port;
    lastResult_ = kSuccess;
    return 0;
  }
  if (port < 1) return 0;
  lastResult_ = sdt_.openPort(port);
  if (lastResult_ == kSuccess) {
    port_ = port;
    return 0;
  }
  if (port <= kLastUsbPort) {
    sdt_.resetSam(port, 0);
    sdt_.resetSam(port, 1);
  }
  sdt_.closePort(port);
  return -1;
}

std::string CCardReader_SDT::samId() {
  if (!loaded() || !isReaderPort(port_)) return {};
  char text[kSamIdSize] = {};
  if (sdt_.getSamIdToStr(port_, text, settings_.openInCall) != kSuccess) return {};
  // Ends the text even if the library filled the whole buffer.
  text[kSamIdSize - 1] = '\0';
  return text;
}

bool CCardReader_SDT::read(IdCardInfo& info, std::string* portText, const std::string& dest) {
  const int result = readCard(info, dest);
  if (loaded() && options_.resetSam) sdt_.resetSam(port_, settings_.openInCall);
  if (portText != nullptr) *portText = formatString("端口%d", port_);
  return result == 0;
}

// Up to five tries, with no pause between them; the last code is kept.
bool CCardReader_SDT::findCard() {
  int code = lastResult_;
  for (int attempt = 0; attempt < kFindRetries; ++attempt) {
    unsigned char found[4] = {};
    code = sdt_.startFindIdCard(port_, found, settings_.openInCall);
    if (code != kCardFound) continue;
    unsigned char selected[8] = {};
    // A failed selection goes back to the search and uses up one of the tries.
    code = sdt_.selectIdCard(port_, selected, settings_.openInCall);
    if (code == kSuccess) return true;
  }
  lastResult_ = code;
  return false;
}

// The base message and the new-application text into info. The library's
// lengths are never trusted beyond the buffers: the text block is cut to
// its 256 bytes, a photo longer than its buffer fails the read, and an
// extra text whose call failed is empty.
int CCardReader_SDT::readDocument(IdCardInfo& info, uint8_t* photo, unsigned int& photoLength) {
  uint8_t text[kTextBufferSize] = {};
  unsigned int textLength = 0;
  photoLength = 0;
  const int result =
      sdt_.readBaseMsg(port_, text, &textLength, photo, &photoLength, settings_.openInCall);
  if (result != kSuccess) {
    lastResult_ = result;
    return -1;
  }
  if (photoLength > kPhotoBufferSize) {
    writeLogLine("读卡器给出的照片长度%u超出%zu字节，本次读卡失败\n", photoLength,
                 kPhotoBufferSize);
    return -1;
  }
  uint8_t app[kAppBufferSize] = {};
  unsigned int appLength = 0;
  if (sdt_.readNewAppMsg(port_, app, &appLength, settings_.openInCall) != kSuccess) appLength = 0;
  parseIdText(parse_, info, text, std::min<std::size_t>(textLength, kTextBlockSize), app,
              std::min<std::size_t>(appLength, kAppBufferSize), photo, photoLength, 0);
  return 0;
}

// <number>.wlt, the decoder, then the move of <number>.bmp to dest, made
// also when the decoder failed.
int CCardReader_SDT::storePhoto(const std::string& number, const uint8_t* photo,
                                unsigned int photoLength, const std::string& dest) {
  const std::string wlt = number + ".wlt";
  if (!writeFileQuietly(wlt, photo, photoLength)) {
    lastResult_ = kPhotoFileFailed;
    return -1;
  }
  std::string wltPath = platform::systemPath(wlt);
  const int decoded = getBmp_(wltPath.data(), port_ >= kFirstUsbPort ? kUsbKind : kSerialKind);
  moveBitmap(number + ".bmp", dest);
  if (decoded != 1) {
    lastResult_ = decoded;
    return -1;
  }
  lastResult_ = kSuccess;
  return 0;
}

int CCardReader_SDT::readCard(IdCardInfo& info, const std::string& dest) {
  // Cleared first, so that a failed read does not leave the previous card's data with the caller.
  info = IdCardInfo{};
  if (!loaded() || !isReaderPort(port_)) return -1;
  if (!findCard()) return -1;
  uint8_t photo[kPhotoBufferSize] = {};
  unsigned int photoLength = 0;
  if (readDocument(info, photo, photoLength) != 0) return -1;
  // The number comes from the card and becomes a file name, so it is checked before the first file
  // is written; its length has to be 1 to 18.
  if (!isSafeFileToken(info.number, 1, kMaxNumberInName)) {
    writeLogLine("证件号码不能用作文件名，本次读卡失败\n");
    return -1;
  }
  return storePhoto(info.number, photo, photoLength, dest);
}

// Without replacing: an existing dest stays and the bitmap keeps its name.
// A file system without the no-replace rename gets link and unlink, which
// never replace either.
void CCardReader_SDT::moveBitmap(const std::string& from, const std::string& dest) const {
  if (dest.empty()) return;
  const std::string source = platform::systemPath(from);
  const std::string target = platform::systemPath(dest);
  if (options_.replaceDest) {
    ::rename(source.c_str(), target.c_str());
    return;
  }
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return;
  // Other errors, such as an existing dest, end here. unlink runs only after link has succeeded,
  // so the bitmap keeps at least one name.
  if ((errno == EINVAL || errno == ENOSYS) && ::link(source.c_str(), target.c_str()) == 0)
    ::unlink(source.c_str());
}

void CCardReader_SDT::close() {
  // Has to come before dlclose, since closePort points into the reader library, and before
  // settings_ is reset, since openInCall is needed here.
  if (sdt_.closePort != nullptr && settings_.openInCall == 0 && isReaderPort(port_))
    sdt_.closePort(port_);
  if (readerLibrary_ != nullptr) dlclose(readerLibrary_);
  if (decoderLibrary_ != nullptr) dlclose(decoderLibrary_);
  readerLibrary_ = nullptr;
  decoderLibrary_ = nullptr;
  // No pointer into an unloaded library may remain; a second close(), such as the destructor's,
  // then finds nothing to do.
  sdt_ = SdtEntryPoints{};
  getBmp_ = nullptr;
  port_ = 0;
  settings_ = Settings{};
  lastResult_ = kSuccess;
}

}  // namespace tavok
