/*
 * Sends one search frame to the address the host gives and answers success without waiting for a
 * device.
 */
#include "sdk/admin/DeviceSearch.h"

#include <cstdlib>

#include "sdk/CallResultText.h"
#include "sdk/admin/DeviceSend.h"
#include "utility/net/AddressHelpers.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

constexpr uint8_t kSearchCommand = 0x02;

}  // namespace

std::string searchDevices(const CommandParams& params) {
  DeviceAddress to{ipToUint(params[0]), static_cast<uint16_t>(std::atoi(params[1].c_str()))};
  // Must come before the send: sendToDevice compares the destination with this address to choose
  // the administration socket.
  setSearchAddress(to);
  CommandPacket33 packet(kSearchCommand, frame::kAnyDevice);
  packet.checksum();
  sendToDevice(packet.bytes(), packet.size(), to);
  return resultText::kAckSuccess;
}

}  // namespace tavok
