#pragma once
#include <cstdlib>
#include <string>

namespace testsupport {

// The build folder the tests run from (TAVOK_BUILD_DIR), "." without one.
inline std::string buildDir() {
  const char* dir = std::getenv("TAVOK_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// <build>/doubles/lib<name>.so: the test double of a vendor library.
inline std::string doubleLibraryPath(const std::string& name) {
  return buildDir() + "/doubles/lib" + name + ".so";
}

}  // namespace testsupport
