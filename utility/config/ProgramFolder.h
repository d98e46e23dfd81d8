#pragma once
#include <string>

namespace tavok {

// The host program's folder: where the ini functions find ".\config.ini"
// and ".\config\static.ini", and where a vendor reader library named
// without a path is looked up. A value: the configuration holds the one the
// process reads from (programFolder() in Config.h); a test makes one over a
// folder of its own.
class ProgramFolder {
 public:
  // The folder of the running host program (exeDir(), "unknown" when the
  // program's path cannot be read).
  static ProgramFolder ofHostProgram();

  // folder as normalizePath leaves it.
  explicit ProgramFolder(const std::string& folder);

  const std::string& path() const { return path_; }

  // Null -> ""; an absolute name ('/...') unchanged; anything else has '\'
  // turned into '/', a leading "./" dropped, and is joined to the folder
  // with '/' ("" gives the folder + "/", a folder, so reads give their
  // defaults).
  std::string file(const char* name) const;

  bool operator==(const ProgramFolder&) const = default;

 private:
  std::string path_;
};

}  // namespace tavok
