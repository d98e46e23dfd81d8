#include "service/lists/KeyConversion.h"

#include "utility/config/Config.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

KeyConversion readKeyConversion(const std::string& section, const std::string& key) {
  KeyConversion conversion;
  iniReadIntMap(moduleConfigPath().c_str(), section, key, conversion);
  return conversion;
}

// The result views either key or storage, so it holds only while that text lives and storage is
// not reused; an unlisted length returns key uncopied.
std::string_view convertKey(std::string_view key, const KeyConversion* conversion,
                            std::string& storage) {
  if (conversion == nullptr || conversion->empty()) return key;
  auto it = conversion->find(static_cast<int>(key.size()));
  if (it == conversion->end()) return key;
  storage = normalizeCardText(std::string(key), it->second);
  return storage;
}

}  // namespace tavok
