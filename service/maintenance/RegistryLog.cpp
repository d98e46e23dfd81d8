#include "service/maintenance/RegistryLog.h"

#include <sstream>
#include <string>
#include <vector>

#include "utility/log/RunLog.h"
#include "utility/net/StreamManager.h"

namespace tavok {

void logRegistry(StreamManager& registry, std::size_t limit) {
  const std::vector<StreamManager::Entry> entries = registry.snapshot();
  writeLogLine("当前连接总数=%zu，详细信息：\n", entries.size());
  std::size_t listed = 0;
  for (const StreamManager::Entry& entry : entries) {
    if (listed == limit) break;
    std::ostringstream block;
    StreamManager::dumpEntry(block, entry.first, entry.second.get());
    const std::string text = block.str();
    writeLogText(text.data(), text.size());
    ++listed;
  }
  if (listed < entries.size()) writeLogLine("其余%zu个连接未列出\n", entries.size() - listed);
}

}  // namespace tavok
