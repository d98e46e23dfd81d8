#pragma once
#include <cstddef>
#include <string>

// Code-page conversion at the platform border. Texts inside the system are
// GBK; the file system, the terminal and most peers speak UTF-8.
namespace platform {

// GBK -> UTF-8. Bytes that do not convert become '?'.
std::string gbkToUtf8(const std::string& gbk);
// Appends the UTF-8 form of length GBK bytes to out, the same bytes
// gbkToUtf8 gives, by a table of the double-byte characters (built on first
// use); text the table does not cover goes through gbkToUtf8 whole.
void appendGbkAsUtf8(std::string& out, const char* gbk, std::size_t length);
// UTF-8 -> GBK. Characters GBK cannot hold become '?'. Sets *ok (when given)
// to false when anything had to be replaced or was malformed.
std::string utf8ToGbk(const std::string& utf8, bool* ok = nullptr);

}  // namespace platform
