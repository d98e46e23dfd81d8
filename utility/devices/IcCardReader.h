#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"
#include "utility/devices/MasterRdEntryPoints.h"

namespace tavok {

// The rows of the settings above: those read at every load(), and the mode.
struct IcCardSettings {
  std::string library = "libMasterRD.so";
  std::string sectorKeyCrypt;  // cleared after use
  std::string sectorKey;       // cleared after use
};
std::span<const SettingKey<IcCardSettings>> icCardSettingKeys();
struct IcCardModeSettings {
  int mode = 96;
};
std::span<const SettingKey<IcCardModeSettings>> icCardModeSettingKeys();

// The desktop Mifare Classic card reader behind the elevator-card commands,
// driven through its vendor library: open it on a serial port, beep, read
// the serial of the card on it and write 16-byte blocks, authenticating each
// sector with the installation's sector key and, on a blank card, first
// replacing the factory keys (FF x 6) by it as keys A and B.
//
// Settings, from config.ini in the host program's folder, read at every
// load():
//   [card] ic-library   the vendor library (default "libMasterRD.so"): a
//                       name in the host program's folder, or an absolute
//                       path used as it is;
//   [card] sector-key   the sector key, 12 hexadecimal digits (or
//                       sector-key-crypt in the scrambled form, which takes
//                       its place when not empty). Never logged.
// And from config.ini in the current folder, read at every writeBlock():
//   [730K] mode         96 authenticates with key A, 97 with key B (one byte).
//
// One object for the process. Its operations are guarded by lock(): a
// caller holds it across a whole sequence (open, read the serial, write the
// blocks), so two sequences never interleave on one card. Nothing is logged
// here; every failure is a result.
class IcCardReader {
 public:
  static IcCardReader& instance();

  // Any thread.
  [[nodiscard]] std::unique_lock<std::mutex> lock();

  // Guarded by lock(), all below.
  // Loads the library (a loaded one is unloaded first) and looks up its
  // entry points; false, with nothing loaded, when the library, one of the
  // required entry points or a well-formed sector key is missing.
  bool load();
  // The serial port (1 to 15; 0 searches COM1 to COM15): 0 and the port
  // recorded, or -1.
  int open(int port);
  // Closes the port when loaded; the recorded port stays. Always 0.
  int close();
  // Closes the port and unloads the library; every entry point is
  // forgotten. Always 0.
  int unload();
  // Beeps milliseconds / 10 units of 10 ms, when loaded.
  void beep(int milliseconds);
  // Selects the card on the reader: 0 and its serial (the 4 bytes read
  // little-endian) in *out when out is not null, or -1.
  int readSerial(uint32_t* out);
  // The card's serial; 0 when there is no card or nothing loaded.
  uint32_t cardSerial();
  // Writes a block of sectors 0 to 31 (blocks 0 to 127, four blocks a
  // sector); 0 or -1. Blocks from 128 on are refused without a call.
  int writeBlock(int block, const uint8_t* data);

  // The port recorded by the last successful open(), 0 when none.
  int port() const { return port_; }
  bool loaded() const { return library_ != nullptr; }

 private:
  IcCardReader() = default;
  void forget();
  bool authenticate(uint8_t mode, int block, const uint8_t* key);
  int personaliseSector(uint8_t mode, int firstBlock);
  bool writeData(int block, const uint8_t* data);

  std::mutex mutex_;
  void* library_ = nullptr;
  MasterRdEntryPoints entry_;
  int port_ = 0;
  std::array<uint8_t, 6> sectorKey_{};
};

}  // namespace tavok
