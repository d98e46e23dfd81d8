#pragma once
// The [db] keys of config/postgresql.ini as a site's configuration, with
// the connection texts pointed at a test server; every statement is taken
// as the file writes it.
#include <map>
#include <string>

#include "SiteFixture.h"
#include "support/IniSection.h"

namespace site {

inline std::map<std::string, std::string> postgresSampleKeys(const std::string& odbcText) {
  std::map<std::string, std::string> keys =
      testsupport::iniSectionKeys(sourceFile("config/postgresql.ini"), "db");
  for (const char* key : {"dbstr", "whitedb", "blackdb"})
    if (keys.count(key)) keys[key] = odbcText;
  return keys;
}

}  // namespace site
