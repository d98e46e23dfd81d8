#pragma once
#include <cstdint>

#include "utility/codec/ByteOrder.h"

namespace tavok {

// A DeviceFrame: one message a controller reports to the service.
//
//   offset  size  field
//   0       1     mark 0xC8
//   1       1     kind (1 event log, 2 card record, ... 10 time request)
//   2       2     payload length P, big-endian
//   4       4     record flag, little-endian (echoed in the answer as sent)
//   8       P     payload
//
// Over TCP the frame follows a 4-byte big-endian length prefix. The readers
// below take a pointer to the frame's first byte; the caller guarantees that
// the bytes they read are there; the writer takes its first byte too.

inline constexpr uint8_t kDeviceFrameMark = 0xC8;
inline constexpr int kDeviceFrameHeader = 8;

// The size of every endpoint's receive buffer, and so the largest unit the
// framing can hold.
inline constexpr int kReceiveBufferSize = 10240;

// Byte 1. Needs 2 bytes.
inline uint8_t frameKind(const uint8_t* frame) { return frame[1]; }

// P, big-endian at 2..3. Needs 4 bytes.
inline int framePayloadLength(const uint8_t* frame) { return be16(frame + 2); }

// Little-endian at 4..7, unlike the rest of the header. Needs 8 bytes.
inline uint32_t frameRecordFlag(const uint8_t* frame) { return le32(frame + 4); }

// Writes the header: the mark, the kind, P big-endian and the record flag
// little-endian. Needs 8 bytes.
inline void writeDeviceFrameHeader(uint8_t* frame, uint8_t kind, uint16_t payloadLength,
                                   uint32_t recordFlag) {
  frame[0] = kDeviceFrameMark;
  frame[1] = kind;
  putBe16(frame + 2, payloadLength);
  putLe32(frame + 4, recordFlag);
}

// The mark first, at least the header, and exactly P + 8 bytes. Reads no
// byte beyond length.
inline bool isDeviceFrame(const uint8_t* bytes, int length) {
  return length >= kDeviceFrameHeader && bytes[0] == kDeviceFrameMark &&
         length == framePayloadLength(bytes) + kDeviceFrameHeader;
}

}  // namespace tavok
