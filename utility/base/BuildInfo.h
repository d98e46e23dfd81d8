#pragma once

namespace tavok {

// The build number named by cmdcode 99 and by the run-log banner.
constexpr int kBuildNumber = 2065;

}  // namespace tavok
