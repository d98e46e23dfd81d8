#pragma once
#include <string>

// Standard output of the host program: whole lines, one writer at a time
// (reports may arrive from several library threads at once), flushed at
// once so scripts reading the output see each line as it happens.
void printLine(const std::string& utf8Line);
// A line on standard error, also flushed.
void printError(const std::string& utf8Line);
