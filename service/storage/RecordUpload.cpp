/*
 * Turns each record into a web address and requests it, one after the other on the calling thread,
 * so a slow server delays the records behind it.
 */
#include "service/storage/RecordUpload.h"

#include <vector>

#include "service/storage/RecordTemplate.h"
#include "utility/base/TextHelpers.h"
#include "utility/net/HttpClient.h"

namespace tavok {

namespace {

constexpr std::size_t kLongestAddress = 1023;
constexpr int kEmptyTexts = 13;

std::string uploadAddress(const MsgRecord& r, const std::string& urlTemplate) {
  std::vector<std::string> texts;
  // Encoded before filling, because the template code inserts texts unchanged; a '&' or space in a
  // value would otherwise alter the address.
  for (const std::string* text : {&r.cardNo, &r.timeText}) texts.push_back(percentEncoded(*text));
  texts.push_back(percentEncoded(r.openDoorText()));
  for (const std::string* text :
       {&r.ctrl.deviceId, &r.ctrl.door, &r.ctrl.reader, &r.ctrl.direction, &r.info})
    texts.push_back(percentEncoded(*text));
  texts.resize(texts.size() + kEmptyTexts);
  std::string address = fillRecordTemplate(urlTemplate, texts);
  // Cut after filling, so the limit counts the template's fixed characters as well as the encoded
  // values.
  if (address.size() > kLongestAddress) address.resize(kLongestAddress);
  return address;
}

}  // namespace

void uploadRecords(const RecordBatch& batch, const std::string& urlTemplate) {
  for (const MsgRecord& record : batch.records) {
    std::string answer;
    getHttpString(uploadAddress(record, urlTemplate), answer);
  }
}

}  // namespace tavok
