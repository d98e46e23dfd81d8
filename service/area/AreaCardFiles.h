#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// The area server's two card files, read and written with the profile
// functions in the host program's folder form:
//   .\antiback.ini [pos]    card key -> next allowed direction
//       0 or absent: any, 1: entry, 2: exit, 3: exempt, -1: right deleted
//   .\remain.ini   [remain] card key -> remaining passes
//       65535 or absent: unlimited; 60000 or more: entries left * 100 +
//       exits left + 60000; below 60000: passes left in either direction
constexpr int kAnyDirection = 0;
constexpr int kExempt = 3;
constexpr int kUnlimited = 65535;
constexpr int kSeparateCounts = 60000;

// The key of a card in both files: with hi != 0 "%08u%09u" and the check
// character of those digits (an 18-character ID number), else "%010u" of lo.
// Verification and the rights commands key a card alike.
std::string areaCardKey(uint32_t hi, uint32_t lo);

// The decimal text of a 16-bit value.
std::string u16ToText(uint16_t value);

int readCardPosition(const std::string& key);
void writeCardPosition(const std::string& key, const std::string& value);
int readCardRemaining(const std::string& key);
void writeCardRemaining(const std::string& key, const std::string& value);
// Deletes both files, exactly where the profile functions find them.
void deleteCardFiles();

}  // namespace tavok
