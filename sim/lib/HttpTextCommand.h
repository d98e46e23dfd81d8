// Text commands carried in an HTTP GET request, as a controller with a web
// client sends them: the command is the URL-escaped value behind the first
// "=".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavoksim {

// Command words the service turns into report frames.
inline constexpr std::string_view kWordSignal = ".signal.";
inline constexpr std::string_view kWordHeartbeat = ".heartbeat.";
inline constexpr std::string_view kWordGetRight = ".getright.";
inline constexpr std::string_view kWordAckRight = ".ackright.";
inline constexpr std::string_view kWordGetTime = ".gettime.";
inline constexpr std::string_view kWordSendLog = ".sendlog.";

// Percent-escapes every byte except letters, digits and "-._~".
std::string urlEscape(std::string_view text);

// "GET /?cmd=<escaped command> HTTP/1.1", a Host line and an empty line.
std::string httpGetRequest(std::string_view command, std::string_view host = "127.0.0.1");

// ".sendlog.<record flag>|<report fields>": the service takes the text
// behind the first separator as the frame's payload.
std::string sendLogCommand(std::uint32_t recordFlag, std::string_view reportText);

}  // namespace tavoksim
