#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// Identity photos: the 1,024 WLT bytes of a document are kept as
// img/<id>.wlt or decoded into img/<id>.bmp (and the copy bmp/<id>.bmp) by
// an outside decoder: the library libWltRS.so (entry point GetBmp) or the
// program deWlt in the current folder. One photo is decoded at a time; a
// busy decoder is skipped. An id that is not a safe file-name component is
// logged and skipped.

// GetBmp(WLT file path, port kind): 1 when a BMP of the same base name now
// lies beside the WLT file.
using WltDecodeFn = int (*)(const char* wltPath, int portKind);

// Makes img/<id>.bmp and bmp/<id>.bmp both exist from whichever exists and
// copies to dest; -1 when neither exists.
int copyIdPhoto(const std::string& id, const std::string& dest);
// Starts the decoder program (no shell, detached, stdio on /dev/null, in the
// current folder) unless the process named in pidFile runs.
void startWltService(const std::string& program, const std::string& pidFile);
// 0 when the process runs (a zombie does not), -1 otherwise.
int isProcessAlive(int pid);

constexpr const char* kWltLibraryName = "libWltRS.so";
constexpr const char* kWltProgramName = "deWlt";
constexpr const char* kWltPidFile = "dewlt.pid";

struct PhotoDecoderSettings {
  int parseImage = 1;            // [data] parse-image, module config.ini
  int badImageRepeatCount = 10;  // [k5] bad-image-repeat-cnt, config\static.ini
  std::string libraryPath;       // tests: load this file instead of libWltRS.so
};
// Read once per process by the parsers' owner (ReportParser.h).
std::span<const SettingKey<PhotoDecoderSettings>> photoDecoderSettingKeys();

// The photo decoder with the settings it was made with; it looks the
// decoder entry point up at its first need and keeps it (the library stays
// loaded for the process life). The service keeps one for the process.
// Every member: Any thread.
class IdPhotoDecoder {
 public:
  explicit IdPhotoDecoder(PhotoDecoderSettings settings);
  IdPhotoDecoder(const IdPhotoDecoder&) = delete;
  IdPhotoDecoder& operator=(const IdPhotoDecoder&) = delete;

  const PhotoDecoderSettings& settings() const { return settings_; }

  // Stores or decodes one document's photo; dest (empty: none) gets a copy
  // of the bitmap. Always 0.
  int parse2ndBmp(const std::string& id, const uint8_t* wlt, const std::string& dest,
                  bool forceDecode) const;
  // Writes the bytes to wltPath and decodes them: 1 a BMP was produced, 0
  // nothing attempted (no decoder, bad data, busy, unwritable file), else
  // the decoder's failure value (-1 in service mode).
  int parse2ndBmp_implement(const std::string& wltPath, const uint8_t* data,
                            std::size_t length) const;
  // The decoder entry point, looked up once; nullptr when there is none.
  WltDecodeFn getWltDecoder() const;
  // False when more than the configured number of equal bytes follow each
  // other (the byte before the first counts as 0).
  bool isPlausibleWlt(const uint8_t* bytes, std::ptrdiff_t length) const;

 private:
  const PhotoDecoderSettings settings_;
  mutable std::mutex lookupMutex_;
  mutable bool lookedUp_ = false;        // Guarded by lookupMutex_.
  mutable WltDecodeFn entry_ = nullptr;  // Guarded by lookupMutex_.
};

}  // namespace tavok
