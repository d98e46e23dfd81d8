#pragma once
#include <string>

#include "sdk/CommandParams.h"

namespace tavok {

// cmdcode 84: converts params[0] into a card-number text, chosen by the mode
// in params[1] (toInt, so a non-numeric mode is 0):
//   8  the first 8 bytes as two little-endian words, "%010u%010u";
//   18 an identity number: letters to digits, "%08u%09u" plus the check
//      character recomputed;
//   20 the first 8 bytes of the text's MD5 digest as two big-endian words,
//      "%010u%010u".
// Success is "OK-NONE-Success-<number>"; any other mode
// "FAILED-NONE-Bad parameter".
std::string convertCardNumber(const CommandParams& params);

}  // namespace tavok
