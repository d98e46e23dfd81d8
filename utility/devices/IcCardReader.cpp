#include "utility/devices/IcCardReader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "utility/codec/ByteOrder.h"
#include "utility/config/Config.h"
#include "utility/config/ConfigDescramble.h"
#include "utility/config/VendorLibraryPath.h"

namespace tavok {

namespace {

constexpr char kDefaultLibrary[] = "libMasterRD.so";
constexpr std::size_t kKeyDigits = 12;

constexpr uint16_t kDevice = 0;
constexpr long kBaud = 115200;
constexpr int kHighestPort = 15;
constexpr uint8_t kRequestAll = 0x52;  // every card, halted ones included
constexpr uint8_t kSerialBits = 4;
constexpr int kBlockSize = 16;
constexpr int kBlocksPerSector = 4;
// Blocks from 128 on lie in the 16-block sectors of a 4K card, whose
// trailers are not the fourth block: refused.
constexpr int kFirstRefusedBlock = 128;
constexpr int kDefaultMode = 96;
constexpr std::array<uint8_t, 6> kFactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An absolute name is used as it is; any other is looked up in the host
// program's folder, the one whose config.ini named it. Empty when no
// absolute path can be made.
std::string libraryPath(std::string name) {
  if (name.empty()) name = kDefaultLibrary;
  return vendorLibraryPathIn(programFolder().path(), name);
}

bool hexDigit(char c, uint8_t& value) {
  if (c >= '0' && c <= '9')
    value = uint8_t(c - '0');
  else if (c >= 'a' && c <= 'f')
    value = uint8_t(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    value = uint8_t(c - 'A' + 10);
  else
    return false;
  return true;
}

// The installation's sector key: 12 hexadecimal digits, nothing else.
bool readSectorKey(IcCardSettings& settings, std::array<uint8_t, 6>& key) {
  std::string text = descrambleConfigValue(settings.sectorKeyCrypt);
  if (text.empty()) text = settings.sectorKey;
  bool wellFormed = text.size() == kKeyDigits;
  for (std::size_t i = 0; wellFormed && i < kKeyDigits; i += 2) {
    uint8_t high = 0, low = 0;
    wellFormed = hexDigit(text[i], high) && hexDigit(text[i + 1], low);
    key[i / 2] = uint8_t(high << 4 | low);
  }
  std::fill(text.begin(), text.end(), '\0');
  std::fill(settings.sectorKey.begin(), settings.sectorKey.end(), '\0');
  std::fill(settings.sectorKeyCrypt.begin(), settings.sectorKeyCrypt.end(), '\0');
  if (!wellFormed) key.fill(0);
  return wellFormed;
}

uint8_t authenticationMode() {
  IcCardModeSettings s;
  readSettings(icCardModeSettingKeys(), s);
  return uint8_t(s.mode);
}

constexpr SettingAt kHost{SettingMoment::EachCall, SettingFile::Host};
constexpr std::size_t kTextRoom = 1023;
constexpr SettingKey<IcCardSettings> kRows[] = {
    textKey(kHost, "card", "ic-library", kTextRoom, &IcCardSettings::library, kDefaultLibrary),
    textKey(kHost, "card", "sector-key-crypt", kTextRoom, &IcCardSettings::sectorKeyCrypt),
    textKey(kHost, "card", "sector-key", kTextRoom, &IcCardSettings::sectorKey),
};

// Given to the profile functions unchanged: the current folder's file.
constexpr SettingKey<IcCardModeSettings> kModeRows[] = {
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::CurrentFolder}, "730K", "mode",
           kDefaultMode, &IcCardModeSettings::mode),
};

}  // namespace

std::span<const SettingKey<IcCardSettings>> icCardSettingKeys() { return kRows; }
std::span<const SettingKey<IcCardModeSettings>> icCardModeSettingKeys() { return kModeRows; }

IcCardReader& IcCardReader::instance() {
  static IcCardReader reader;
  return reader;
}

std::unique_lock<std::mutex> IcCardReader::lock() { return std::unique_lock<std::mutex>(mutex_); }

// Does not call dlclose, so the caller must do that with its own handle or beforehand. port_ is
// left as it was.
void IcCardReader::forget() {
  library_ = nullptr;
  entry_ = MasterRdEntryPoints{};
  sectorKey_.fill(0);
}

bool IcCardReader::load() {
  unload();
  IcCardSettings settings;
  readSettings(icCardSettingKeys(), settings);
  std::array<uint8_t, 6> key{};
  if (!readSectorKey(settings, key)) return false;
  std::string path = libraryPath(settings.library);
  void* library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  if (!lookUpMasterRd(library, entry_)) {
    dlclose(library);
    forget();
    return false;
  }
  library_ = library;
  sectorKey_ = key;
  key.fill(0);
  return true;
}

