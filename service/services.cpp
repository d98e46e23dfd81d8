#include "service/services.h"

#include "utility/config/Config.h"

namespace tavok {

namespace {
std::atomic<bool> gServiceRunning{true};
}

bool serviceRunning() { return gServiceRunning.load(); }
void setServiceRunning(bool running) { gServiceRunning.store(running); }

BizHandler::BizHandler(const char* hostConfig)
    : netDevAdminPort(iniReadInt("net", "dev-admin-port", 65534, hostConfig)) {}

// The pools stop and join any workers left before they go (database pool
// first, then the message pool, by member order), and so before the
// settings their workers read.
BizHandler::~BizHandler() = default;

BizHandler& bizHandler() {
  static BizHandler handler;
  return handler;
}

}  // namespace tavok
