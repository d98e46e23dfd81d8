#include "sdk/HostCommand.h"

#include <array>

#include "sdk/CallResultText.h"
#include "sdk/Process.h"
#include "sdk/ReplyTimeout.h"
#include "sdk/ServiceControl.h"
#include "sdk/admin/AdminCommands.h"
#include "sdk/cards/CardNumberCommand.h"
#include "sdk/cards/ElevatorCardCommands.h"
#include "utility/base/BuildInfo.h"
#include "utility/net/StreamManager.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

std::string connectedDevicesText(const std::string& registryList) {
  std::string out;
  for (const std::string& record : splitText(registryList, ";", false, false)) {
    std::size_t colon = record.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    out += record.substr(0, colon) + ";";
  }
  return out;
}

std::string listConnectedDevices(const CommandParams&) {
  std::string list = connectedDevicesText(StreamManager::instance()->list());
  return list.empty() ? std::string(resultText::kSuccess)
                      : resultWithData(resultText::kSuccess, list);
}

std::string buildText(const CommandParams&) {
  return formatString("%d,%s,%s", kBuildNumber, __DATE__, __TIME__);
}

namespace {

// The commands that take settings the process reads once, handed them here.
int commonDevAdminPort() { return Process::readOnce().loadTime().commonDevAdminPort; }

template <std::string (*Command)(const CommandParams&, int)>
std::string withAdminPort(const CommandParams& p) {
  return Command(p, commonDevAdminPort());
}
template <std::string (*Command)(const CommandParams&, int, const CommandFieldSettings&)>
std::string withAdminPortAndCardFields(const CommandParams& p) {
  return Command(p, commonDevAdminPort(), Process::readOnce().commandFields());
}
std::string issueElevatorCardRow(const CommandParams& p) {
  ProcessReadOnce& settings = Process::readOnce();
  return issueElevatorCard(p, settings.elevatorCard(), settings.commandFields());
}
std::string cancelElevatorCardRow(const CommandParams& p) {
  return cancelElevatorCard(p, Process::readOnce().elevatorCard());
}

constexpr std::array kHostCommands = {
    HostCommand{0, "startService", kNoMinimum, startService},
    HostCommand{1, "stopService", kNoMinimum, stopService},
    HostCommand{11, "setRight", 10, withAdminPortAndCardFields<setRight>},
    HostCommand{12, "deleteRight", 3, withAdminPortAndCardFields<deleteRight>},
    HostCommand{13, "clearRights", 2, withAdminPort<clearRights>},
    HostCommand{14, "remoteOpenDoor", 4, withAdminPort<remoteOpenDoor>},
    HostCommand{15, "getDeviceTime", 2, withAdminPort<getDeviceTime>},
    HostCommand{16, "setDeviceTime", 2, withAdminPort<setDeviceTime>},
    HostCommand{17, "queryRight", 3, withAdminPortAndCardFields<queryRight>},
    HostCommand{18, "checkRight", 3, withAdminPortAndCardFields<checkRight>},
    HostCommand{19, "clearDeviceLogs", 2, withAdminPort<clearDeviceLogs>},
    HostCommand{21, "sendCommand52", 5, withAdminPort<sendCommand52>},
    HostCommand{22, "restartDevice", 2, withAdminPort<restartDevice>},
    HostCommand{23, "showScreenText", 7, withAdminPort<showScreenText>},
    HostCommand{24, "showLedText", 5, withAdminPort<showLedText>},
    HostCommand{25, "playTtsText", 4, withAdminPort<playTtsText>},
    HostCommand{31, "openIcReader", 1, openIcReader},
    HostCommand{32, "closeIcReader", kNoMinimum, closeIcReader},
    HostCommand{33, "issueElevatorCard", 12, issueElevatorCardRow},
    HostCommand{34, "cancelElevatorCard", kNoMinimum, cancelElevatorCardRow},
    HostCommand{81, "listConnectedDevices", kNoMinimum, listConnectedDevices},
    HostCommand{82, "searchDevices", 2, withAdminPort<searchDevices>},
    HostCommand{83, "deviceTextCommand", 3, withAdminPort<deviceTextCommand>},
    HostCommand{84, "convertCardNumber", 2, convertCardNumber},
    HostCommand{91, "setReplyTimeout", 1, setReplyTimeout},
    HostCommand{99, "buildText", kNoMinimum, buildText},
};

}  // namespace

std::span<const HostCommand> hostCommands() { return kHostCommands; }

// Scans from the top, so the first of two rows with the same cmdcode wins. The result points into
// the table's own storage and is valid only as long as that is.
const HostCommand* findHostCommand(std::span<const HostCommand> table, int cmdcode) {
  for (const HostCommand& row : table) {
    if (row.cmdcode == cmdcode) return &row;
  }
  return nullptr;
}

std::string dispatchCommand(std::span<const HostCommand> table, int cmdcode,
                            const std::string& params) {
  const HostCommand* row = findHostCommand(table, cmdcode);
  if (row == nullptr || row->handler == nullptr) return resultText::kUnknownCmdcode;
  // Empty fields are kept so that positions hold: "5||7" gives three fields, the second empty.
  CommandParams fields = splitText(params, "|", false, true);
  // Counts fields, not contents: with a minimum of 3, "a|b" is refused but "a|b|" passes with an
  // empty last field.
  if (static_cast<int>(fields.size()) < row->minFields) return resultText::kInvalidParameters;
  return row->handler(fields);
}

std::string runHostCommand(int cmdcode, const char* params) {
  // The null check must come first, since a std::string cannot be built from a null pointer.
  return dispatchCommand(hostCommands(), cmdcode, params != nullptr ? params : "");
}

}  // namespace tavok
