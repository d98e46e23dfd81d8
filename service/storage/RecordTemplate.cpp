/*
 * Expands a template in one pass from left to right, copying plain characters and replacing text
 * conversions. fillRecordTemplate() has each '%' parsed by hand into a Conversion, then cuts and
 * pads the text itself, so no printf function sees the configured string. Texts are used up in
 * order, one for each conversion.
 */
#include "service/storage/RecordTemplate.h"

#include <cstddef>

namespace tavok {

namespace {

struct Conversion {
  bool leftAlign = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  std::size_t end = 0;  // index after the 's'
};

std::size_t readNumber(const std::string& text, std::size_t& at) {
  std::size_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Stops growing at six digits, so a huge number cannot overflow; the remaining digits are
    // still skipped. "1234567" gives 123456.
    if (value < 100000) value = value * 10 + std::size_t(text[at] - '0');
    ++at;
  }
  return value;
}

// A "%...s" conversion starting at the '%' at `at`; false for anything else.
bool parseTextConversion(const std::string& format, std::size_t at, Conversion& c) {
  std::size_t i = at + 1;
  // Flags other than '-' have no effect: "%05s" means width 5, padded with spaces.
  while (i < format.size() && (format[i] == '-' || format[i] == '+' || format[i] == ' ' ||
                               format[i] == '#' || format[i] == '0')) {
    if (format[i] == '-') c.leftAlign = true;
    ++i;
  }
  c.width = readNumber(format, i);
  if (i < format.size() && format[i] == '.') {
    ++i;
    c.hasPrecision = true;
    c.precision = readNumber(format, i);
  }
  if (i >= format.size() || format[i] != 's') return false;
  c.end = i + 1;
  return true;
}

void appendConverted(std::string& out, const std::string& text, const Conversion& c) {
  std::string value =
      c.hasPrecision && text.size() > c.precision ? text.substr(0, c.precision) : text;
  // With width 10, precision 4 and "ABCDEF", value is "ABCD" and pad is six spaces. The comparison
  // keeps the unsigned difference from wrapping when the value is wider.
  std::string pad(value.size() < c.width ? c.width - value.size() : 0, ' ');
  out += c.leftAlign ? value + pad : pad + value;
}

}  // namespace

std::string fillRecordTemplate(const std::string& format, const std::vector<std::string>& texts) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Conversion c;
    if (!parseTextConversion(format, i, c)) {
      // Only the '%' is written here; the loop copies what follows as plain text, so "%d" comes
      // out unchanged.
      out += '%';
      continue;
    }
    appendConverted(out, next < texts.size() ? texts[next] : std::string(), c);
    ++next;
    // The loop's own ++i then moves to the character after the 's'.
    i = c.end - 1;
  }
  return out;
}

}  // namespace tavok
