#pragma once
#include "utility/parsing/IdCardParser.h"
#include "utility/parsing/IdPhotoDecoder.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// What the parsing layer reads of the configuration: the record's, the
// identity-card parser's and the photo decoder's settings.
struct ParseSettings {
  RecordSettings record;
  IdParserSettings idCard;
  PhotoDecoderSettings photo;
};

// The three catalogues (recordSettingKeys, idParserSettingKeys,
// photoDecoderSettingKeys) read now, from the files their rows name. The
// service reads them once per process, at its first start once the module
// folder is fixed. Any thread.
ParseSettings readParseSettings();

// The parse of controller messages into records (MsgRecord's parsing
// constructor) with the settings it was made with and the photo decoder
// they configure. The service keeps one for the process and hands it to
// every parse of a run; tests make their own. Every member: Any thread.
class ReportParser {
 public:
  explicit ReportParser(const ParseSettings& settings);
  ReportParser(const ReportParser&) = delete;
  ReportParser& operator=(const ReportParser&) = delete;

  const ParseSettings& settings() const { return settings_; }
  const IdPhotoDecoder& photos() const { return photos_; }

 private:
  const ParseSettings settings_;
  const IdPhotoDecoder photos_;
};

}  // namespace tavok
