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
// From now on only the lines of printLine reach standard output: what the
// library writes there itself (the echo of its run log) goes to /dev/null.
// The run-log file is not touched. False when it could not be arranged.
bool silenceLibraryEcho();
