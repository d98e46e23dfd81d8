#include "service/maintenance/SilenceCheck.h"

#include "utility/log/RunLog.h"
#include "utility/net/SocketBase.h"
#include "utility/net/StreamManager.h"

namespace tavok {

void closeSilentConnections(int timeoutSeconds, const ACE_Time_Value& now) {
  StreamManager* registry = StreamManager::instance();
  const ACE_Time_Value limit(timeoutSeconds);
  for (const StreamManager::Entry& entry : registry->snapshot()) {
    SocketBase* endpoint = entry.second.get();
    if (endpoint == nullptr) continue;
    const ACE_Time_Value last = endpoint->getLastTime(entry.first);
    if (now <= last + limit) continue;
    writeLogLine("来自 %s 的设备指定时间内未收到数据\n", entry.first.c_str());
    registry->remove(entry.first, endpoint);
  }
}

}  // namespace tavok
