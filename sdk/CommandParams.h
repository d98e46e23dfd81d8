#pragma once
#include <string>
#include <vector>

namespace tavok {

// The fields of a `call`'s params, split at every "|", empty fields kept,
// none trimmed. They live for one call. Every command handler takes them;
// the handler headers include this file and nothing of the command table.
using CommandParams = std::vector<std::string>;

}  // namespace tavok
