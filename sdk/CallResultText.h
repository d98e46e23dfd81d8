#pragma once
#include <string>

namespace tavok {

// Result texts of `call`: "<state>-<acknowledgement>-<text>", followed by
// "-<data>" when the command returns data. Every fixed text of the library
// is named here so handlers and tests share one spelling.
namespace resultText {

inline constexpr const char* kSuccess = "OK-NONE-Success";
inline constexpr const char* kAckSuccess = "OK-ACKOK-Success";
inline constexpr const char* kAckFailure = "OK-ACKOK-Failure";
inline constexpr const char* kDeviceError = "OK-ACKFAILED-Device error";
inline constexpr const char* kNoData = "OK-ACKFAILED-No data";
inline constexpr const char* kTimedOut = "OK-ACKTIMEOUT-Request timed out";
inline constexpr const char* kBadDeviceAddress = "FAILED-NONE-Bad device address";
inline constexpr const char* kBadParameter = "FAILED-NONE-Bad parameter";
inline constexpr const char* kSocketError = "FAILED-NONE-Socket error";
inline constexpr const char* kBindSocketError = "FAILED-NONE-Bind socket error";
inline constexpr const char* kPortInUse = "FAILED-NONE-Port already in use";
inline constexpr const char* kIcLibraryMissing = "FAILED-NONE-Failed to load ic library";
inline constexpr const char* kOpenDeviceFailed = "FAILED-NONE-Failed to open device";
inline constexpr const char* kFindCardFailed = "FAILED-NONE-Failed to find card";
inline constexpr const char* kUnknownCmdcode = "FAILED-NONE-Unknown cmdcode";
inline constexpr const char* kInvalidParameters = "FAILED-INVALID PARAMETERS";
// An exception inside the library (out of memory and the like): the command
// was not carried out.
inline constexpr const char* kInternalError = "FAILED-NONE-Internal error";

}  // namespace resultText

// "<fixed>-<data>": "OK-NONE-Success-%s", "OK-ACKOK-Success-%s".
std::string resultWithData(const char* fixed, const std::string& data);
// "FAILED-NONE-Failed to read/write card(<reason>)".
std::string cardWriteFailure(const std::string& reason);

// The result text copied into a malloc'ed, NUL-terminated buffer of its
// length plus one, which the host releases with freeBuffer (free). Null only
// when the allocation fails.
char* toHostText(const std::string& text) noexcept;

}  // namespace tavok
