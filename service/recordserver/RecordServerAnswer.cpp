#include "service/recordserver/RecordServerAnswer.h"

#include <algorithm>
#include <cstdint>

#include "platform/GbkText.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

namespace {

// The answer with its element names in small letters beside the text they
// are cut from (the same length: only ASCII letters change).
class AnswerText {
 public:
  explicit AnswerText(std::string_view text)
      : text_(text), folded_(platform::foldGbkCase(std::string(text))) {}

  bool contains(std::string_view lowerName) const {
    return folded_.find(lowerName) != std::string::npos;
  }
  // The number after "<name>" at or after from (0 when absent); from moves
  // past the opening element.
  bool number(std::string_view name, std::size_t& from, int& value) const {
    std::string text;
    if (!rawNumber(name, from, text)) return false;
    value = toInt(text);
    return true;
  }
  // The text after "<name>" up to the next '<', at or after from; from
  // moves past the opening element.
  bool rawNumber(std::string_view name, std::size_t& from, std::string& value) const {
    const std::size_t at = folded_.find(opening(name), from);
    if (at == std::string::npos) return false;
    from = at + name.size() + 2;
    const std::size_t end = std::min(text_.find('<', from), text_.size());
    value.assign(text_.substr(from, end - from));
    return true;
  }
  // The text between "<name>" and "</name>" at or after from; from moves
  // past the closing element.
  bool text(std::string_view name, std::size_t& from, std::string& value) const {
    const std::size_t at = folded_.find(opening(name), from);
    if (at == std::string::npos) return false;
    const std::size_t start = at + name.size() + 2;
    const std::size_t end = folded_.find("</" + std::string(name) + ">", start);
    if (end == std::string::npos) return false;
    value.assign(text_.substr(start, end - start));
    from = end + name.size() + 3;
    return true;
  }

 private:
  static std::string opening(std::string_view name) { return "<" + std::string(name) + ">"; }

  std::string_view text_;
  std::string folded_;
};

RecordServerAnswer commonFields(const AnswerText& text, std::string_view lowerResponse) {
  RecordServerAnswer answer;
  answer.isResponse = text.contains(lowerResponse);
  std::size_t from = 0;
  text.number("errorcode", from, answer.errorCode);
  from = 0;
  text.number("recordcount", from, answer.recordCount);
  from = 0;
  text.number("totalrecord", from, answer.totalRecord);
  from = 0;
  text.text("errormessage", from, answer.errorMessage);
  return answer;
}

bool holdsControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool fitForList(const DownloadedUser& user) {
  return !holdsControlByte(user.name) && !holdsControlByte(user.idNumber) &&
         !holdsControlByte(user.cardId);
}

// A USERID: blanks, an optional '-', one to ten digits, blanks, within the
// int range; false for anything else.
bool parseUserId(const std::string& text, int& value) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  std::size_t i = first;
  const bool negative = text[i] == '-';
  if (negative) ++i;
  long long magnitude = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits <= 10; ++i, ++digits)
    magnitude = magnitude * 10 + (text[i] - '0');
  if (digits == 0 || digits > 10 || text.find_first_not_of(" \t\r\n", i) != std::string::npos)
    return false;
  const long long v = negative ? -magnitude : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

enum class UserScan { Complete, Missing, BadId };

// One user at or after from: Missing when an element is missing, BadId
// (idText holding the USERID as sent) when its USERID does not parse.
UserScan nextUser(const AnswerText& text, std::size_t& from, DownloadedUser& user,
                  std::string& idText) {
  std::string certSn;
  if (!text.rawNumber("userid", from, idText) || !text.text("username", from, user.name) ||
      !text.text("certsn", from, certSn) || !text.text("cid", from, user.cardId))
    return UserScan::Missing;
  if (!parseUserId(idText, user.userId)) return UserScan::BadId;
  user.idNumber = downloadedIdNumber(certSn);
  return UserScan::Complete;
}

}  // namespace

bool answerComplete(std::string_view received) {
  // UTF-8: no byte of a longer character is an ASCII one.
  std::string folded(received);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded.find("</downloaduserinforesponse>") != std::string::npos ||
         folded.find("</uploadpassrecordresponse>") != std::string::npos;
}

RecordServerAnswer parseDownloadAnswer(std::string_view answer) {
  const AnswerText text(answer);
  RecordServerAnswer result = commonFields(text, "downloaduserinforesponse");
  if (!result.isResponse || result.errorCode != 0) return result;
  std::size_t from = 0;
  std::string idText;
  for (DownloadedUser user;; user = DownloadedUser()) {
    const UserScan scan = nextUser(text, from, user, idText);
    if (scan == UserScan::Missing) break;
    if (scan == UserScan::BadId) {
      result.badUserId = true;
      result.badUserIdText = idText.substr(0, 40);
      break;
    }
    result.largestUserId = std::max(result.largestUserId, user.userId);
    if (fitForList(user)) {
      result.users.push_back(user);
    } else {
      result.refusedUserIds.push_back(user.userId);
    }
  }
  return result;
}

RecordServerAnswer parseUploadAnswer(std::string_view answer) {
  return commonFields(AnswerText(answer), "uploadpassrecordresponse");
}

std::string downloadedIdNumber(const std::string& certSn) {
  if (certSn.empty()) return "";
  const std::string digits = certSn + "0000";
  return digits + idCheckDigit(digits.substr(0, 17));
}

}  // namespace tavok
