#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// File operations over GBK paths; every path goes through systemPath().
// Every descriptor opened here is close-on-exec.
namespace platform {

bool createFolder(const std::string& path);  // true when it exists afterwards
bool pathExists(const std::string& path);
bool isFolder(const std::string& path);
bool removeFile(const std::string& path);
bool moveFile(const std::string& from, const std::string& to);  // replaces the target
bool copyFile(const std::string& from, const std::string& to);  // replaces the target
int64_t fileSize(const std::string& path);                      // -1 when it cannot be read
// fopen with a C mode ("rb", "ab", ...); nullptr on failure.
std::FILE* openFile(const std::string& path, const char* mode);

}  // namespace platform
