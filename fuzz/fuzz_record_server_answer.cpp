// Any bytes as a record server's answer as the client receives them (UTF-8,
// at most 10,240 bytes): the end test, the conversion to GBK and both
// answer parsers. Every user handed on must be free of control bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "service/recordserver/RecordServerAnswer.h"
#include "utility/db/WideText.h"

using namespace tavok;

namespace {

bool clean(const std::string& text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void check(const RecordServerAnswer& answer) {
  for (const DownloadedUser& user : answer.users) {
    if (!clean(user.name) || !clean(user.idNumber) || !clean(user.cardId)) __builtin_trap();
    if (user.userId > answer.largestUserId) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10240) size = 10240;
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  volatile bool complete = answerComplete(received);
  (void)complete;
  const std::string gbk = utf8ToGbkText(received);
  check(parseDownloadAnswer(gbk));
  check(parseDownloadAnswer(received));
  volatile int code = parseUploadAnswer(gbk).errorCode;
  (void)code;
  return 0;
}
