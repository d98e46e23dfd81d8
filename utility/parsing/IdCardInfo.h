#pragma once
#include <cstddef>
#include <string>

namespace tavok {

// One parsed identity document: GBK texts, each at most its capacity minus
// one bytes and never cut inside a character.
struct IdCardInfo {
  static constexpr std::size_t kNameCap = 32;
  static constexpr std::size_t kGenderCap = 4;
  static constexpr std::size_t kNationCap = 20;
  static constexpr std::size_t kBirthdayCap = 12;
  static constexpr std::size_t kAddressCap = 72;
  static constexpr std::size_t kNumberCap = 20;
  static constexpr std::size_t kAuthorityCap = 32;
  static constexpr std::size_t kValidFromCap = 12;
  static constexpr std::size_t kValidUntilCap = 20;
  static constexpr std::size_t kExtraCap = 72;

  std::string name;
  std::string gender;
  std::string nation;  // nation, or nationality for the foreigner's card
  std::string birthday;
  std::string address;
  std::string number;
  std::string authority;
  std::string validFrom;
  std::string validUntil;
  std::string extra;  // "<kind>$<text>": 身份证, 永居证 or 港澳台居住证

  bool operator==(const IdCardInfo&) const = default;
};

}  // namespace tavok
