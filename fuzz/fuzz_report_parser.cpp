// Any bytes as a controller message: the first byte picks the web flag and
// the settings, the rest is the message (followed by a NUL, as received).
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSetup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  const ReportParser& parser = fuzzParser((mode & 4) != 0, (mode & 2) != 0);
  std::vector<char> message(data + 1, data + size);
  message.push_back('\0');
  UserLookupFn lookup = [](const std::string& key, int field) {
    return field == 0 && !key.empty() ? key.substr(0, 3) : std::string();
  };
  MsgRecord record(parser, message.data(), size - 1, "127.0.0.1:5000", lookup, (mode & 1) != 0);
  volatile std::size_t sink = record.toTabLine().size();
  (void)sink;
  return 0;
}
