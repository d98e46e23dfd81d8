// Test double of the desktop Mifare reader library: one reader answering on
// one serial port and one Mifare Classic 1K card (64 blocks, 16 sectors of
// four, block 3 of each the trailer: key A, access bits, user byte, key B).
// The card model follows the card: authentication is per sector and
// compares against the trailer's key A (mode 0x60) or key B (0x61); a failed
// authentication deselects the card, so the next access needs request,
// anticollision and select again; reading a trailer gives key A as zeros.
//
// Control functions (mrd*) let a test script the reader and the card, read
// the blocks back and see every entry-point call in order. A test dlopens
// this library itself and keeps its handle, so the state survives the code
// under test's dlclose.
//
// With MASTERRD_DOUBLE_STATE naming a file, the state also lives in that
// file: it is read at the first call after each load and written after
// every call, so a test can script and inspect a reader used by another
// process (lines "port N", "card XXXXXXXX" or "card none", "fail-write N",
// "block N <32 hex digits>", "log <call>").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define MRD_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kBlocks = 64;
constexpr int kBlockSize = 16;
constexpr long kBaud = 115200;
constexpr int kFailure = 1;

enum class Stage { Idle, Requested, SerialRead, Selected };

struct Reader {
  int port = 1;  // the COM port the reader answers on
  bool open = false;
  bool cardPresent = false;
  uint8_t serial[4] = {};
  uint8_t blocks[kBlocks][kBlockSize] = {};
  Stage stage = Stage::Idle;
  int authSector = -1;
  int writesUntilFailure = 0;  // 0: none fails; n: the nth write from now fails
  std::vector<std::string> log;
};

std::mutex gMutex;
Reader gReader;
bool gFileRead = false;
std::string gLogSnapshot;

bool isTrailer(int block) { return block % 4 == 3; }

void blankCard(Reader& r, const uint8_t* serial) {
  std::memcpy(r.serial, serial, 4);
  std::memset(r.blocks, 0, sizeof r.blocks);
  std::memcpy(r.blocks[0], serial, 4);
  r.blocks[0][4] = serial[0] ^ serial[1] ^ serial[2] ^ serial[3];
  r.blocks[0][5] = 0x08;
  r.blocks[0][6] = 0x04;
  for (int block = 3; block < kBlocks; block += 4) {
    static const uint8_t kFactory[kBlockSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                                 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(r.blocks[block], kFactory, kBlockSize);
  }
  r.cardPresent = true;
}

std::string hex(const uint8_t* bytes, int count) {
  std::string text;
  char digits[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

bool unhex(const std::string& text, uint8_t* out, int count) {
  if (static_cast<int>(text.size()) != count * 2) return false;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    std::string pair = text.substr(std::size_t(i) * 2, 2);
    out[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
    if (*end != '\0') return false;
  }
  return true;
}

const char* stateFile() { return std::getenv("MASTERRD_DOUBLE_STATE"); }

void readStateLine(Reader& r, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "port") {
    in >> r.port;
  } else if (word == "fail-write") {
    in >> r.writesUntilFailure;
  } else if (word == "card") {
    std::string serialText;
    in >> serialText;
    uint8_t serial[4];
    if (unhex(serialText, serial, 4)) {
      blankCard(r, serial);
    } else {
      r.cardPresent = false;
    }
  } else if (word == "block") {
    int block = -1;
    std::string bytes;
    in >> block >> bytes;
    if (block >= 0 && block < kBlocks) unhex(bytes, r.blocks[block], kBlockSize);
  } else if (word == "log") {
    r.log.push_back(line.size() > 4 ? line.substr(4) : std::string());
  }
}

void readStateFileOnce() {
  if (gFileRead) return;
  gFileRead = true;
  const char* path = stateFile();
  if (path == nullptr) return;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) readStateLine(gReader, line);
}

void writeStateFile() {
  const char* path = stateFile();
  if (path == nullptr) return;
  const Reader& r = gReader;
  std::ofstream out(path, std::ios::trunc);
  out << "port " << r.port << "\n";
  out << "card " << (r.cardPresent ? hex(r.serial, 4) : "none") << "\n";
  out << "fail-write " << r.writesUntilFailure << "\n";
  for (int block = 0; block < kBlocks; ++block)
    out << "block " << block << " " << hex(r.blocks[block], kBlockSize) << "\n";
  for (const std::string& line : r.log) out << "log " << line << "\n";
}

// One entry-point call: the state read from its file first, the call and
// its result logged, the state written back.
template <class Body>
int entry(const std::string& call, Body body) {
  std::lock_guard<std::mutex> lock(gMutex);
  readStateFileOnce();
  int result = body(gReader);
  gReader.log.push_back(call + " = " + std::to_string(result));
  writeStateFile();
  return result;
}

std::string args(std::initializer_list<long> values) {
  std::string text;
  for (long v : values) text += " " + std::to_string(v);
  return text;
}

void deselect(Reader& r) {
  r.stage = Stage::Idle;
  r.authSector = -1;
}

bool selected(const Reader& r) { return r.open && r.cardPresent && r.stage == Stage::Selected; }

// Mode 0x60 checks key A (trailer bytes 0-5), 0x61 key B (bytes 10-15).
bool keyMatches(const Reader& r, uint8_t mode, int block, const uint8_t* key) {
  const uint8_t* trailer = r.blocks[(block / 4) * 4 + 3];
  if (mode == 0x60) return std::memcmp(key, trailer, 6) == 0;
  if (mode == 0x61) return std::memcmp(key, trailer + 10, 6) == 0;
  return false;
}

bool authenticated(const Reader& r, int block) {
  return selected(r) && block >= 0 && block < kBlocks && r.authSector == block / 4;
}

}  // namespace

