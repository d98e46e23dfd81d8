// tavok-sim area COMMAND [options]: one request to an area server over
// loopback, with its answer printed.
#pragma once

namespace tavoksim {

// Runs the command line after "area" (argv[0] is "area"); the exit code:
// 0 when the server answered (for verify: with a pass), 1 otherwise, 2 for
// a wrong command line.
int runAreaCommandLine(int argc, char** argv);

}  // namespace tavoksim
