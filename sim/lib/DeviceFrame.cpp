/*
 * Builds report frames by writing the eight header bytes and then the payload.
 */
#include "DeviceFrame.h"

#include <algorithm>

namespace tavoksim {

Bytes encodeDeviceFrame(std::uint8_t type, std::uint32_t recordFlag, const Bytes& payload) {
  // The length field is written from this cut size, so it agrees with the bytes that follow.
  const std::size_t size = std::min(payload.size(), kDeviceFrameMaxPayload);
  Bytes out;
  out.reserve(kDeviceFrameHeader + size);
  out.push_back(kDeviceFrameMark);
  out.push_back(type);
  putBe16(out, static_cast<std::uint16_t>(size));
  putLe32(out, recordFlag);
  out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

Bytes encodeDeviceFrame(DeviceFrameKind kind, std::uint32_t recordFlag, std::string_view payload) {
  return encodeDeviceFrame(static_cast<std::uint8_t>(kind), recordFlag, toBytes(payload));
}

std::string heartbeatText(std::string_view shortId, std::string_view deviceId) {
  std::string text(shortId);
  // Five separators leave fields 1 to 4 empty and put the device id in field 5.
  text += "|||||";
  text += deviceId;
  return text;
}

}  // namespace tavoksim