extern "C" {

// The vendor's entry points.

MRD_EXPORT int rf_init_com(int port, long baud) {
  return entry("rf_init_com" + args({port, baud}), [&](Reader& r) {
    r.open = port == r.port && baud == kBaud;
    deselect(r);
    return r.open ? 0 : kFailure;
  });
}

MRD_EXPORT int rf_ClosePort() {
  return entry("rf_ClosePort", [](Reader& r) {
    r.open = false;
    deselect(r);
    return 0;
  });
}

MRD_EXPORT int rf_init_type(uint16_t icdev, uint8_t type) {
  return entry("rf_init_type" + args({icdev, type}),
               [](Reader& r) { return r.open ? 0 : kFailure; });
}

MRD_EXPORT int rf_beep(uint16_t icdev, int units) {
  return entry("rf_beep" + args({icdev, units}), [](Reader& r) { return r.open ? 0 : kFailure; });
}

MRD_EXPORT int rf_atqb(uint16_t icdev, uint8_t mode, uint8_t* answer, uint8_t* length) {
  return entry("rf_atqb" + args({icdev, mode}), [](Reader&) { return kFailure; });
}

MRD_EXPORT int rf_antenna_sta(uint16_t icdev, uint8_t mode) {
  return entry("rf_antenna_sta" + args({icdev, mode}),
               [](Reader& r) { return r.open ? 0 : kFailure; });
}

MRD_EXPORT int rf_request(uint16_t icdev, uint8_t mode, uint16_t* cardType) {
  return entry("rf_request" + args({icdev, mode}), [&](Reader& r) {
    deselect(r);
    if (!r.open || !r.cardPresent || mode != 0x52) return kFailure;
    r.stage = Stage::Requested;
    *cardType = 0x0004;
    return 0;
  });
}

MRD_EXPORT int rf_anticoll(uint16_t icdev, uint8_t bitCount, uint8_t* serial, uint8_t* length) {
  return entry("rf_anticoll" + args({icdev, bitCount}), [&](Reader& r) {
    if (!r.open || !r.cardPresent || r.stage != Stage::Requested) return kFailure;
    std::memcpy(serial, r.serial, 4);
    *length = 4;
    r.stage = Stage::SerialRead;
    return 0;
  });
}

#ifndef MASTERRD_WITHOUT_SELECT
MRD_EXPORT int rf_select(uint16_t icdev, uint8_t* serial, uint8_t serialLength, uint8_t* size) {
  return entry("rf_select" + args({icdev, serialLength}) + " " + hex(serial, 4), [&](Reader& r) {
    if (!r.open || !r.cardPresent || r.stage != Stage::SerialRead || serialLength != 4 ||
        std::memcmp(serial, r.serial, 4) != 0)
      return kFailure;
    r.stage = Stage::Selected;
    *size = 0x08;
    return 0;
  });
}
#endif

MRD_EXPORT int rf_halt(uint16_t icdev) {
  return entry("rf_halt" + args({icdev}), [](Reader& r) {
    deselect(r);
    return 0;
  });
}

MRD_EXPORT int rf_M1_authentication2(uint16_t icdev, uint8_t mode, uint8_t block, uint8_t* key) {
  return entry("rf_M1_authentication2" + args({icdev, mode, block}) + " " + hex(key, 6),
               [&](Reader& r) {
                 if (!selected(r) || block >= kBlocks || !keyMatches(r, mode, block, key)) {
                   deselect(r);
                   return kFailure;
                 }
                 r.authSector = block / 4;
                 return 0;
               });
}

MRD_EXPORT int rf_M1_read(uint16_t icdev, uint8_t block, uint8_t* data, uint8_t* length) {
  return entry("rf_M1_read" + args({icdev, block}), [&](Reader& r) {
    if (!authenticated(r, block)) return kFailure;
    std::memcpy(data, r.blocks[block], kBlockSize);
    if (isTrailer(block)) std::memset(data, 0, 6);  // key A never reads back
    *length = kBlockSize;
    return 0;
  });
}

MRD_EXPORT int rf_M1_write(uint16_t icdev, uint8_t block, uint8_t* data) {
  return entry("rf_M1_write" + args({icdev, block}) + " " + hex(data, kBlockSize), [&](Reader& r) {
    bool injected = r.writesUntilFailure > 0 && --r.writesUntilFailure == 0;
    if (injected || !authenticated(r, block) || block == 0) return kFailure;
    std::memcpy(r.blocks[block], data, kBlockSize);
    return 0;
  });
}

MRD_EXPORT int rf_get_snr(uint16_t icdev, uint8_t* serial) {
  return entry("rf_get_snr" + args({icdev}), [](Reader&) { return kFailure; });
}

// Control functions.

// Reader on COM1, no card, no failure, an empty log.
MRD_EXPORT void mrdReset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReader = Reader{};
}

