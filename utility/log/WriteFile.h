#pragma once
#include <string>

namespace tavok {

// A whole-file write that reports its failure in the run log; for files
// named after personal data writeFileQuietly (utility/text/PathHelpers.h)
// writes without the line.

// 0 on success; -1 (and the log line) when opening, writing or closing fails.
int writeFile(const std::string& path, const std::string& data, const char* mode = "wb");

}  // namespace tavok
