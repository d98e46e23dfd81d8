#include "utility/config/ProgramFolder.h"

#include "platform/GbkText.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

ProgramFolder ProgramFolder::ofHostProgram() { return ProgramFolder(exeDir()); }

ProgramFolder::ProgramFolder(const std::string& folder) : path_(normalizePath(folder)) {}

std::string ProgramFolder::file(const char* name) const {
  if (!name) return {};
  if (name[0] == '/') return name;
  std::string relative = platform::toForwardSlashes(name);
  while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
  return path_ + "/" + relative;
}

}  // namespace tavok
