#include "service/services.h"

#include "service/OnceReadSettings.h"
#include "utility/config/Config.h"
#include "utility/parsing/ReportParser.h"

namespace tavok {

namespace {
std::atomic<bool> gServiceRunning{true};
}

bool serviceRunning() { return gServiceRunning.load(); }
void setServiceRunning(bool running) { gServiceRunning.store(running); }

namespace {

constexpr SettingKey<ServiceObjectSettings> kObjectRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "net", "dev-admin-port", 65534,
           &ServiceObjectSettings::netDevAdminPort),
};

int devAdminPort(const char* hostConfig) {
  const SettingPlace& p = serviceObjectSettingKeys()[0].place;
  return iniReadInt(p.section, p.key, p.intDefault, hostConfig);
}
}  // namespace

std::span<const SettingKey<ServiceObjectSettings>> serviceObjectSettingKeys() {
  return kObjectRows;
}

BizHandler::BizHandler(ListChecks& lists, const char* hostConfig)
    : lists(lists), netDevAdminPort(devAdminPort(hostConfig)) {}

// The pools stop and join any workers left before they go (database pool
// first, then the message pool, by member order), and so before the
// settings their workers read.
BizHandler::~BizHandler() = default;

}  // namespace tavok
