#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/wire/CommandPacket.h"

namespace tavok {

// The frames the door service answers a controller with. Every frame but
// the text command and the record acknowledgement carries device and
// sequence 0xFFFF and leaves the command sequence alone.
namespace answer {

// The message reply is assembled in a buffer of this size, so it carries
// at most kMaxMessageReplyData bytes of data.
constexpr std::size_t kMessageReplyBufferSize = 10240;
constexpr std::size_t kMaxMessageReplyData = kMessageReplyBufferSize - 37;
constexpr std::size_t kTextCommandTextSize = 500;

// 0x26, 40 bytes: seven BCD bytes yy mm dd hh mi ss weekday at 32.
std::array<uint8_t, 40> setTimeFrame(const uint8_t* bcd7);
// The open time in 10-ms units, clamped to the 16-bit field.
uint16_t openTimeUnits(int32_t openMs);
// 0x10, 36 bytes: door index + 1 at 32, open time (10-ms units) at 33-34.
std::array<uint8_t, 36> openDoorFrame(uint8_t doorIndex, int32_t openMs);
// 0x44/0x56/0x58, 37 + n bytes into out (kMessageReplyBufferSize bytes):
// the record flag little-endian at 32, the data at 36. Returns the frame
// size, or 0 (nothing built) when n is above kMaxMessageReplyData.
std::size_t messageReplyFrame(uint8_t* out, uint32_t recordFlag, const uint8_t* data, std::size_t n,
                              uint8_t command);
// 0x70, 33 bytes.
std::array<uint8_t, 33> connectionCheckReplyFrame();
// 0x94, 553 bytes: the text's first 500 bytes at 40 (no terminator when it
// fills the area); takes the next sequence number.
CommandPacket553 textCommandFrame(const std::string& text,
                                  CommandSequence& sequence = processCommandSequence());
// 0x4A, 37 bytes: the record flag little-endian at 32; takes the next
// sequence number.
CommandPacket37 recordAckFrame(uint32_t recordFlag,
                               CommandSequence& sequence = processCommandSequence());

}  // namespace answer

}  // namespace tavok
