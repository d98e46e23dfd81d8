#pragma once
#include <string>

namespace tavok {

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
