#pragma once
#include <mutex>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// The settings the message processor reads itself (the service object's
// own settings come from BizHandler).

struct ProcessorSettings {
  int enableAllocId = 0;   // [common] enable-allocId, host-program config.ini
  int saveBadPackage = 1;  // [net] save-bad-package, module config.ini
};
// Read once per process, on first use; the run context hands them to the
// message processor.
ProcessorSettings processorSettings();
std::span<const SettingKey<ProcessorSettings>> processorSettingKeys();

// [common] save-asyn-rec of the module config.ini (default 2), as the file
// says now: read again whenever the file has changed since the last read.
int saveAsyncRecordSetting();

// [common] allocId-resp-cmd of the host-program config.ini: read at the
// first allocation and again while the text held is empty. The run context
// holds one for its run and hands it to the message processor. Any thread.
class AllocIdResponseTemplate {
 public:
  std::string get();

 private:
  std::mutex mutex_;
  std::string text_;  // Guarded by mutex_.
};

// The rows of these two, each read at its own moment as said above.
struct ProcessorFileSettings {
  int saveAsyncRecord = 2;
  std::string allocIdResponse = "setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0";
};
std::span<const SettingKey<ProcessorFileSettings>> processorFileSettingKeys();

// True when the template holds at most two conversions, each an integer
// one (flags, width and precision digits allowed), besides "%%".
bool isAllocIdTemplateSafe(const std::string& format);

}  // namespace tavok
