#pragma once

namespace tavok {

class PathParts;
struct IncomingMessage;

// DeviceFrame kinds 1, 2, 3 and 7: parsed into a record, reported to the
// host, acknowledged with 0x44 and, for cards and identity documents, saved.
void processLogReport(PathParts& parts, const IncomingMessage& message);

}  // namespace tavok
