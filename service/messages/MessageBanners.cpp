/*
 * Defines the fixed run-log lines printed around handled messages; the closing line ends with an
 * extra line break, which leaves a blank line between messages.
 */
#include "service/messages/MessageBanners.h"

namespace tavok {

const char* const kAsyncBanner = "-------------------------异步消息--------------------------\n";
const char* const kSyncBanner = "-------------------------同步消息--------------------------\n";
const char* const kUnknownBanner = "-------------------------未知上报--------------------------\n";
const char* const kBadMessageBanner =
    "-------------------------非法消息--------------------------\n";
const char* const kClosingLine = "-----------------------------------------------------------\n\n";

}  // namespace tavok