int IcCardReader::open(int port) {
  if (entry_.initCom == nullptr) return -1;
  if (entry_.closePort != nullptr) entry_.closePort();
  // Tested after the close, so a refused number such as 16 still leaves the earlier port closed,
  // while port_ keeps its value.
  if (port > kHighestPort) return -1;
  int first = port == 0 ? 1 : port;
  int last = port == 0 ? kHighestPort : port;
  for (int tried = first; tried <= last; ++tried) {
    if (entry_.initCom(tried, kBaud) == 0) {
      port_ = tried;
      return 0;
    }
    if (entry_.closePort != nullptr) entry_.closePort();
  }
  return -1;
}

int IcCardReader::close() {
  if (entry_.closePort != nullptr) entry_.closePort();
  return 0;
}

int IcCardReader::unload() {
  if (library_ == nullptr) return 0;
  // Closing the port needs the library still mapped and dlclose needs the handle, so forget()
  // comes last.
  if (entry_.closePort != nullptr) entry_.closePort();
  dlclose(library_);
  forget();
  return 0;
}

void IcCardReader::beep(int milliseconds) {
  if (entry_.beep != nullptr) entry_.beep(kDevice, milliseconds / 10);
}

int IcCardReader::readSerial(uint32_t* out) {
  if (entry_.request == nullptr || entry_.anticoll == nullptr || entry_.select == nullptr)
    return -1;
  uint16_t cardType = 0;
  uint8_t serial[kBlockSize] = {};
  uint8_t length = 0;
  uint8_t size = 0;
  if (entry_.request(kDevice, kRequestAll, &cardType) != 0) return -1;
  // Only a four-byte serial is accepted; any other length ends in -1 before the select.
  if (entry_.anticoll(kDevice, kSerialBits, serial, &length) != 0 || length != 4) return -1;
  if (entry_.select(kDevice, serial, 4, &size) != 0) return -1;
  // Bytes 78 56 34 12 (hexadecimal) give 0x12345678.
  if (out != nullptr) *out = le32(serial);
  return 0;
}

uint32_t IcCardReader::cardSerial() {
  uint32_t serial = 0;
  return readSerial(&serial) == 0 ? serial : 0;
}

bool IcCardReader::authenticate(uint8_t mode, int block, const uint8_t* key) {
  // The vendor call takes a non-const pointer, so it gets a copy and cannot alter the caller's
  // key; the copy is wiped afterwards. The entry point is not tested here: writeBlock() has done
  // that.
  uint8_t copy[6];
  std::memcpy(copy, key, sizeof copy);
  bool ok = entry_.authentication(kDevice, mode, uint8_t(block), copy) == 0;
  std::memset(copy, 0, sizeof copy);
  return ok;
}

bool IcCardReader::writeData(int block, const uint8_t* data) {
  uint8_t copy[kBlockSize];
  std::memcpy(copy, data, sizeof copy);
  return entry_.write(kDevice, uint8_t(block), copy) == 0;
}

// A blank card: select it again (the failed authentication deselected it),
// authenticate with the factory key and make the sector key both keys of
// the sector, keeping its access bits and user byte (trailer bytes 6-9).
int IcCardReader::personaliseSector(uint8_t mode, int firstBlock) {
  if (readSerial(nullptr) != 0) return -1;
  if (!authenticate(mode, firstBlock, kFactoryKey.data())) return -1;
  int trailer = firstBlock + kBlocksPerSector - 1;
  uint8_t bytes[kBlockSize] = {};
  uint8_t length = 0;
  // A short read is refused because bytes 6 to 9 go back to the card exactly as read.
  if (entry_.read(kDevice, uint8_t(trailer), bytes, &length) != 0 || length != kBlockSize)
    return -1;
  std::memcpy(bytes, sectorKey_.data(), 6);
  std::memcpy(bytes + 10, sectorKey_.data(), 6);
  bool written = writeData(trailer, bytes);
  std::memset(bytes, 0, sizeof bytes);
  return written ? 0 : -1;
}

int IcCardReader::writeBlock(int block, const uint8_t* data) {
  if (entry_.select == nullptr || entry_.authentication == nullptr || entry_.read == nullptr ||
      entry_.write == nullptr)
    return -1;
  if (block < 0 || block >= kFirstRefusedBlock) return -1;
  if (readSerial(nullptr) != 0) return -1;
  uint8_t mode = authenticationMode();
  // Clears the two low bits to get the sector's first block: block 6 gives 4, whose trailer is
  // block 7.
  int firstBlock = block & ~(kBlocksPerSector - 1);
  // Re-keying runs only when the sector key is refused. Once it succeeds, the data is written
  // without a second authentication.
  if (!authenticate(mode, firstBlock, sectorKey_.data()) &&
      personaliseSector(mode, firstBlock) != 0)
    return -1;
  return writeData(block, data) ? 0 : -1;
}

}  // namespace tavok
