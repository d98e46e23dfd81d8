#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"
#include "utility/devices/SdtEntryPoints.h"
#include "utility/parsing/IdCardInfo.h"
#include "utility/parsing/IdCardParser.h"

namespace tavok {

// How one read treats its caller's surroundings.
struct LocalReadOptions {
  // False: an existing bitmap destination stays, and the new bitmap keeps
  // its own name <number>.bmp beside it. True: the bitmap is renamed over
  // the destination (atomically).
  bool replaceDest = false;
  // The waits after a failed init (milliseconds); null sleeps. A caller
  // that must stop promptly gives one that wakes on its stop.
  std::function<void(int ms)> sleep;
  // True: the SAM is reset after every read (the owner's [common] reset,
  // readIdReaderResetSetting).
  bool resetSam = false;
};

// What init reads of the module folder's config.ini, at each init.
struct IdReaderSettings {
  int fix = -1;
  int start = -1;
  int combaud = 0;
  int openInCall = 0;
  int checkDevId = 1;
  std::string readerLibrary = "libsdtapi.so";
  std::string decoderLibrary = "libWltRS.so";
};
std::span<const SettingKey<IdReaderSettings>> idReaderSettingKeys();

// The second-generation ID-card reader attached to this computer (serial
// ports 1 to 16, USB ports 1001 to 1016), driven through the reader
// vendor's library with the photo decoder beside it. The object lives for
// one read: init loads both libraries and finds the reader, read reads the
// card on it, close closes the port and unloads both.
//
// Settings, from the module folder's config.ini, read at every init:
//   [port] fix          the reader's port; -1 searches (when no preset port)
//   [port] start        first serial port of the search; -1 or above 16: 1
//   [port] combaud      baud rate set once the reader is found; 0: left
//   [port] id-library   the reader library (default "libsdtapi.so")
//   [port] wlt-library  the photo decoder (default "libWltRS.so")
//   [common] openinif   1: the library opens and closes the port in each
//                       call; the driver never does
//   [common] check-dev-id  1: a port is the reader's only when its SAM id
//                       can be read
// A library setting that is an absolute path is used as it is; a name is
// taken in the module folder. Whether the SAM is reset after every read
// is the owner's, in the options.
//
// Files go to the current folder: <number>.wlt (kept) and the decoder's
// <number>.bmp, which is moved to the destination. Only a document number
// of 1 to 18 ASCII letters and digits names a file; any other number fails
// the read and writes nothing. One thread at a time per object.
class CCardReader_SDT {
 public:
  // Reader library results relied on, and the driver's own.
  static constexpr int kSuccess = 144;
  static constexpr int kCardFound = 159;
  static constexpr int kPhotoFileFailed = 241;
  static constexpr int kFindRetries = 5;
  static constexpr int kInitFailureWaitMs = 5000;
  static constexpr std::size_t kTextBufferSize = 512;
  static constexpr std::size_t kTextBlockSize = 256;
  static constexpr std::size_t kPhotoBufferSize = 4024;
  static constexpr std::size_t kAppBufferSize = 1024;

  // parse: the settings the document text is parsed with, read once by
  // the reader's owner.
  CCardReader_SDT(int presetPort, const IdParserSettings& parse, LocalReadOptions options = {});
  ~CCardReader_SDT();  // closes
  CCardReader_SDT(const CCardReader_SDT&) = delete;
  CCardReader_SDT& operator=(const CCardReader_SDT&) = delete;

  // Loads both libraries, reads the settings and finds the reader's port.
  // On any failure: the 5-s wait, close, false.
  bool init();
  // readCard, the SAM reset when configured, and "端口%d" (GBK) with the
  // port into *portText when given, also after a failed read. True when
  // the card was read.
  bool read(IdCardInfo& info, std::string* portText, const std::string& dest);
  // Finds and reads the card on the reader, writes <number>.wlt, decodes it
  // and moves <number>.bmp to dest (also when the decoder failed). 0 or -1.
  int readCard(IdCardInfo& info, const std::string& dest);
  // Opens the port (nothing to do in open-in-call mode or below 1). 0 or
  // -1; a port that does not open has been closed again.
  int openPort(int port);
  // The SAM id of the current port; empty on failure.
  std::string samId();
  // Closes the port (unless open-in-call), unloads both libraries and
  // returns to the constructed state.
  void close();

  int port() const { return port_; }
  int lastResult() const { return lastResult_; }

 private:
  using Settings = IdReaderSettings;

  bool loaded() const;
  bool load();
  bool failInit();
  bool findPort();
  bool tryPort(int port);
  bool findCard();
  int readDocument(IdCardInfo& info, uint8_t* photo, unsigned int& photoLength);
  int storePhoto(const std::string& number, const uint8_t* photo, unsigned int photoLength,
                 const std::string& dest);
  void moveBitmap(const std::string& from, const std::string& dest) const;

  const int presetPort_;
  const LocalReadOptions options_;
  const IdParserSettings parse_;
  Settings settings_;
  int port_ = 0;
  void* readerLibrary_ = nullptr;   // owned: dlclose in close()
  void* decoderLibrary_ = nullptr;  // owned: dlclose in close()
  SdtEntryPoints sdt_;
  WltGetBmpFn getBmp_ = nullptr;
  int lastResult_ = kSuccess;
};

// [common] reset of the module folder's config.ini, read by the reader's
// owner when it is made.
struct IdReaderResetSetting {
  int reset = -1;
};
std::span<const SettingKey<IdReaderResetSetting>> idReaderResetSettingKeys();
// True when [common] reset is neither 0 nor -1 (which counts as 0).
bool readIdReaderResetSetting();

}  // namespace tavok
