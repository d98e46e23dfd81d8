#pragma once
#include <string>

namespace tavok {

// The file a vendor library is loaded from, as the system call takes it: a
// setting that is an absolute path is used as it is; a name is taken in
// the module folder (moduleDir, or the folder of this library's own file
// before the service sets it). Empty for an empty setting or when no
// folder is known: a vendor library is never loaded by a bare or relative
// name, which would resolve against the host's working folder or the
// system's search path.
std::string vendorLibraryPath(const std::string& setting);
// The same with a name taken in the given folder (path text).
std::string vendorLibraryPathIn(const std::string& folder, const std::string& setting);

}  // namespace tavok
