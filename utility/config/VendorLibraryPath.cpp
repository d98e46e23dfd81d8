#include "utility/config/VendorLibraryPath.h"

#include "platform/Paths.h"
#include "utility/config/Config.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

std::string moduleFolder() {
  const std::string dir = moduleDir();
  if (!dir.empty()) return dir;
  const std::string self = platform::moduleFilePath();
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

}  // namespace

std::string vendorLibraryPath(const std::string& setting) {
  return vendorLibraryPathIn(moduleFolder(), setting);
}

std::string vendorLibraryPathIn(const std::string& folder, const std::string& setting) {
  if (setting.empty()) return {};
  if (setting[0] == '/') return platform::systemPath(setting);
  if (folder.empty() || folder[0] != '/') return {};
  return platform::systemPath(normalizePath(folder) + "/" + setting);
}

}  // namespace tavok
