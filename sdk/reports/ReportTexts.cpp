#include "sdk/reports/ReportTexts.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

// A field as "%s" prints it: up to its first zero byte.
void appendField(std::string& out, const std::string& field) {
  out += '|';
  out.append(field.c_str(), std::strlen(field.c_str()));
}

void appendFields(std::string& out, std::initializer_list<const std::string*> fields) {
  for (const std::string* field : fields) appendField(out, *field);
}

std::string flagText(uint32_t flag) {
  char text[16];
  std::snprintf(text, sizeof text, "%010u", flag);
  return text;
}

void appendRecordFlagAndSender(std::string& out, const MsgRecord& record, const std::string& sender) {
  out += '|';
  out += std::to_string(static_cast<int32_t>(record.recordFlag));
  appendField(out, sender);
}

}  // namespace

std::string eventOrCardReportText(uint32_t frameFlag, const MsgRecord& r, const std::string& sender) {
  const ControllerFields& c = r.ctrl;
  std::string out = flagText(frameFlag);
  appendFields(out, {&r.cardNo, &c.field1, &c.deviceId, &c.resultCode, &c.logTime, &c.reader,
                     &c.door, &c.direction, &c.hexCard});
  appendRecordFlagAndSender(out, r, sender);
  return out;
}

std::string identityReportText(uint32_t frameFlag, const MsgRecord& r, const std::string& sender) {
  const ControllerFields& c = r.ctrl;
  const std::string empty;
  std::string out = flagText(frameFlag);
  appendFields(out, {&r.name, &r.gender, &r.nation, &r.birthday, &r.cardNo, &r.address,
                     &r.authority, &r.validFrom, &r.validUntil, &empty, &c.field1, &c.deviceId,
                     &c.resultCode, &c.logTime, &c.reader, &c.door, &c.direction, &c.hexCard});
  appendRecordFlagAndSender(out, r, sender);
  return out;
}

std::string cardSwipeReportText(const MsgRecord& r, const std::string& sender) {
  const ControllerFields& c = r.ctrl;
  std::string out = flagText(0);
  appendFields(out, {&r.name, &r.gender, &r.nation, &r.birthday, &r.cardNo, &r.address,
                     &r.authority, &r.validFrom, &r.validUntil, &r.idExtra, &c.field1,
                     &c.deviceId, &c.resultCode, &c.logTime, &c.reader, &c.door, &c.direction,
                     &c.msgType, &c.msgSubtype, &c.hexCard});
  appendRecordFlagAndSender(out, r, sender);
  return out;
}

std::string payloadReportText(const uint8_t* payload, int payloadLength, const std::string& sender) {
  std::size_t n = payloadLength > kMaxReportedPayload ? kMaxReportedPayload
                  : payloadLength > 0                 ? static_cast<std::size_t>(payloadLength)
                                                      : 0;
  const char* text = reinterpret_cast<const char*>(payload);
  std::string out(text, n == 0 ? 0 : strnlen(text, n));
  appendField(out, sender);
  return out;
}

}  // namespace tavok
