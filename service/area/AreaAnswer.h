#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavok {

class CommandSequence;

// The answer codes of the area server's commands.
constexpr uint8_t kAreaSearchAnswer = 3;
constexpr uint8_t kAreaSaveAnswer = 5;
constexpr uint8_t kAreaAddAnswer = 19;
constexpr uint8_t kAreaDeleteAnswer = 21;
constexpr uint8_t kAreaClearAnswer = 25;
constexpr uint8_t kAreaTimeAnswer = 41;
constexpr uint8_t kAreaVerifyAnswer = 0xC1;

// A command answer: sixteen 0xAA, twelve 0xFF (device and sequence 0xFFFF),
// the code, status 1, the big-endian length n, n data bytes (zeros when
// data is null) and the sum of the bytes from 28 on.
std::vector<uint8_t> areaCommandAnswer(uint8_t code, const uint8_t* data, std::size_t n);

// The 33-byte answer to a card verification: a command frame of our own
// (0x55 preamble, the next number of the sequence) to the asking device, with
// the result in the status byte.
std::vector<uint8_t> areaVerifyAnswer(uint16_t device, uint8_t result, CommandSequence& sequence);

}  // namespace tavok
