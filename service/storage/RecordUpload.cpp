#include "service/storage/RecordUpload.h"

#include <vector>

#include "service/storage/RecordTemplate.h"
#include "utility/net/HttpClient.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kLongestAddress = 1023;
constexpr int kEmptyTexts = 13;

// Each GET ends within the deadline, connect, send and receive together,
// and an answer longer than the bound fails it: a silent, dripping or
// flooding server holds a database worker that long at most, and the
// record is kept for the retry.
HttpLimits uploadLimits() {
  HttpLimits limits;
  limits.deadline = kUploadDeadline;
  limits.maxBodyBytes = kLongestUploadAnswer;
  return limits;
}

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

StoreOutcome uploadRecords(std::vector<MsgRecord>& records, const std::string& urlTemplate) {
  std::size_t sent = 0;
  for (; sent < records.size(); ++sent) {
    std::string answer;
    if (getHttpString(uploadAddress(records[sent], urlTemplate), answer, uploadLimits()) != 0)
      break;
  }
  records.erase(records.begin(), records.begin() + std::ptrdiff_t(sent));
  return records.empty() ? StoreOutcome::done : StoreOutcome::unreachable;
}

}  // namespace tavok
