#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Code-to-text tables for the codes controllers report. Every text is GBK.
// The tables are constant data, so lookups need no lock.

// Controller result code; "未知" for a code not in the table.
std::string resultCodeText(int32_t code);
// Zone of a rights entry (0 未知, 1 外部, 2 内部, 3 机密区); "" for others.
std::string zoneText(int32_t code);
// 1, 2 or 3 for exactly 外部, 内部, 机密区; 0 for every other text.
int32_t zoneCode(const std::string& text);
// Record kind; "未知类型" for a code not in the table.
std::string recordKindText(int32_t code);
// Event kind padded with blanks to exactly 16 bytes; 未知 + 12 blanks for
// a code not in the table.
std::string eventKindText(int32_t code);
// Controller command name by the low 8 bits of the code; "" when unknown.
std::string commandName(int32_t code);

}  // namespace tavok