MRD_EXPORT void mrdSetReaderPort(int port) {
  std::lock_guard<std::mutex> lock(gMutex);
  gReader.port = port;
}

// A blank card (factory keys FF x 6, access bits FF 07 80 69) with this
// 4-byte serial lies on the reader.
MRD_EXPORT void mrdPlaceBlankCard(const uint8_t* serial) {
  std::lock_guard<std::mutex> lock(gMutex);
  blankCard(gReader, serial);
  deselect(gReader);
}

MRD_EXPORT void mrdRemoveCard() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReader.cardPresent = false;
  deselect(gReader);
}

// The 16 bytes of a block as the card holds them (a trailer with its key A).
MRD_EXPORT void mrdSetBlock(int block, const uint8_t* data) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (block >= 0 && block < kBlocks) std::memcpy(gReader.blocks[block], data, kBlockSize);
}

MRD_EXPORT int mrdGetBlock(int block, uint8_t* out) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (block < 0 || block >= kBlocks) return -1;
  std::memcpy(out, gReader.blocks[block], kBlockSize);
  return 0;
}

// Keys A and B of a sector; the access bits and user byte stay.
MRD_EXPORT void mrdSetSectorKeys(int sector, const uint8_t* keyA, const uint8_t* keyB) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (sector < 0 || sector >= kBlocks / 4) return;
  uint8_t* trailer = gReader.blocks[sector * 4 + 3];
  std::memcpy(trailer, keyA, 6);
  std::memcpy(trailer + 10, keyB, 6);
}

// The nth rf_M1_write from now fails and writes nothing (0: none fails).
MRD_EXPORT void mrdFailWrite(int n) {
  std::lock_guard<std::mutex> lock(gMutex);
  gReader.writesUntilFailure = n;
}

// Every entry-point call since the last reset, one "name args = result" a
// line. The text stays valid until the next mrdLog.
MRD_EXPORT const char* mrdLog() {
  std::lock_guard<std::mutex> lock(gMutex);
  gLogSnapshot.clear();
  for (const std::string& line : gReader.log) gLogSnapshot += line + "\n";
  return gLogSnapshot.c_str();
}

MRD_EXPORT void mrdClearLog() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReader.log.clear();
}
}
