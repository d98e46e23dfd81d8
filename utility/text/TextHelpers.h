#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavok {

// Small text and number helpers. All work on bytes (GBK or ASCII), keep no
// state and throw nothing on ordinary input.

// printf into a text of at most 1,022 characters (1,023 or more are cut to
// the first 1,022).
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
void formatStringV(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

std::string intToText(int32_t value);
void intToText(int32_t value, std::string& out);
std::string toStringU8(uint8_t value);

// Leading decimal number (blanks skipped, optional sign), clamped to the
// 32-bit range; 0 when there are no digits.
int32_t toInt(const std::string& text);
// strtoul base 10 with 32-bit semantics: above 4294967295 clamps, "-5" gives
// 4294967291.
uint32_t toUlong(const std::string& text);

std::string trimLeft(const std::string& text, const std::string& set);
std::string trimRight(const std::string& text, const std::string& set);
std::string trim(const std::string& text, const std::string& set);
// Trims space, 0x07, 0x08, 0x0C, 0x0A, 0x0D, 0x09, 0x0B at both ends.
std::string trimBlank(const std::string& text);

// Left-to-right replacement, never rescanned, matches never overlap. With
// all false only the first match. An empty pattern returns the text whole.
std::string replaceText(const std::string& text, const std::string& from, const std::string& to,
                        bool all);
std::string toLowerAlpha(const std::string& text);
std::string toLowerCopy(const std::string& text);
// The last n bytes; the whole text when n is larger.
std::string rightText(const std::string& text, std::size_t n);
bool containsText(const std::string& text, const std::string& needle);

// Splits at any byte of delimiters. keepDelims adds each delimiter as its
// own element; keepEmpty keeps empty tokens.
void splitText(std::vector<std::string>& out, const std::string& text,
               const std::string& delimiters, bool keepDelims = false, bool keepEmpty = false);
std::vector<std::string> splitText(const std::string& text, const std::string& delimiters,
                                   bool keepDelims = false, bool keepEmpty = false);

// Length without trailing zero bytes.
std::size_t trimmedLength(const uint8_t* buffer, std::size_t length);

// 16 bytes a line, at most 1,024 bytes; see the run log's dump form.
std::string hexDump(const void* data, int32_t length);

// The one check for a file-name component built from outside data (card or
// document numbers, device ids): non-empty, only ASCII letters, digits, '-'
// and '_', so it can never name another folder.
bool isSafeNameComponent(const std::string& name);

// RFC 3986 percent-encoding: unreserved bytes (letters, digits, "-._~") stay,
// every other byte becomes %XX. For values that enter an address.
std::string percentEncoded(const std::string& text);

}  // namespace tavok
