#include "service/verify/OnlineAnswer.h"

#include "utility/text/TextHelpers.h"

namespace tavok {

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
