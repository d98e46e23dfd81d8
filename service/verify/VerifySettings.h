#pragma once
#include <span>

#include "service/services.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// The rows BizHandler::loadListAndCheckSettings reads at each start; the
// list download's bounds come from listDownloadSettingKeys().
std::span<const SettingKey<BizHandler::Settings>> verifySettingKeys();

}  // namespace tavok
