#pragma once
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// The record-server exchange's configuration, read afresh at every call
// (so a change takes effect at the next cycle), and the two values the
// exchange writes back.
struct RecordServerSettings {
  // The host program's config.ini, [updown].
  int enabled = 0;     // enabled
  std::string ip;      // ip (1,024 bytes)
  int port = 3000;     // port
  int timeouts = 10;   // timeouts: seconds of the connect
  int index = 0;       // index: USERID of the next download
  int perCount = 100;  // per-count: RECORDCOUNT of a download
  // The current folder's config.ini.
  std::string lastUploadLog;  // [updown] last-upload-log: time of the newest uploaded record
  int uploadPerCount = 20;    // [db] upload-per-count: records per batch
  std::string loadstr;        // [db] loadstr: the upload query (10,240 bytes)
};

RecordServerSettings readRecordServerSettings();
std::span<const SettingKey<RecordServerSettings>> recordServerSettingKeys();
// [updown] enabled alone.
bool recordServerEnabled();

// Seconds of a receive: [updown] timeouts read once per process (at least
// 1, as for the connect: 0 would mean no limit at all). Any thread.
int recordServerReceiveTimeout();
struct RecordServerTimeout {
  int timeouts = 10;
};
std::span<const SettingKey<RecordServerTimeout>> recordServerTimeoutSettingKeys();

// Write-backs; false when the file could not be written.
bool writeDownloadIndex(int index);                    // host program's config.ini
bool writeLastUploadLog(const std::string& timeText);  // current folder's config.ini

}  // namespace tavok
