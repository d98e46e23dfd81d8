#pragma once
#include <string>
#include <vector>

namespace tavok {

// Fills a configured record template (the XML record file, the upload
// address) with record texts. Only a "%s" takes the next text ("" past the
// last); it may carry printf's flags, width and precision ("%-10.4s": at
// most 4 bytes, padded to 10 on the right). "%%" gives "%". Every other "%"
// is copied as it stands, so "%d", "%n" or an address's "%2F" never read a
// value. The texts are used as they are.
std::string fillRecordTemplate(const std::string& format, const std::vector<std::string>& texts);

}  // namespace tavok
