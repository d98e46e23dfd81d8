// Any bytes as an identity-card frame and as a bare text block, each in a
// buffer of exactly its own size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSetup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ReportParser& parser = fuzzParser(false, true);
  IdCardInfo info;
  std::string extension;
  Parse2ndMsg(parser.settings().idCard, parser.photos(), info, data, size, "127.0.0.1:5000",
              &extension);

  std::size_t blockSize = size < 256 ? size : 256;
  std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize ? blockSize : 1]);
  std::memcpy(block.get(), data, blockSize);
  std::size_t extraSize = size > 256 ? (size - 256 > 64 ? 64 : size - 256) : 0;
  parseIdText(parser.settings().idCard, info, block.get(), blockSize,
              extraSize ? data + 256 : nullptr, extraSize, nullptr, 0, 0);

  // The frame as a whole controller message too.
  if (size >= 1294 && size < 2000) {
    std::unique_ptr<char[]> message(new char[size + 1]);
    std::memcpy(message.get(), data, size);
    message[size] = 0;
    MsgRecord record(parser, message.get(), size, "127.0.0.1:5000", {}, false);
  }
  return 0;
}
