#pragma once
#include <string>

// Code-page conversion for the terminal: the library speaks GBK, the
// terminal UTF-8. The host converts on its own (iconv), linking nothing of
// the library.

// GBK -> UTF-8; bytes that do not convert become '?'.
std::string gbkToUtf8(const std::string& gbk);
// UTF-8 -> GBK. A text that is not valid UTF-8, or holds a character GBK
// cannot hold, is returned unchanged (it may already be GBK).
std::string utf8ToGbk(const std::string& utf8);

// The text with every control byte written as an escape, so a text is
// always one line of output and can carry no terminal sequence: "\\" for a
// backslash, "\t", "\n", "\r", and "\xHH" for the other bytes below 0x20
// and for 0x7F. Bytes from 0x80 up (UTF-8) are kept.
std::string escapeControlBytes(const std::string& text);
