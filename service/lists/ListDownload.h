#pragma once
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// What a list download may take: [common] list-download-timeout, the whole
// download in seconds, and list-download-max-mb, the list's size in MiB. A
// value below 1 takes the default.
struct ListDownloadBounds {
  static constexpr int kDefaultSeconds = 300;
  static constexpr int kDefaultMiB = 512;
  int seconds = kDefaultSeconds;
  int mib = kDefaultMiB;
};

// The bounds as the module-folder config.ini gives them, and their rows.
ListDownloadBounds readListDownloadBounds();
std::span<const SettingKey<ListDownloadBounds>> listDownloadSettingKeys();

// saveHttpFile of url into path within the bounds, ended early when the
// service stops; a failed download leaves the file as it was. A download
// that replaces a non-empty file with an empty one logs a line naming the
// file. 0 or -1.
int downloadList(const std::string& url, const std::string& path, const ListDownloadBounds& bounds);

}  // namespace tavok
