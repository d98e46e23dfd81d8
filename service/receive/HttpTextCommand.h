#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Text commands that controllers carry in an HTTP GET request: the text
// between the first '=' and " HTTP" of the request line.

// Decodes %XX escapes; '+' and malformed escapes stay as they are.
std::string urlUnescape(const std::string& text);

// A command text that starts with one of the dotted words (".heartbeat.",
// ".sendlog.", ...) becomes a whole DeviceFrame: the word (for ".sendlog."
// the first field and its separator) is replaced by the 8-byte header.
// Returns false for any other text.
bool httpCommandToDeviceFrame(const std::string& command, std::string& frame);

}  // namespace tavok
