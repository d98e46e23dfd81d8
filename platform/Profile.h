#pragma once
#include <cstddef>
#include <string>

// The INI engine behind the configuration functions: the profile-function
// behaviour the system relies on. Section and key names compare without
// case, the first match wins, values are trimmed of blanks (and one pair of
// surrounding quotes) and cut to the caller's buffer. Paths are GBK and go
// through systemPath(); a path that is not a regular file reads as missing.
namespace platform {

// Leading decimal number (optional sign) of the value; the default when the
// file, section or key is missing or the value is empty; 0 when the value
// does not start with a number.
int profileReadInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& path);

// Copies the value (or the default, when file, section or key is missing)
// into buffer, cut to size-1 bytes and NUL-terminated; "key=" reads as the
// empty text. Returns the number of bytes copied without the NUL.
std::size_t profileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, char* buffer, std::size_t size,
                              const std::string& path);

// Writes key=value, creating file, section and key when absent and keeping
// every other line byte for byte. All writes of the process go through one
// lock and a temporary file renamed over the old one. Refused (false) when
// section, key or value hold CR, LF or NUL, the section holds ']', or the key
// holds '=' or starts with '[' or ';'. A symbolic link is written through to
// its target; the file keeps its mode.
bool profileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path);

}  // namespace platform
