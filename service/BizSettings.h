#pragma once
#include <span>

#include "service/services.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// The rows BizHandler::loadSettings reads at each start, in their order.
std::span<const SettingKey<BizHandler::Settings>> serviceSettingKeys();

}  // namespace tavok
