#pragma once

namespace tavok {

class PathParts;
struct IncomingMessage;

// DeviceFrame kind 5, the device application message: a factory-fresh
// board asking for a number gets the next one; reported to the host.
void processDeviceApplication(PathParts& parts, const IncomingMessage& message);

}  // namespace tavok
