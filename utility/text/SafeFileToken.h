#pragma once
#include <cstddef>
#include <string>

namespace tavok {

// A file-name piece made from outside data (a card or document number):
// ASCII letters and digits only, between min and max characters, so it can
// neither leave its folder nor change the name's meaning.
bool isSafeFileToken(const std::string& text, std::size_t min, std::size_t max);

}  // namespace tavok
