// Code-page conversion at the simulator's borders: command-line texts are
// UTF-8, texts on the wire GBK (as GB18030), identity-card blocks UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavoksim {

std::optional<std::string> utf8ToGbk(std::string_view utf8);
std::optional<std::string> gbkToUtf8(std::string_view gbk);
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);

// Bytes as "AA BB CC", for traces.
std::string hexText(const unsigned char* p, std::size_t n);

}  // namespace tavoksim
