/*
 * Asks an online service about one record and judges the answer. checkOnline picks the signed GET
 * or the general exchange, which is a GET in mode 0 and a form POST in modes 1 to 3. Each exchange
 * reports only whether an answer arrived; onlineAnswerAccepted then compares that answer with the
 * flag. The signed texts come from a shared, locked holder when the options carry one, otherwise
 * from a fresh read of the settings.
 */
#include "service/verify/OnlineCheck.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Files.h"
#include "service/services.h"
#include "utility/codec/Base64.h"
#include "utility/codec/Md5.h"
#include "utility/config/Config.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/HttpClient.h"
#include "utility/parsing/BmpToJpeg.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"
#include "utility/text/TextTemplate.h"

namespace tavok {

namespace {

constexpr std::size_t kTextRoom = 1023;  // longest address, parameter or form text
constexpr std::size_t kLongestPhotoName = 18;
constexpr int kPostConnectRetries = 1;
// The answer is compared with a flag or forwarded as a short text: a longer
// one fails the exchange.
constexpr uint64_t kLongestAnswer = 4096;

// Every exchange, GET or POST, within online-timeouts as a whole.
HttpLimits exchangeLimits(const OnlineOptions& options) {
  HttpLimits limits;
  // A configured timeout of 0 or less becomes 1 ms, so the exchange still has a positive deadline.
  limits.deadline = std::chrono::milliseconds(options.timeoutMs > 0 ? options.timeoutMs : 1);
  limits.maxBodyBytes = kLongestAnswer;
  return limits;
}

using SignedTexts = OnlineSignedSettings;
constexpr SettingAt kSigned{SettingMoment::Once, SettingFile::Host};
constexpr std::size_t kSignedRoom = 1023;
constexpr SettingKey<SignedTexts> kSignedRows[] = {
    textKey(kSigned, "app5", "jgdm", kSignedRoom, &SignedTexts::jgdm),
    textKey(kSigned, "app5", "zjlx", kSignedRoom, &SignedTexts::zjlx, "201"),
    textKey(kSigned, "app5", "online-url", kSignedRoom, &SignedTexts::url),
    textKey(kSigned, "app5", "key", kSignedRoom, &SignedTexts::key),
};

SignedTexts signedTexts(const OnlineOptions& options) {
  // get() returns a copy, so the holder's lock is not kept during the network exchange that
  // follows.
  if (options.signedTexts != nullptr) return options.signedTexts->get();
  SignedTexts texts;
  readSettings(onlineSignedSettingKeys(), texts);
  return texts;
}

void debugLine(const std::string& line) {
  if (debugOutput()) writeLogLine("%s", line.c_str());
}

// A text inside an x-www-form-urlencoded value: only the bytes that would
// end the value or change its meaning are escaped, so digits and GBK texts
// go as they are.
std::string formEscaped(const std::string& text) {
  // Works byte by byte on the input, so a "%" it has just written is not escaped again: "A&B+1%"
  // becomes "A%26B%2B1%25".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '&':
        out += "%26";
        break;
      case '+':
        out += "%2B";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool fits(const std::string& text, const char* what) {
  if (text.size() <= kTextRoom) return true;
  writeLogLine("错误：在线验证的%s长度为%zu，超过%zu，未发送请求\n", what, text.size(), kTextRoom);
  return false;
}

// The photo's JPEG, made from the bitmap once, through a temporary file so
// that no reader ever sees half a JPEG.
void makeJpeg(const std::string& bmp, const std::string& jpg) {
  // Each conversion in this process gets its own number, as in ".part0" and ".part1", so two
  // threads converting the same photo do not write into one temporary file.
  static std::atomic<unsigned> counter{0};
  const std::string temp = jpg + ".part" + std::to_string(counter.fetch_add(1));
  if (bmpToJpeg(bmp, temp) == 0 && platform::moveFile(temp, jpg)) return;
  platform::removeFile(temp);
}

// The person's photo in Base64, "" when there is none. A card number that
// could name another folder has no photo.
std::string photoBase64(const std::string& cardNo) {
  if (!isSafeNameComponent(cardNo) || cardNo.size() > kLongestPhotoName) return std::string();
  const std::string bmp = ".\\img\\" + cardNo + ".bmp";
  const std::string jpg = ".\\img\\" + cardNo + ".jpg";
  // A JPEG that already exists is used as it is, even when the bitmap is newer. When the
  // conversion fails, no JPEG appears and the size test below returns "".
  if (platform::pathExists(bmp) && !platform::pathExists(jpg)) makeJpeg(bmp, jpg);
  if (fileSizeOf(jpg) <= 0) return std::string();
  const std::string bytes = readFile(jpg);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Base64 turns every started group of 3 bytes into 4 characters. For 4 bytes this gives (4 + 2)
  // / 3 * 4 + 1 = 9: 8 characters and one spare byte, which the resize cuts off.
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int64_t n = base64Encode(data, int64_t(bytes.size()), encoded.data());
  encoded.resize(n > 0 ? std::size_t(n) : 0);
  return encoded;
}

std::string recordForm(const MsgRecord& r) {
  // The receiver can tell the values apart only by position, so the order and number of these
  // entries are part of the request format. An empty text still keeps its place between two bars.
  const std::string* texts[] = {
      &r.cardNo,          &r.name,        &r.gender,         &r.nation,    &r.birthday,
      &r.address,         &r.validFrom,   &r.validUntil,     &r.authority, &r.ctrl.deviceId,
      &r.ctrl.deviceName, &r.ctrl.reader, &r.ctrl.direction, &r.ctrl.door, &r.ctrl.resultCode};
  std::string form = "data=";
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (i > 0) form += '|';
    form += formEscaped(*texts[i]);
  }
  return form;
}

// One exchange; false when it failed (answer then "").
bool signedExchange(const OnlineOptions& options, const MsgRecord& record, std::string& answer) {
  // One copy serves the whole request, so the digest and the parameter are built from the same
  // values even if another thread reloads the texts.
  const SignedTexts texts = signedTexts(options);
  // The digest covers the card number as it stands in the record, while the parameter carries it
  // percent-encoded.
  const std::string digest = md5Hex(texts.zjlx + record.cardNo + texts.jgdm + texts.key);
  const std::string parameter =
      texts.zjlx + "|" + percentEncoded(record.cardNo) + "|" + texts.jgdm + "|" + digest;
  const std::string address = fillTemplate(texts.url, {parameter});
  if (!fits(parameter, "参数") || !fits(address, "地址")) return false;
  debugLine(escapeControlBytes(address));
  const int result = getHttpString(address, answer, exchangeLimits(options));
  debugLine(
      formatString("\nremote call return %d=%s\n", result, escapeControlBytes(answer).c_str()));
  return result == 0;
}

bool formExchange(const OnlineOptions& options, const MsgRecord& record,
                  const std::string& onlineUrl, std::string& answer) {
  std::string form = options.mode == 1 ? "data=" + formEscaped(record.cardNo) : recordForm(record);
  if (options.mode == 3) form += '|';
  // Checked before the photo is added, because a photo easily exceeds the limit: a 3,000-byte JPEG
  // alone gives 4,000 Base64 characters. The bar of mode 3 is already counted, and it stays at the
  // end of the form when there is no photo.
  if (!fits(form, "表单")) return false;
  if (options.mode == 3) {
    const std::string photo = photoBase64(record.cardNo);
    if (photo.empty()) debugLine("没有找到身份证头像，检查img目录及配置选项-数据-是否解析图片\n");
    form += photo;
  }
  answer =
      postHttpString(onlineUrl, form, options.timeoutMs, kPostConnectRetries, "", kLongestAnswer);
  // An empty answer counts as a failed POST, so even an empty success flag, which matches every
  // text, cannot accept it.
  return !answer.empty();
}

bool generalExchange(const OnlineOptions& options, const MsgRecord& record,
                     const std::string& onlineUrl, std::string& answer) {
  if (options.mode == 0) {
    const std::string address = fillTemplate(onlineUrl, {percentEncoded(record.cardNo)});
    return fits(address, "地址") && getHttpString(address, answer, exchangeLimits(options)) == 0;
  }
  if (options.mode >= 1 && options.mode <= 3)
    return formExchange(options, record, onlineUrl, answer);
  writeLogLine("错误：在线验证模式%d无效，未发送请求\n", options.mode);
  return false;
}

}  // namespace

bool checkOnline(const OnlineOptions& options, const MsgRecord& record,
                 const std::string& onlineUrl, const std::string& successFlag,
                 std::string& answer) {
  if (record.cardNo.empty()) return false;
  if (!options.signedRequest && onlineUrl.empty()) return false;
  // The exchanges write into a local text, so whatever a failed one leaves behind does not reach
  // the caller, who gets "" instead.
  std::string received;
  const bool exchanged = options.signedRequest
                             ? signedExchange(options, record, received)
                             : generalExchange(options, record, onlineUrl, received);
  answer = exchanged ? received : std::string();
  return exchanged && onlineAnswerAccepted(answer, successFlag);
}

// Leaves signedTexts null; a caller that wants the texts kept between checks sets it afterwards,
// as BizHandler::checkOnline does. The mode is copied unchecked, since generalExchange rejects
// values outside 0 to 3.
OnlineOptions onlineOptions(const BizHandler::Settings& settings) {
  OnlineOptions options;
  options.signedRequest = settings.app5Enabled != 0;
  options.mode = settings.commonOnlineMode;
  options.timeoutMs = settings.commonOnlineTimeouts;
  return options;
}

std::span<const SettingKey<OnlineSignedSettings>> onlineSignedSettingKeys() { return kSignedRows; }

OnlineSignedSettings OnlineSignedTexts::get() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty url marks the texts as not yet loaded, so an address configured later is picked up by
  // a later check. Once it is set, the other texts are not read again either. The lock covers the
  // read, so threads arriving together wait for one load.
  if (texts_.url.empty()) readSettings(onlineSignedSettingKeys(), texts_);
  return texts_;
}

bool inSemicolonList(const std::string& text, const std::string& list) {
  for (const std::string& entry : splitText(list, ";"))
    if (entry == text) return true;
  return false;
}

bool containsAnyToken(const std::string& list, const std::string& text) {
  for (const std::string& entry : splitText(list, "|"))
    if (containsText(text, entry)) return true;
  return false;
}

bool onlineAnswerAccepted(const std::string& answer, const std::string& flag) {
  if (containsText(answer, flag)) return true;
  // A POST answer always ends with "\r\n"; the equality test is meant for
  // the answer's text.
  if (inSemicolonList(trimRight(answer, "\r\n"), flag)) return true;
  return containsAnyToken(flag, answer);
}

}  // namespace tavok
