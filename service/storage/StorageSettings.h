#pragma once
#include <span>

#include "service/services.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// The rows BizHandler::loadStorageSettings reads at each start.
std::span<const SettingKey<BizHandler::Settings>> storageSettingKeys();

}  // namespace tavok
