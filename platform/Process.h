#pragma once
#include <string>

namespace platform {

// Runs a command file with /bin/sh, hidden (standard streams on /dev/null,
// no terminal) and without waiting for it. The path is passed to the shell
// as an argument, never as command text. The file's process is detached
// from us, so nothing is left to reap. Returns false when it cannot start.
bool runCommandFileHidden(const std::string& path);

}  // namespace platform
