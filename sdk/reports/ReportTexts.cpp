/*
 * Builds each report as one growing string: a first value without a separator, then "|" before
 * each further field, the sender last. Record fields, payload and sender all pass through
 * appendValue, which does the replacing, so a text field added with a plain += would escape it.
 * The order of the pointers in each list is the order of the fields in the text, and moving one
 * shifts the positions the host receives.
 */
#include "sdk/reports/ReportTexts.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

// A value never carries the separator or a line break, so no value can add
// fields or lines to the text: each such byte becomes a blank.
void appendValue(std::string& out, const char* value, std::size_t length, bool keepSeparators) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = value[i];
    // With keepSeparators false, "a|b" followed by a line feed becomes "a b" and a blank; with it
    // true, the "|" stays and only the line feed changes. The length never changes.
    const bool replaced = c == '\r' || c == '\n' || (c == '|' && !keepSeparators);
    out += replaced ? ' ' : c;
  }
}

// A field as "%s" prints it: up to its first zero byte.
void appendField(std::string& out, const std::string& field) {
  out += '|';
  appendValue(out, field.c_str(), std::strlen(field.c_str()), false);
}

// Takes pointers so that listing the fields does not copy their strings; they must outlive the
// call only.
void appendFields(std::string& out, std::initializer_list<const std::string*> fields) {
  for (const std::string* field : fields) appendField(out, *field);
}

}  // namespace

std::string reportFieldValue(const std::string& value) {
  std::string out;
  appendValue(out, value.c_str(), std::strlen(value.c_str()), false);
  return out;
}

namespace {

std::string flagText(uint32_t flag) {
  // Ten digits hold the largest 32-bit value, 4294967295, and the zero byte still fits. Flag 7
  // gives "0000000007".
  char text[16];
  std::snprintf(text, sizeof text, "%010u", flag);
  return text;
}

void appendRecordFlagAndSender(std::string& out, const MsgRecord& record,
                               const std::string& sender) {
  out += '|';
  // Printed as signed, unlike the frame's flag at the start of the text: 0xFFFFFFFF appears here
  // as -1.
  out += std::to_string(static_cast<int32_t>(record.recordFlag));
  appendField(out, sender);
}

}  // namespace

std::string eventOrCardReportText(uint32_t frameFlag, const MsgRecord& r,
                                  const std::string& sender) {
  const ControllerFields& c = r.ctrl;
  std::string out = flagText(frameFlag);
  appendFields(out, {&r.cardNo, &c.field1, &c.deviceId, &c.resultCode, &c.logTime, &c.reader,
                     &c.door, &c.direction, &c.hexCard});
  appendRecordFlagAndSender(out, r, sender);
  return out;
}

std::string identityReportText(uint32_t frameFlag, const MsgRecord& r, const std::string& sender) {
  const ControllerFields& c = r.ctrl;
  // Fills the tenth position, where the card-swipe text carries idExtra, so the controller fields
  // start at the same position in both texts.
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
  appendFields(out, {&r.name,    &r.gender,    &r.nation,     &r.birthday,   &r.cardNo,
                     &r.address, &r.authority, &r.validFrom,  &r.validUntil, &r.idExtra,
                     &c.field1,  &c.deviceId,  &c.resultCode, &c.logTime,    &c.reader,
                     &c.door,    &c.direction, &c.msgType,    &c.msgSubtype, &c.hexCard});
  appendRecordFlagAndSender(out, r, sender);
  return out;
}

std::string payloadReportText(const uint8_t* payload, int payloadLength,
                              const std::string& sender) {
  // Clamps to 0 through 500: a length of 700 gives 500, and a negative one gives 0 instead of
  // wrapping to a huge unsigned count.
  std::size_t n = payloadLength > kMaxReportedPayload ? kMaxReportedPayload
                  : payloadLength > 0                 ? static_cast<std::size_t>(payloadLength)
                                                      : 0;
  const char* text = reinterpret_cast<const char*>(payload);
  // The payload is the controller's own "|"-separated text: its separators
  // stay, its line breaks go.
  std::string out;
  // strnlen stops at n, so the payload needs no terminating zero byte; with n at 0 the payload is
  // not read at all.
  appendValue(out, text, n == 0 ? 0 : strnlen(text, n), true);
  appendField(out, sender);
  return out;
}

}  // namespace tavok
