#pragma once
#include <mutex>
#include <span>
#include <string>

#include "service/services.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class MsgRecord;

// The signed request's texts, [app5] of the host program's config.ini: read
// at the first signed check and again while online-url is empty.
struct OnlineSignedSettings {
  std::string zjlx = "201";
  std::string jgdm;
  std::string url;  // online-url
  std::string key;
};
std::span<const SettingKey<OnlineSignedSettings>> onlineSignedSettingKeys();

// The signed request's texts as last read: read again at each get() until
// a non-empty online-url has been read, then kept. Owned by the list checks,
// which outlive every run. Any thread.
class OnlineSignedTexts {
 public:
  OnlineSignedSettings get();

 private:
  std::mutex mutex_;
  OnlineSignedSettings texts_;  // Guarded by mutex_.
};

// What the online check reads of the loaded settings.
struct OnlineOptions {
  bool signedRequest = false;  // [app5] enabled: every check is the signed GET
  int mode = 0;                // [common] online-mode: 0 GET, 1 to 3 form POSTs
  int timeoutMs = 5000;        // [common] online-timeouts: each exchange as a whole
  // The signed request's texts; null reads them at each signed check.
  OnlineSignedTexts* signedTexts = nullptr;
};

// The online options of the loaded settings.
OnlineOptions onlineOptions(const BizHandler::Settings& settings);

// Asks the online verification service about the record's person.
// - No card number: false at once, no request, answer untouched.
// - Signed request: GET of the [app5] online-url template filled with
//   "zjlx|card|jgdm|md5(zjlx + card + jgdm + key)"; the key is never sent.
// - Otherwise, with an empty onlineUrl: false, no request. Mode 0 GETs the
//   onlineUrl template filled with the card number; modes 1 to 3 POST the
//   form "data=card", "data=" and 15 record texts joined by "|", or that
//   with "|" and the person's photo in Base64.
// The card number is percent-encoded where it enters an address, and "%",
// "&" and "+" of every text in a form are written as %25, %26 and %2B. An
// address or form over 1,023 characters, or a mode outside 0 to 3, sends
// nothing and fails, with one log line.
// Each exchange, GET or POST, has timeoutMs as a whole (connect, send and
// receive) and an answer of at most 4,096 bytes; a cut answer, or one
// beyond either bound, is a failed exchange. The exchange succeeds on a
// complete 200 GET, or a POST answered 2xx with a body; answer then holds
// the body, else "". True when it succeeded and the
// answer passes onlineAnswerAccepted against successFlag.
bool checkOnline(const OnlineOptions& options, const MsgRecord& record,
                 const std::string& onlineUrl, const std::string& successFlag, std::string& answer);

// The success test of an online answer against the configured flag.

// True when text equals one entry of list split at ";" (empty entries
// dropped; a list without ";" is one entry).
bool inSemicolonList(const std::string& text, const std::string& list);
// True when text contains one entry of list split at "|" (empty entries
// dropped; a list without "|" is one entry).
bool containsAnyToken(const std::string& list, const std::string& text);

// In this order: the answer contains the whole flag (so an empty flag
// accepts every answer); the answer, without the line breaks that end it,
// equals one ";" entry of the flag; the answer contains one "|" entry.
bool onlineAnswerAccepted(const std::string& answer, const std::string& flag);

}  // namespace tavok
