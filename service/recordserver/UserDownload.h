#pragma once
#include <functional>

namespace tavok {

class RecordServer;

// Default of [updown] pages-per-cycle.
constexpr int kUserPagesPerCycle = 20;

// The record-server exchange of one maintenance cycle: the user pages are
// appended to 白名单.txt (current folder) as list lines, "<id number or
// card id>=<name>#<user id>", while running() holds and at most pageLimit
// pages (at least one) in this cycle, so a server that always has another
// page cannot hold the rest of the cycle; the paging goes on from the
// stored index next cycle. Then the pass records are uploaded. A page that
// adds no user ends the download. Maintenance thread.
void exchangeWithRecordServer(RecordServer& server, const std::function<bool()>& running,
                              int pageLimit = kUserPagesPerCycle);

}  // namespace tavok
