#pragma once
#include <string>
#include <vector>

namespace tavok {

// Fills a configured text template (an address, a form): each "%s" takes the
// next of texts ("" past the last), "%%" gives "%", and every other "%" is
// copied as it stands, so an address holding "%2F" is sent as written.
std::string fillTemplate(const std::string& format, const std::vector<std::string>& texts);

}  // namespace tavok
