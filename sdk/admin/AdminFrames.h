#pragma once
#include <cstdint>
#include <vector>

#include "sdk/CommandFields.h"
#include "sdk/CommandParams.h"
#include "utility/text/TimeHelpers.h"
#include "utility/wire/RightsEntry.h"

namespace tavok {

// The command frames of the controller commands, built from the host's
// fields (field 0 the device number, field 1 the address, the command's own
// fields from 2) and the card-field settings their caller holds. Every
// frame takes the next command sequence number.
struct AdminFrame {
  std::vector<uint8_t> bytes;
  uint16_t sequence = 0;
};

using AdminFrameBuilder = AdminFrame (*)(const CommandParams& params,
                                         const CommandFieldSettings& fields);

// The rights entry of cmdcode 11 from its fields.
RightsEntry rightsEntryFromFields(const CommandParams& params, const CommandFieldSettings& fields);

AdminFrame buildSetRight(const CommandParams& params,
                         const CommandFieldSettings& fields);  // 11, 0x12
AdminFrame buildDeleteRight(const CommandParams& params,
                            const CommandFieldSettings& fields);  // 12, 0x14
AdminFrame buildClearRights(const CommandParams& params,
                            const CommandFieldSettings& fields);  // 13, 0x18
AdminFrame buildRemoteOpenDoor(const CommandParams& params,
                               const CommandFieldSettings& fields);  // 14, 0x10
AdminFrame buildGetDeviceTime(const CommandParams& params,
                              const CommandFieldSettings& fields);  // 15, 0x28
AdminFrame buildSetDeviceTime(const CommandParams& params,
                              const CommandFieldSettings& fields);  // 16, 0x26, local time now
AdminFrame buildQueryRight(const CommandParams& params,
                           const CommandFieldSettings& fields);  // 17, 0x34
AdminFrame buildCheckRight(const CommandParams& params,
                           const CommandFieldSettings& fields);  // 18, 0x16
AdminFrame buildClearDeviceLogs(const CommandParams& params,
                                const CommandFieldSettings& fields);  // 19, 0x40
AdminFrame buildCommand52(const CommandParams& params,
                          const CommandFieldSettings& fields);  // 21, 0x52
AdminFrame buildRestartDevice(const CommandParams& params,
                              const CommandFieldSettings& fields);  // 22, 0x42
AdminFrame buildScreenText(const CommandParams& params,
                           const CommandFieldSettings& fields);  // 23, 0x86
AdminFrame buildLedText(const CommandParams& params,
                        const CommandFieldSettings& fields);  // 24, 0x88
AdminFrame buildTtsText(const CommandParams& params,
                        const CommandFieldSettings& fields);  // 25, 0x92
AdminFrame buildTextCommand(const CommandParams& params,
                            const CommandFieldSettings& fields);  // 83, 0x94

// Set-time with the time of clock.
AdminFrame buildSetDeviceTime(const CommandParams& params, BcdClock clock);

}  // namespace tavok
