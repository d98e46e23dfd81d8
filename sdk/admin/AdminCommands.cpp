#include "sdk/admin/AdminCommands.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "sdk/CallResultText.h"
#include "sdk/admin/AdminFrames.h"
#include "sdk/admin/AdminResult.h"
#include "sdk/admin/DeviceSend.h"
#include "sdk/admin/ReplyWait.h"
#include "utility/net/AddressHelpers.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

constexpr uint8_t kSearchCommand = 0x02;
// For the commands whose frames carry no card field.
constexpr CommandFieldSettings kNoCardFields{};

struct AdminCommand {
  AdminFrameBuilder build;
  // A command's own reply code is its command byte plus one, such as 0x13 for 0x12. A row that
  // names one code leaves the second element 0, which runAdminCommand skips, so 0 cannot serve as
  // a real code.
  std::array<uint8_t, 2> replies;  // reply codes that acknowledge it; 0 unused
  ResultRule rule;
};

// The road every controller command takes: address, frame, the pending
// entry under the frame's sequence number, send, wait, result.
std::string runAdminCommand(const AdminCommand& command, const CommandParams& params,
                            int commonDevAdminPort, const CommandFieldSettings& fields) {
  DeviceAddress to;
  if (!parseDeviceAddress(params[1], commonDevAdminPort, to)) return resultText::kBadDeviceAddress;
  AdminFrame frame = command.build(params, fields);
  PendingMatch match{frame.sequence, to.ip, {}};
  for (uint8_t code : command.replies)
    if (code != 0) match.codes.push_back(code);
  auto ticket = PendingReplies::instance().expect(std::move(match));
  DeviceRoute route = sendToDevice(frame.bytes.data(), frame.bytes.size(), to, commonDevAdminPort);
  if (!awaitDeviceReply(route, *ticket)) return resultText::kTimedOut;
  return adminResultText(command.rule, ticket->reply(), fields);
}

}  // namespace

namespace {

// Each command with its frame, the reply codes that acknowledge it and its
// result rule. The clear-logs command (0x40) is acknowledged by its own
// reply 0x41; a delete-right also by a clear-rights reply; the two display
// commands share their two reply codes.
constexpr AdminCommand kSetRight{buildSetRight, {0x13}, ResultRule::Success};
constexpr AdminCommand kDeleteRight{buildDeleteRight, {0x15, 0x19}, ResultRule::Success};
constexpr AdminCommand kClearRights{buildClearRights, {0x19}, ResultRule::Success};
constexpr AdminCommand kRemoteOpenDoor{buildRemoteOpenDoor, {0x11}, ResultRule::Success};
constexpr AdminCommand kGetDeviceTime{buildGetDeviceTime, {0x29}, ResultRule::Clock};
constexpr AdminCommand kSetDeviceTime{buildSetDeviceTime, {0x27}, ResultRule::StatusDeviceError};
constexpr AdminCommand kQueryRight{buildQueryRight, {0x35}, ResultRule::Right};
// Status 0 gives "OK-ACKOK-Failure" here, whereas set-time reports it as "OK-ACKFAILED-Device
// error".
constexpr AdminCommand kCheckRight{buildCheckRight, {0x17}, ResultRule::StatusFailure};
constexpr AdminCommand kClearDeviceLogs{buildClearDeviceLogs, {0x41}, ResultRule::Success};
constexpr AdminCommand kSendCommand52{buildCommand52, {0x53}, ResultRule::Success};
constexpr AdminCommand kRestartDevice{buildRestartDevice, {0x43}, ResultRule::Success};
// Either code completes either display command, so the code alone does not tell which of the two
// was answered; the sequence number does.
constexpr AdminCommand kShowScreenText{buildScreenText, {0x87, 0x89}, ResultRule::Success};
constexpr AdminCommand kShowLedText{buildLedText, {0x87, 0x89}, ResultRule::Success};
constexpr AdminCommand kPlayTtsText{buildTtsText, {0x93}, ResultRule::StatusFailure};
constexpr AdminCommand kDeviceTextCommand{buildTextCommand, {0x95}, ResultRule::Success};

}  // namespace

std::string setRight(const CommandParams& params, int commonDevAdminPort,
                     const CommandFieldSettings& fields) {
  return runAdminCommand(kSetRight, params, commonDevAdminPort, fields);
}
std::string deleteRight(const CommandParams& params, int commonDevAdminPort,
                        const CommandFieldSettings& fields) {
  return runAdminCommand(kDeleteRight, params, commonDevAdminPort, fields);
}
std::string clearRights(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kClearRights, params, commonDevAdminPort, kNoCardFields);
}
std::string remoteOpenDoor(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kRemoteOpenDoor, params, commonDevAdminPort, kNoCardFields);
}
std::string getDeviceTime(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kGetDeviceTime, params, commonDevAdminPort, kNoCardFields);
}
std::string setDeviceTime(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kSetDeviceTime, params, commonDevAdminPort, kNoCardFields);
}
std::string queryRight(const CommandParams& params, int commonDevAdminPort,
                       const CommandFieldSettings& fields) {
  return runAdminCommand(kQueryRight, params, commonDevAdminPort, fields);
}
std::string checkRight(const CommandParams& params, int commonDevAdminPort,
                       const CommandFieldSettings& fields) {
  return runAdminCommand(kCheckRight, params, commonDevAdminPort, fields);
}
std::string clearDeviceLogs(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kClearDeviceLogs, params, commonDevAdminPort, kNoCardFields);
}
std::string sendCommand52(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kSendCommand52, params, commonDevAdminPort, kNoCardFields);
}
std::string restartDevice(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kRestartDevice, params, commonDevAdminPort, kNoCardFields);
}
std::string showScreenText(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kShowScreenText, params, commonDevAdminPort, kNoCardFields);
}
std::string showLedText(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kShowLedText, params, commonDevAdminPort, kNoCardFields);
}
std::string playTtsText(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kPlayTtsText, params, commonDevAdminPort, kNoCardFields);
}
std::string deviceTextCommand(const CommandParams& params, int commonDevAdminPort) {
  return runAdminCommand(kDeviceTextCommand, params, commonDevAdminPort, kNoCardFields);
}

std::string searchDevices(const CommandParams& params, int commonDevAdminPort) {
  DeviceAddress to{ipToUint(params[0]), static_cast<uint16_t>(std::atoi(params[1].c_str()))};
  setSearchAddress(to);
  CommandPacket33 packet(kSearchCommand, frame::kAnyDevice);
  packet.checksum();
  sendToDevice(packet.bytes(), packet.size(), to, commonDevAdminPort);
  return resultText::kAckSuccess;
}

}  // namespace tavok
