#pragma once
#include <string>
#include <vector>

#include "utility/db/DbStatus.h"

namespace tavok {

// ODBC connection texts ("key=value;key={value};..."), as configured (GBK).
// Keys compare without case.

// The value of the first attribute named key ("" when there is none).
std::string connectionAttribute(const std::string& text, const std::string& key);

// Narrow for a text whose Driver= names an SQLite driver (those drivers have
// no W entry points), wide otherwise.
OdbcTextRoad connectionTextRoad(const std::string& text);

// For an SQLite driver, a relative Database= value made absolute against
// baseFolder ('\' as '/', a leading "./" dropped, braces taken off). A path
// holding ";" (the driver would end the value there) becomes a "file:" URI
// with ";", "%", "?" and "#" percent-encoded. ":memory:", "file:" URIs and
// every other text are returned unchanged, byte for byte.
std::string withAbsoluteSqliteDatabase(const std::string& text, const std::string& baseFolder);

// message with every non-empty PWD= or Password= value of the text replaced
// by "******", so no diagnostic can carry the secret into a log.
std::string withoutSecrets(const std::string& message, const std::string& connectionText);

}  // namespace tavok
