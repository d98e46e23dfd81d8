#include "utility/parsing/MsgRecord.h"

#include <ctime>

#include "platform/Files.h"
#include "utility/config/Config.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/log/WriteFile.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr SettingAt kHost{SettingMoment::Once, SettingFile::Host};
constexpr SettingAt kModule{SettingMoment::Once, SettingFile::Module};
constexpr SettingKey<RecordSettings> kRows[] = {
    intKey(kHost, "common", "birthday-as-org", 0, &RecordSettings::birthdayAsOrg),
    intKey(kModule, "common", "special-id", 0, &RecordSettings::specialId),
    intKey(kModule, "k5", "is-multi-block-id", 1, &RecordSettings::multiBlockId),
};

// The last two dashes of a special-id text, or npos.
bool splitAtLastTwoDashes(const std::string& text, std::string& head, std::string& middle,
                          std::string& tail) {
  // Searching from the end lets the head contain dashes itself: "Gate-1-12345-20300101" splits
  // into "Gate-1", "12345" and "20300101". On failure the three outputs are left as they were.
  std::size_t last = text.rfind('-');
  // A dash at position 0 has nothing before it, and last - 1 would wrap around in the next search.
  if (last == std::string::npos || last == 0) return false;
  std::size_t before = text.rfind('-', last - 1);
  if (before == std::string::npos) return false;
  head = text.substr(0, before);
  middle = text.substr(before + 1, last - before - 1);
  tail = text.substr(last + 1);
  return true;
}

}  // namespace

std::span<const SettingKey<RecordSettings>> recordSettingKeys() { return kRows; }

void nowTimes(RecordTime& time, std::string& timeText, std::string& timeStamp) {
  // One clock reading feeds the numbers and both texts, so they cannot disagree across a second's
  // change.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  char buffer[128];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  timeText = buffer;
  std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  timeStamp = buffer;
}

std::string openDoorResultText(const std::string& code) {
  struct Row {
    const char* code;
    const char* text;
  };
  static constexpr Row kRows[] = {
      {"0", "设备自动开门"}, {"1", "服务自动开门"}, {"2", "手动开门"}, {"9", "未开门"}};
  for (const Row& row : kRows)
    if (code == row.code) return row.text;
  return "服务未开门";
}

MsgRecord::MsgRecord() { clear(); }

// Assigns from the Blank constructor because the default constructor calls clear itself and would
// recurse without end.
void MsgRecord::clear() {
  *this = MsgRecord(Blank{});
  nowTimes(time, timeText, timeStamp);
}

MsgRecord MsgRecord::fromLocalIdCard(const IdCardInfo& card, const std::string& source) {
  MsgRecord r;
  r.info = source + "-" + source;
  r.cardNo = card.number;
  r.name = card.name;
  r.gender = card.gender;
  r.nation = card.nation;
  r.idExtra = card.extra;
  r.birthday = card.birthday;
  r.address = card.address;
  r.validFrom = card.validFrom;
  r.validUntil = card.validUntil;
  r.authority = card.authority;
  writeLogLine("时间 = %s, 信息 = %s, 姓名 = %s, 卡号 = %s\n",
               escapeControlBytes(r.timeText).c_str(), escapeControlBytes(r.info).c_str(),
               escapeControlBytes(r.name).c_str(), escapeControlBytes(r.cardNo).c_str());
  return r;
}

int MsgRecord::parseSpecialId(const std::string& text) {
  std::string head, card, validity;
  if (text.empty() || !splitAtLastTwoDashes(text, head, card, validity)) return -1;
  writeLogLine("时间 = %s, 信息 = %s, 卡号 = %s, 有效时间 = %s\n",
               escapeControlBytes(timeText).c_str(), escapeControlBytes(head).c_str(),
               escapeControlBytes(card).c_str(), escapeControlBytes(validity).c_str());
  info = head;
  cardNo = card;
  validFrom = validity.substr(0, 8);
  return 0;
}

