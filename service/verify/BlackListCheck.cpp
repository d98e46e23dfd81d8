#include "service/verify/BlackListCheck.h"

#include <mutex>

#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kIdNumberLength = 18;

void debugLine(const char* line) {
  if (debugOutput()) writeLogLine("%s", line);
}

// With prefixes "11;44", an 18-character number starting with 44 fails the first comparison and
// matches the second.
bool hasBlackPrefix(const std::string& number, const std::string& prefixes) {
  if (number.size() != kIdNumberLength) return false;
  for (const std::string& prefix : splitText(prefixes, ";"))
    if (number.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

}  // namespace

bool BlackListCheck::isBlack(const BizHandler::Settings& settings,
                             std::shared_ptr<const KeySet>& pending, const MsgRecord& record) {
  if (hasBlackPrefix(record.cardNo, settings.commonBlackPrefix)) {
    debugLine("DEBUG：身份证号码前缀在黑名单前缀列表中\n");
    return true;
  }
  // Once got, the list lock is kept to the end of the check.
  std::unique_lock<std::mutex> held(listLock_, std::try_to_lock);
  if (held.owns_lock() && pending) active_.replace(std::move(pending));
  if (!active_.current().contains(record.cardNo)) return false;
  debugLine("DEBUG：号码在黑名单列表中\n");
  return true;
}

}  // namespace tavok
