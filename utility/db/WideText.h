#pragma once
#include <string>
#include <string_view>

namespace tavok {

// The texts the ODBC layer hands to drivers and takes from them: GBK inside
// the system, UTF-16 (ODBC's SQLWCHAR) or UTF-8 at the driver.

// GBK -> UTF-16 into out (replaced). A byte that does not decode becomes '?'.
void gbkToWide(std::string_view gbk, std::u16string& out);
std::u16string gbkToWide(std::string_view gbk);

// UTF-16 -> GBK. A character GBK cannot hold, or a broken surrogate, becomes
// '?'.
std::string wideToGbk(std::u16string_view wide);

// GBK <-> UTF-8, with the same stand-ins.
std::string gbkToUtf8Text(std::string_view gbk);
std::string utf8ToGbkText(std::string_view utf8);

}  // namespace tavok
