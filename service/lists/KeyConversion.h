#pragma once
#include <map>
#include <string>
#include <string_view>

namespace tavok {

// Key conversion of a list source: key length in bytes -> the mode of
// normalizeCardText. Configured as "len:mode;len:mode" (items of any other
// shape ignored; an empty value gives an empty map).
using KeyConversion = std::map<int, int>;

// [section] key of the module-folder config.ini, read now.
KeyConversion readKeyConversion(const std::string& section, const std::string& key);

// The key as a list files it: normalizeCardText(key, mode) when conversion
// has an entry for the key's length (the text is then kept in storage),
// else key itself. A null conversion changes nothing.
std::string_view convertKey(std::string_view key, const KeyConversion* conversion,
                            std::string& storage);

}  // namespace tavok
