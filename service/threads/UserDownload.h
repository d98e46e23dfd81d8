#pragma once
#include <functional>

namespace tavok {

class RecordServer;

// The record-server exchange of one maintenance cycle: the user pages are
// appended to 白名单.txt (current folder) as list lines, "<id number or
// card id>=<name>#<user id>", while running() holds; then the pass records
// are uploaded. A page that adds no user ends the download. Maintenance
// thread.
void exchangeWithRecordServer(RecordServer& server, const std::function<bool()>& running);

}  // namespace tavok
