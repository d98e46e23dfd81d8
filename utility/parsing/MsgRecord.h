#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "utility/codec/RecordTime.h"
#include "utility/config/SettingKey.h"
#include "utility/parsing/IdCardInfo.h"

namespace tavok {

// The "|"-separated fields of a controller report kept in a record, and two
// fields the door service copies from the person's user-table entry.
struct ControllerFields {
  std::string field1;
  std::string deviceId;
  std::string resultCode;
  std::string logTime;
  std::string reader;
  std::string door;
  std::string direction;
  std::string deviceName;
  std::string msgType;
  std::string msgSubtype;
  std::string field12;
  std::string userField15;
  std::string userField9;
  std::string hexCard;
  bool operator==(const ControllerFields&) const = default;
};

// (key, field index 0-20) -> that field of the user-table entry filed under
// the key, "" when there is none. The door service passes its user table's
// (ListChecks::userLookup).
using UserLookupFn = std::function<std::string(const std::string& key, int field)>;

// Local time now into the six date and time parts and the two texts
// "%Y-%m-%d %H:%M:%S" and "%Y%m%d%H%M%S".
void nowTimes(RecordTime& time, std::string& timeText, std::string& timeStamp);

// "0" 设备自动开门, "1" 服务自动开门, "2" 手动开门, "9" 未开门, else 服务未开门.
std::string openDoorResultText(const std::string& code);

class ReportParser;

struct RecordSettings {
  int birthdayAsOrg = 0;  // [common] birthday-as-org, host-program config.ini
  int specialId = 0;      // [common] special-id, module config.ini
  int multiBlockId = 1;   // [k5] is-multi-block-id, module config.ini
};
// Read once per process by the parsers' owner (ReportParser.h).
std::span<const SettingKey<RecordSettings>> recordSettingKeys();

// One pass event: a controller report, a card swipe, an identity document
// or a record row read back from the database. A plain value.
class MsgRecord {
 public:
  // valid, time now, every text empty.
  MsgRecord();
  // Parses one controller message with the parser's settings and photo
  // decoder (the bytes are followed by a NUL in the caller's buffer and are
  // never changed): a special-id text, an identity-card frame (non-web,
  // 1,294 to 1,999 bytes), or a report text. Writes the summary line to the
  // run log (not for special-id texts).
  MsgRecord(const ReportParser& parser, const char* message, std::size_t length,
            const std::string& peer, const UserLookupFn& lookup, bool isWeb);

  void clear();
  // A document read by the local reader: info = source + "-" + source.
  static MsgRecord fromLocalIdCard(const IdCardInfo& card, const std::string& source);

  // "<info>-<card>-<validity>" split at its last two dashes; -1 (record
  // unchanged) for an empty text or fewer than two dashes.
  int parseSpecialId(const std::string& text);
  // The person's fields of the user-table entry filed under key; the
  // birthday is the organisation path when settings.birthdayAsOrg is set.
  void fillFromUserTable(const RecordSettings& settings, const std::string& key,
                         const UserLookupFn& lookup);
  // ctrl.direction as a number when set; else 2 when the out keyword occurs
  // in info, 1 for the in keyword, 0 otherwise.
  int direction(const std::string& inKeyword, const std::string& outKeyword) const;
  // 进, 出 or 未知.
  std::string directionText(const std::string& inKeyword, const std::string& outKeyword) const;
  std::string openDoorText() const { return openDoorResultText(doorAction); }
  // Twenty fields, each followed by a tab, then "\n".
  std::string toTabLine() const;
  // Writes xml\<cardNo>.txt once for an 18-character number; -1 for an empty
  // number, 0 otherwise. A number that is not a safe file name is skipped.
  int saveIdTxt() const;

  bool operator==(const MsgRecord&) const = default;

  bool valid = true;
  RecordTime time;
  std::string timeText;
  std::string timeStamp;
  std::string info;
  std::string cardNo;
  std::string validFrom;
  std::string name;
  std::string gender;
  std::string nation;
  std::string birthday;
  std::string address;
  std::string validUntil;
  std::string authority;
  std::string idExtra;
  std::string result;
  std::string doorAction;
  std::string remark;
  ControllerFields ctrl;
  uint32_t recordFlag = 0;

 private:
  struct Blank {};
  explicit MsgRecord(Blank) {}
  void parseMessage(const ReportParser& parser, const char* message, std::size_t length,
                    const std::string& peer, const UserLookupFn& lookup, bool isWeb);
  void parseIdFrame(const ReportParser& parser, const uint8_t* frame, std::size_t length,
                    const std::string& peer);
  void parseReportText(const RecordSettings& settings, const std::string& text,
                       const std::string& peer, const UserLookupFn& lookup);
  void unpackMultiBlock();
  void judgeValidity();
  void writeSummaryLine(std::size_t length) const;
};

// The record's text for a text column (0 to 19) of the photo query
// (dbQueryRecordsWithPhotos, utility/db/db.h): time, name, gender, nation,
// birthday, address, card number, authority, valid from, valid until, info,
// result, door action, the controller's result code, direction, reader and
// door, remark, user fields 15 and 9.
std::string& photoQueryText(MsgRecord& record, int column);

}  // namespace tavok
