#include "sdk/BuildText.h"

#include "utility/BuildInfo.h"
#include "utility/TextHelpers.h"

std::string buildText(const CommandParams&) {
  return formatString("%d,%s,%s", kBuildNumber, __DATE__, __TIME__);
}
