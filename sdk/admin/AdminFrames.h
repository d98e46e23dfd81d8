#pragma once
#include <cstdint>
#include <vector>

#include "sdk/CommandParams.h"
#include "utility/text/TimeHelpers.h"
#include "utility/wire/RightsEntry.h"

namespace tavok {

// The command frames of the controller commands, built from the host's
// fields (field 0 the device number, field 1 the address, the command's own
// fields from 2). Every frame takes the next command sequence number.
struct AdminFrame {
  std::vector<uint8_t> bytes;
  uint16_t sequence = 0;
};

using AdminFrameBuilder = AdminFrame (*)(const CommandParams& params);

// The rights entry of cmdcode 11 from its fields.
RightsEntry rightsEntryFromFields(const CommandParams& params);

AdminFrame buildSetRight(const CommandParams& params);         // 11, 0x12
AdminFrame buildDeleteRight(const CommandParams& params);      // 12, 0x14
AdminFrame buildClearRights(const CommandParams& params);      // 13, 0x18
AdminFrame buildRemoteOpenDoor(const CommandParams& params);   // 14, 0x10
AdminFrame buildGetDeviceTime(const CommandParams& params);    // 15, 0x28
AdminFrame buildSetDeviceTime(const CommandParams& params);    // 16, 0x26, local time now
AdminFrame buildQueryRight(const CommandParams& params);       // 17, 0x34
AdminFrame buildCheckRight(const CommandParams& params);       // 18, 0x16
AdminFrame buildClearDeviceLogs(const CommandParams& params);  // 19, 0x40
AdminFrame buildCommand52(const CommandParams& params);        // 21, 0x52
AdminFrame buildRestartDevice(const CommandParams& params);    // 22, 0x42
AdminFrame buildScreenText(const CommandParams& params);       // 23, 0x86
AdminFrame buildLedText(const CommandParams& params);          // 24, 0x88
AdminFrame buildTtsText(const CommandParams& params);          // 25, 0x92
AdminFrame buildTextCommand(const CommandParams& params);      // 83, 0x94

// Set-time with the time of clock.
AdminFrame buildSetDeviceTime(const CommandParams& params, BcdClock clock);

}  // namespace tavok
