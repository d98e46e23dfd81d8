#pragma once
#include <mutex>

namespace tavok {

// The list lock: held by the list rebuild from its first log line to its
// last, downloads and queries included, and by a checker that got it by
// trying (only ever tried there, never waited for). It guards
// BizHandler::pendingWhite and BizHandler::pendingBlack. Taken before the
// user-table lock; nobody takes it twice. Made when the library is loaded.
std::mutex& listMutex();

}  // namespace tavok
