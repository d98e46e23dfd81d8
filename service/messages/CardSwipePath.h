#pragma once

namespace tavok {

class PathParts;
struct IncomingMessage;

// Every message that is not a DeviceFrame: a card-swipe text. Parsed,
// reported to the host (SyncMsg 14), run through the verification chain and
// acknowledged with 0x4A.
void processCardSwipe(PathParts& parts, const IncomingMessage& message);

}  // namespace tavok
