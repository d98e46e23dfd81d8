#include "service/storage/RecordUpload.h"

#include <vector>

#include "service/storage/RecordTemplate.h"
#include "utility/net/HttpClient.h"

namespace tavok {

namespace {

constexpr std::size_t kLongestAddress = 1023;
constexpr int kEmptyTexts = 13;

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string uploadAddress(const MsgRecord& r, const std::string& urlTemplate) {
  std::vector<std::string> texts;
  for (const std::string* text : {&r.cardNo, &r.timeText})
    texts.push_back(percentEncodedValue(*text));
  texts.push_back(percentEncodedValue(r.openDoorText()));
  for (const std::string* text :
       {&r.ctrl.deviceId, &r.ctrl.door, &r.ctrl.reader, &r.ctrl.direction, &r.info})
    texts.push_back(percentEncodedValue(*text));
  texts.resize(texts.size() + kEmptyTexts);
  std::string address = fillRecordTemplate(urlTemplate, texts);
  if (address.size() > kLongestAddress) address.resize(kLongestAddress);
  return address;
}

}  // namespace

std::string percentEncodedValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

void uploadRecords(const RecordBatch& batch, const std::string& urlTemplate) {
  for (const MsgRecord& record : batch.records) {
    std::string answer;
    getHttpString(uploadAddress(record, urlTemplate), answer);
  }
}

}  // namespace tavok
