// The 0xC8 report frame a controller sends to the service.
#pragma once

#include "WireBytes.h"

namespace tavoksim {

enum class DeviceFrameKind : std::uint8_t {
  EventLog = 1,
  CardRecord = 2,
  IdCardRecord = 3,
  Heartbeat = 4,
  DeviceApplication = 5,
  SignalChange = 6,
  OperationLog = 7,
  RightsRequest = 8,
  RightsResult = 9,
  TimeRequest = 10,
};

inline constexpr std::uint8_t kDeviceFrameMark = 0xC8;
inline constexpr std::size_t kDeviceFrameHeader = 8;
inline constexpr std::size_t kDeviceFrameMaxPayload = 0xFFFF;

// 0xC8, type, big-endian payload length, little-endian record flag, payload.
// The type is any byte, so unknown kinds can be sent too; a payload longer
// than the 16-bit length can say is cut to 65,535 bytes.
Bytes encodeDeviceFrame(std::uint8_t type, std::uint32_t recordFlag, const Bytes& payload);
Bytes encodeDeviceFrame(DeviceFrameKind kind, std::uint32_t recordFlag, std::string_view payload);

// Heartbeat text: field 0 the short id, field 5 the device id.
std::string heartbeatText(std::string_view shortId, std::string_view deviceId);

}  // namespace tavoksim
