#pragma once
#include <cstdint>
#include <string>

// Handles one datagram received on the administration socket (lengths below
// 1 are ignored): acknowledgements of waiting commands and device-search
// answers.
void processAdminReply(const uint8_t* data, int length, const std::string& sender);
