#pragma once

namespace tavok {

// The run-log lines that frame each handled message: one opening banner,
// then on most paths the closing line.

// DeviceFrame kinds 1, 2, 3 and 7.
extern const char* const kAsyncBanner;
// DeviceFrame kinds 4, 5, 6, 8, 9 and 10, and every card-swipe text.
extern const char* const kSyncBanner;
// A DeviceFrame of any other kind.
extern const char* const kUnknownBanner;
// A card-swipe text that does not parse.
extern const char* const kBadMessageBanner;
// The end of every DeviceFrame path and of most card-swipe paths.
extern const char* const kClosingLine;

}  // namespace tavok
