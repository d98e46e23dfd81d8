// tavok-sim record-server: the command line of the simulated record server.
#pragma once

namespace tavoksim {

extern const char* const kRecordServerUsage;

// argv[0] is "record-server". Returns the exit status: 0 after serving, 1
// when it cannot listen, 2 for a wrong command line.
int runRecordServerCommand(int argc, char** argv);

}  // namespace tavoksim
