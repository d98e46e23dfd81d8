/*
 * Builds HTTP GET requests around text commands, escaping the command so that its separators and
 * blanks survive in the URL.
 */
#include "HttpTextCommand.h"

namespace tavoksim {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string urlEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // A plain char may be negative, which would make the shift below index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      // High half first: "|" is 0x7C and becomes %7C.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string httpGetRequest(std::string_view command, std::string_view host) {
  std::string request = "GET /?cmd=";
  request += urlEscape(command);
  request += " HTTP/1.1\r\nHost: ";
  request += host;
  request += "\r\n\r\n";
  return request;
}

std::string sendLogCommand(std::uint32_t recordFlag, std::string_view reportText) {
  std::string command(kWordSendLog);
  command += std::to_string(recordFlag);
  command += '|';
  command += reportText;
  return command;
}

}  // namespace tavoksim