void MsgRecord::fillFromUserTable(const RecordSettings& settings, const std::string& key,
                                  const UserLookupFn& lookup) {
  if (!lookup) return;
  name = lookup(key, 0);
  gender = lookup(key, 2);
  nation = lookup(key, 3);
  if (key.empty()) cardNo = lookup(key, 4);
  address = lookup(key, 5);
  if (settings.birthdayAsOrg) {
    birthday = lookup(key, 16);
    for (int field = 17; field <= 19; ++field) {
      std::string part = lookup(key, field);
      if (!part.empty()) birthday += "/" + part;
    }
  } else {
    birthday = lookup(key, 6);
  }
}

int MsgRecord::direction(const std::string& inKeyword, const std::string& outKeyword) const {
  if (!ctrl.direction.empty()) return toInt(ctrl.direction);
  // The exit keyword is tested first, so a text containing both keywords gives 2. Empty keywords
  // must be skipped because find would match them in every text.
  if (!outKeyword.empty() && info.find(outKeyword) != std::string::npos) return 2;
  if (!inKeyword.empty() && info.find(inKeyword) != std::string::npos) return 1;
  return 0;
}

std::string MsgRecord::directionText(const std::string& inKeyword,
                                     const std::string& outKeyword) const {
  switch (direction(inKeyword, outKeyword)) {
    case 1:
      return "进";
    case 2:
      return "出";
    default:
      return "未知";
  }
}

std::string MsgRecord::toTabLine() const {
  // The order of these pointers is the column order of the saved line. Each of the 20 fields is
  // followed by a tab, the last one too, so empty fields keep their column.
  const std::string* fields[] = {
      &timeText,    &name,      &gender,           &nation,          &birthday,
      &address,     &cardNo,    &authority,        &validFrom,       &validUntil,
      &info,        &result,    &doorAction,       &ctrl.resultCode, &ctrl.direction,
      &ctrl.reader, &ctrl.door, &ctrl.userField15, &ctrl.userField9, &ctrl.hexCard};
  std::string line;
  for (const std::string* field : fields) {
    line += *field;
    line += '\t';
  }
  line += '\n';
  return line;
}

int MsgRecord::saveIdTxt() const {
  if (cardNo.empty()) return -1;
  if (cardNo.size() != 18) return 0;
  if (!isSafeNameComponent(cardNo)) {
    writeLogLine("unsafe card number, identity text not saved, cardNo=%s\n",
                 escapeControlBytes(cardNo).c_str());
    return 0;
  }
  std::string path = ".\\xml\\" + cardNo + ".txt";
  if (platform::fileSize(path) > 0) return 0;
  writeFile(path, toTabLine(), "wb");
  return 0;
}

namespace {

// The twenty text columns of a photo-query row, in their order.
using RecordText = std::string& (*)(MsgRecord&);
constexpr RecordText kPhotoQueryColumns[] = {
    [](MsgRecord& r) -> std::string& { return r.timeText; },
    [](MsgRecord& r) -> std::string& { return r.name; },
    [](MsgRecord& r) -> std::string& { return r.gender; },
    [](MsgRecord& r) -> std::string& { return r.nation; },
    [](MsgRecord& r) -> std::string& { return r.birthday; },
    [](MsgRecord& r) -> std::string& { return r.address; },
    [](MsgRecord& r) -> std::string& { return r.cardNo; },
    [](MsgRecord& r) -> std::string& { return r.authority; },
    [](MsgRecord& r) -> std::string& { return r.validFrom; },
    [](MsgRecord& r) -> std::string& { return r.validUntil; },
    [](MsgRecord& r) -> std::string& { return r.info; },
    [](MsgRecord& r) -> std::string& { return r.result; },
    [](MsgRecord& r) -> std::string& { return r.doorAction; },
    [](MsgRecord& r) -> std::string& { return r.ctrl.resultCode; },
    [](MsgRecord& r) -> std::string& { return r.ctrl.direction; },
    [](MsgRecord& r) -> std::string& { return r.ctrl.reader; },
    [](MsgRecord& r) -> std::string& { return r.ctrl.door; },
    [](MsgRecord& r) -> std::string& { return r.remark; },
    [](MsgRecord& r) -> std::string& { return r.ctrl.userField15; },
    [](MsgRecord& r) -> std::string& { return r.ctrl.userField9; },
};

}  // namespace

std::string& photoQueryText(MsgRecord& record, int column) {
  return kPhotoQueryColumns[column](record);
}

}  // namespace tavok
