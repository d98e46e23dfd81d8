#pragma once
#include <span>
#include <string>

#include "utility/config/SettingKey.h"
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

// Reads [common] exception-restart-cmd (at most 1,023 characters) from the
// host program folder's config.ini and installs the handler. The previous
// handlers are saved at the first installation; later calls only refresh
// the command.
void installCrashHandler();
void installCrashHandlerWithCommand(const std::string& restartCommand);

// Puts back the handlers saved at the first installation (done by itself when
// the library is unloaded). Handlers installed over ours are left alone.
void restoreCrashHandlers();

// Marks the calling thread as a worker-pool thread (a mode-99 fault there
// ends the process without the restart command). Lock-free; unmark before
// the thread ends.
void markCrashPoolWorker();
void unmarkCrashPoolWorker();

// Test hook, not exported: replaces the debugger check (nullptr = the real
// TracerPid check).
void setCrashDebuggerCheckForTests(bool (*check)());

// [common] exception-restart-cmd of the host program's config.ini, read at
// each installCrashHandler.
struct CrashHandlerSettings {
  std::string exceptionRestartCmd;
};
std::span<const SettingKey<CrashHandlerSettings>> crashHandlerSettingKeys();

}  // namespace tavok
