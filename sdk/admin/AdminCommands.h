#pragma once
#include <string>

#include "sdk/CommandFields.h"
#include "sdk/CommandParams.h"

namespace tavok {

// The controller commands of `call` (cmdcodes 11 to 19, 21 to 25 and 83):
// each sends one frame to one controller (field 0 the device number, field
// 1 its address) and waits for the reply that answers that very frame.
// Each takes [net] common-dev-admin-port of the process's load-time
// settings (an address without a port goes there, and a frame for that port
// on the administration socket); the four that carry a card field take the
// card-field settings too. The process reads both once.
std::string setRight(const CommandParams& params, int commonDevAdminPort,
                     const CommandFieldSettings& fields);
std::string deleteRight(const CommandParams& params, int commonDevAdminPort,
                        const CommandFieldSettings& fields);
std::string clearRights(const CommandParams& params, int commonDevAdminPort);
std::string remoteOpenDoor(const CommandParams& params, int commonDevAdminPort);
std::string getDeviceTime(const CommandParams& params, int commonDevAdminPort);
std::string setDeviceTime(const CommandParams& params, int commonDevAdminPort);
std::string queryRight(const CommandParams& params, int commonDevAdminPort,
                       const CommandFieldSettings& fields);
std::string checkRight(const CommandParams& params, int commonDevAdminPort,
                       const CommandFieldSettings& fields);
std::string clearDeviceLogs(const CommandParams& params, int commonDevAdminPort);
std::string sendCommand52(const CommandParams& params, int commonDevAdminPort);
std::string restartDevice(const CommandParams& params, int commonDevAdminPort);
std::string showScreenText(const CommandParams& params, int commonDevAdminPort);
std::string showLedText(const CommandParams& params, int commonDevAdminPort);
std::string playTtsText(const CommandParams& params, int commonDevAdminPort);
std::string deviceTextCommand(const CommandParams& params, int commonDevAdminPort);

// Device search: the search frame goes to a given (or broadcast) address;
// the answers arrive on the administration socket and are reported to the
// host as CBC_FIND_DEV (SearchReply.h).

// cmdcode 82: [0] destination address, [1] port. Sends the search frame on
// the administration socket and answers "OK-ACKOK-Success" at once.
std::string searchDevices(const CommandParams& params, int commonDevAdminPort);

}  // namespace tavok
