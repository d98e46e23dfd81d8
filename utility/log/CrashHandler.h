#pragma once
#include <cstddef>
#include <string>

#include "utility/log/CrashAltStack.h"

namespace tavok {

// Process-wide handler for fatal faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT), run on an alternate signal stack. By the crash mode:
//   1   the process ends at once with exit status 128 + signal number;
//   2   a signal sent by kill/raise is resumed; a fault raised by the CPU
//       ends the process as in mode 1 (resuming it would fault for ever);
//   99  runs the restart command with /bin/sh, waits for it and ends as in
//       mode 1; without a command, or on a pool worker thread, it only ends;
//   any other value hands the fault on to the handler in force before the
//       first installation (or the system's default).
// With a debugger attached the fault is always handed on. Before every
// answer but a resumed signal, the run-log lines still queued are written
// into the file (writeOutQueuedRunLog).

void setCrashMode(int mode);
int crashMode();

// Tells whether a debugger is attached; the production one reads TracerPid
// from /proc/self/status. Called inside the signal handler, so it must be
// async-signal-safe.
using DebuggerCheck = bool (*)();
bool tracerAttached();

// Installs the handler with the restart command ([common]
// exception-restart-cmd of the host program folder's config.ini, which the
// service start reads with room for kRestartCommandSize bytes: at most 1,023
// characters). The previous handlers are saved at the first installation;
// later calls only refresh the command and the debugger check.
inline constexpr std::size_t kRestartCommandSize = 1024;
void installCrashHandlerWithCommand(const std::string& restartCommand,
                                    DebuggerCheck debuggerCheck = tracerAttached);

// Puts back the handlers saved at the first installation (done by itself when
// the library is unloaded). Handlers installed over ours are left alone.
void restoreCrashHandlers();

// Marks the calling thread as a worker-pool thread (a mode-99 fault there
// ends the process without the restart command). Lock-free; unmark before
// the thread ends.
void markCrashPoolWorker();
void unmarkCrashPoolWorker();

}  // namespace tavok
