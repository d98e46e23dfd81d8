#include "utility/config/ConfigDescramble.h"

#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/text/HexText.h"

namespace tavok {

namespace {

constexpr std::size_t kMaxBytes = 1024;

uint8_t readByte(const char* key, uint8_t defaultValue) {
  return static_cast<uint8_t>(iniReadInt("options", key, defaultValue, ".\\config.ini"));
}

}  // namespace

DescrambleKey readDescrambleKey() {
  const DescrambleKey defaults;
  DescrambleKey key;
  key.offset = readByte("crypt-offset", defaults.offset);
  key.factor = readByte("crypt-factor", defaults.factor);
  key.constant = readByte("crypt-constant", defaults.constant);
  return key;
}

const DescrambleKey& descrambleKey() {
  static const DescrambleKey key = readDescrambleKey();
  return key;
}

std::string descrambleConfigValue(const std::string& hex) {
  return descrambleConfigValue(hex, descrambleKey());
}

std::string descrambleConfigValue(const std::string& hex, const DescrambleKey& key) {
  if (hex.size() % 2 != 0) return {};
  if (hex.size() > kMaxBytes * 2) {
    writeLogLine("错误：加密配置值过长，长度=%d\n", static_cast<int>(hex.size()));
    return {};
  }
  uint8_t bytes[kMaxBytes] = {};
  int32_t count = hexToBytes(bytes, hex.c_str());
  if (count < 0) return {};
  std::string plain(static_cast<std::size_t>(count), '\0');
  for (int32_t i = 0; i < count; ++i) {
    uint8_t shift = static_cast<uint8_t>((i % 256 + key.offset) * key.factor);
    plain[i] = static_cast<char>(
        static_cast<uint8_t>(~static_cast<uint8_t>(bytes[i] - shift - key.constant)));
  }
  return plain;
}

}  // namespace tavok
