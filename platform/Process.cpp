#include "platform/Process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/Paths.h"

extern char** environ;

namespace platform {

bool runCommandFileHidden(const std::string& path) {
  const std::string file = systemPath(path);
  // An intermediate shell starts the file in the background and ends at
  // once; the file's shell is then reparented to init, which reaps it.
  char sh[] = "/bin/sh";
  char dashC[] = "-c";
  char script[] = "/bin/sh \"$0\" </dev/null >/dev/null 2>&1 &";
  std::string fileArg = file;
  char* argv[] = {sh, dashC, script, fileArg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
