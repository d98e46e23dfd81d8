// Turns one controller message into a MsgRecord: special-id texts,
// identity-card frames and "|"-separated report texts.
#include "utility/parsing/ReportParser.h"

#include <cstring>
#include <vector>

#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/ControllerVocabulary.h"

namespace tavok {

namespace {

constexpr std::size_t kIdFrameMinLength = 1294;
constexpr std::size_t kMessageLimit = 2000;
constexpr std::size_t kCardTextLimit = 200;
constexpr std::size_t kReportFields = 20;

// Splits at every separator, keeping empty parts ("a|" is two fields).
std::vector<std::string> splitKeepEmpty(const std::string& text, char separator) {
  // The result has at least one part, since the text behind the last separator is pushed even when
  // empty. parseIdFrame relies on this: exactly one part means the text held no separator.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Fields 1 to 12 and 15 of a report text into the controller fields; field
// 11 (the hexadecimal card) only where the caller asks for it.
void readControllerFields(MsgRecord& r, const std::vector<std::string>& f, bool readHexCard) {
  // Reads indexes up to 15 unchecked, so the caller must pass at least 16 fields; both callers
  // resize to kReportFields first.
  ControllerFields& c = r.ctrl;
  c.deviceId = f[2];
  // The device id stands in as the name until a non-empty field 8 replaces it, so info still names
  // the device when a report carries no name.
  c.deviceName = f[2];
  c.field1 = f[1];
  c.resultCode = f[3];
  c.logTime = f[4];
  c.reader = f[5];
  c.door = f[6];
  c.direction = f[7];
  if (!f[8].empty()) c.deviceName = f[8];
  if (c.resultCode == "0") r.doorAction = "0";
  if (!f[9].empty()) c.msgType = f[9];
  if (!f[10].empty()) c.msgSubtype = f[10];
  // Sixteen zeros count as no card, like an empty field, and leave hexCard as it was.
  if (readHexCard && !f[11].empty() && f[11] != "0000000000000000") c.hexCard = f[11];
  if (!f[12].empty()) c.field12 = f[12];
  if (!f[15].empty()) r.recordFlag = toUlong(f[15]);
}

std::vector<std::string> reportFields(const std::string& text) {
  std::vector<std::string> fields = splitKeepEmpty(text, '|');
  // Pads a short report with empty fields and cuts a long one, so the fixed indexes used later
  // exist whatever the controller sent.
  fields.resize(kReportFields);
  return fields;
}

}  // namespace

ParseSettings readParseSettings() {
  ParseSettings s;
  readSettings(recordSettingKeys(), s.record);
  readSettings(idParserSettingKeys(), s.idCard);
  readSettings(photoDecoderSettingKeys(), s.photo);
  return s;
}

ReportParser::ReportParser(const ParseSettings& settings)
    : settings_(settings), photos_(settings.photo) {}

MsgRecord::MsgRecord(const ReportParser& parser, const char* message, std::size_t length,
                     const std::string& peer, const UserLookupFn& lookup, bool isWeb) {
  clear();
  valid = false;
  if (message == nullptr) return;
  parseMessage(parser, message, length, peer, lookup, isWeb);
}

void MsgRecord::parseMessage(const ReportParser& parser, const char* message, std::size_t length,
                             const std::string& peer, const UserLookupFn& lookup, bool isWeb) {
  // The text forms read up to the first NUL, never past the length.
  std::string text(message, strnlen(message, length));
  if (parser.settings().record.specialId) {
    valid = parseSpecialId(text) == 0;
    return;
  }
  if (!isWeb && length >= kIdFrameMinLength) {
    if (length >= kMessageLimit) {
      writeLogLine("非法数据被忽略：配置限制=%d，长度=%d，数据=%s", static_cast<int>(kMessageLimit),
                   static_cast<int>(length),
                   hexDump(message, static_cast<int32_t>(length)).c_str());
    } else {
      parseIdFrame(parser, reinterpret_cast<const uint8_t*>(message), length, peer);
    }
  } else {
    parseReportText(parser.settings().record, text, peer, lookup);
  }
  writeSummaryLine(length);
}

void MsgRecord::parseIdFrame(const ReportParser& parser, const uint8_t* frame, std::size_t length,
                             const std::string& peer) {
  IdCardInfo card;
  std::string extension;
  if (Parse2ndMsg(parser.settings().idCard, parser.photos(), card, frame, length, peer,
                  &extension) != 0)
    return;
  std::vector<std::string> parts = splitKeepEmpty(extension, '|');
  if (parts.size() == 1) {
    info = extension + "-" + peer;
  } else {
    parts.resize(kReportFields);
    readControllerFields(*this, parts, true);
    info = ctrl.deviceName + "-" + peer;
  }
  cardNo = card.number;
  name = card.name;
  gender = card.gender;
  nation = card.nation;
  idExtra = card.extra;
  birthday = card.birthday.size() == 8
                 ? card.birthday.substr(0, 4) + "-" + card.birthday.substr(4, 2) + "-" +
                       card.birthday.substr(6, 2)
                 : card.birthday;
  address = card.address;
  validFrom = card.validFrom;
  validUntil = card.validUntil;
  authority = card.authority;
  valid = true;
}

void MsgRecord::parseReportText(const RecordSettings& settings, const std::string& text,
                                const std::string& peer, const UserLookupFn& lookup) {
  if (text.find('|') == std::string::npos) {
    cardNo = text.substr(0, 10);
    fillFromUserTable(settings, cardNo, lookup);
    info = text.size() > 10 ? text.substr(10) : std::string();
  } else {
    std::vector<std::string> fields = reportFields(text);
    cardNo = fields[0];
    fillFromUserTable(settings, cardNo, lookup);
    if (settings.multiBlockId) unpackMultiBlock();
    readControllerFields(*this, fields, false);
    info = ctrl.deviceName + "-" + peer;
  }
  judgeValidity();
}

// Splits a card text of the form card-name-number-part-part. For example,
// "255-Li-000000199001020010-A-B" gives hexCard 000000ff, name Li, the 18-character number as
// cardNo, birthday 1990-01-02 and remark A-B. Parts after the fifth are ignored.
void MsgRecord::unpackMultiBlock() {
  std::vector<std::string> parts = splitKeepEmpty(cardNo, '-');
  if (parts.size() < 5) parts.resize(5);
  // An ordinary card number fails this test and leaves the record untouched. The 18-character
  // check also guarantees the fixed positions read below.
  if (parts[3].empty() || parts[2].size() != 18) return;
  const std::string number = parts[2];
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", toUlong(parts[0]));
  ctrl.hexCard = hex;
  name = parts[1];
  cardNo = number;
  // The 17th character decides: odd is male, even female. The low bit of an ASCII digit's code
  // equals that of its value, so no conversion is needed.
  gender = (static_cast<unsigned char>(number[16]) & 1) ? "男" : "女";
  birthday = number.substr(6, 4) + "-" + number.substr(10, 2) + "-" + number.substr(12, 2);
  remark = parts[3] + "-" + parts[4];
}

// The order of the tests matters: a text with a semicolon, or one that toInt reads as positive,
// passes at any length. Only the remaining texts meet the limit, where 199 characters pass and 200
// do not.
void MsgRecord::judgeValidity() {
  if (cardNo.find(';') != std::string::npos) {
    valid = true;
  } else if (cardNo.empty()) {
    valid = false;
  } else if (toInt(cardNo) > 0) {
    valid = true;
  } else if (cardNo.size() < kCardTextLimit) {
    valid = true;
  } else {
    valid = false;
    writeLogLine("ERROR=>上报数据内容长度大于配置值，配置=%d，实际=%d\n",
                 static_cast<int>(kCardTextLimit), static_cast<int>(cardNo.size()));
  }
}

// Every text but the vocabulary's comes from the controller (or its card)
// and is written escaped.
void MsgRecord::writeSummaryLine(std::size_t length) const {
  auto e = [](const std::string& text) { return escapeControlBytes(text); };
  std::string hexPart = ctrl.hexCard.empty() ? std::string() : "(" + ctrl.hexCard + ")";
  writeLogLine(
      "消息解析结果：时间=%s,信息=%s,姓名=%s,卡号=%s%s,设备名=%s(%s),门=%s,读头=%s,方向=%s(%s),"
      "日志时间=%s,控制器结果=%s(%s),消息类型=%s,消息子类型=%s,size=%d,valid=%d\n",
      e(timeText).c_str(), e(info).c_str(), e(name).c_str(), e(cardNo).c_str(), e(hexPart).c_str(),
      e(ctrl.deviceName).c_str(), e(ctrl.deviceId).c_str(), e(ctrl.door).c_str(),
      e(ctrl.reader).c_str(), directionText("进", "出").c_str(), e(ctrl.direction).c_str(),
      e(ctrl.logTime).c_str(), resultCodeText(toInt(ctrl.resultCode)).c_str(),
      e(ctrl.resultCode).c_str(), recordKindText(toInt(ctrl.msgType)).c_str(),
      eventKindText(toInt(ctrl.msgSubtype)).c_str(), static_cast<int>(length), valid ? 1 : 0);
}

}  // namespace tavok
