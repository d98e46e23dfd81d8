#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "utility/config/ProgramFolder.h"

namespace tavok {

// Configuration access over the platform's INI engine.
//
// config.ini is reached in three forms: ".\config.ini" given to the ini*
// functions (the host program's folder), moduleConfigPath() (the library's
// folder, fixed at service start) and ".\config.ini" given to the platform's
// profile functions unchanged (the current folder).

// The host program's folder the ini functions read from and write to (and
// with them the settings read from the host program's files): the running
// host program's (ProgramFolder::ofHostProgram(), at each call) until
// setProgramFolder names another. A program that keeps its configuration in
// another folder, and a test over a folder of its own, name it before the
// first read. Any thread.
ProgramFolder programFolder();
void setProgramFolder(const ProgramFolder& folder);

// programFolder().file(name): null -> ""; an absolute name unchanged;
// anything else relative to the host program's folder.
std::string absoluteIniPath(const char* name);

int iniReadInt(const std::string& section, const std::string& key, int defaultValue,
               const char* fileName);
std::size_t iniReadString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, char* buffer, std::size_t size,
                          const char* fileName);
// Convenience: the value cut to size-1 bytes, as iniReadString reads it.
std::string iniReadText(const std::string& section, const std::string& key,
                        const std::string& defaultValue, const char* fileName,
                        std::size_t size = 1024);
// Non-zero on success. On failure (refused texts included) prints
// "failed to write ini profile, ..." to standard output.
int iniWriteString(const std::string& section, const std::string& key, const std::string& value,
                   const char* fileName);
int iniReadIntMap(const char* fileName, const std::string& section, const std::string& key,
                  std::map<int, int>& out);
int iniReadStringSet(const char* fileName, const std::string& section, const std::string& key,
                     std::set<std::string>& out);

// Read from section+index ([db3]); when the value equals the default, from
// the plain section ([db]). The path is used unchanged.
std::size_t readProfileStringIndexed(int index, const std::string& section, const std::string& key,
                                     const std::string& defaultValue, char* buffer,
                                     std::size_t size, const std::string& path);
std::string readProfileTextIndexed(int index, const std::string& section, const std::string& key,
                                   const std::string& defaultValue, const std::string& path,
                                   std::size_t size = 1024);
int readProfileIntIndexed(int index, const std::string& section, const std::string& key,
                          int defaultValue, const std::string& path);

// The library's folder and its config.ini (folder + "/config.ini"); empty
// until the service sets them.
std::string moduleDir();
std::string moduleConfigPath();
void setModuleDir(const std::string& dir);  // also fixes moduleConfigPath

}  // namespace tavok
