#pragma once
#include <string>
#include <string_view>

namespace tavok {

// Outside text (from controllers, cards, readers and peers) as a run-log
// line may carry it: every control byte (0x00-0x1F, 0x7F) becomes "\t",
// "\n", "\r" or "\xHH", so the text can neither start a line of its own
// nor act on the console; every other byte stays as it is (GBK's second
// bytes are never control bytes). Text without control bytes comes back
// unchanged, so the log of ordinary input stays byte for byte the same.
std::string escapeControlBytes(std::string_view text);

}  // namespace tavok
