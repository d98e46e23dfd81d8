#include "sdk/ConnectionList.h"

#include "sdk/CallResultText.h"
#include "utility/net/StreamManager.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

std::string connectedDevicesText(const std::string& registryList) {
  std::string out;
  for (const std::string& record : splitText(registryList, ";", false, false)) {
    std::size_t colon = record.find(':');
    // A record with no colon, or with nothing before it, is dropped: "a:1;:2;b" gives "a;".
    if (colon == std::string::npos || colon == 0) continue;
    out += record.substr(0, colon) + ";";
  }
  return out;
}

std::string listConnectedDevices(const CommandParams&) {
  std::string list = connectedDevicesText(StreamManager::instance()->list());
  return list.empty() ? std::string(resultText::kSuccess)
                      : resultWithData(resultText::kSuccess, list);
}

}  // namespace tavok
