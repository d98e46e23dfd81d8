#pragma once
#include <string>

// Standard output of the host program: whole lines, each in one write of
// its own under the stream's lock, so lines from several threads (reports
// arrive from library threads) and the library's log echo on the same
// output never mix; scripts reading the output line by line see each line
// whole as it happens.
void printLine(const std::string& utf8Line);
// A line on standard error, the same way.
void printError(const std::string& utf8Line);
