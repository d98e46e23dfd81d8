#include "sdk/BuildText.h"

#include "utility/base/BuildInfo.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

std::string buildText(const CommandParams&) {
  return formatString("%d,%s,%s", kBuildNumber, __DATE__, __TIME__);
}

}  // namespace tavok
