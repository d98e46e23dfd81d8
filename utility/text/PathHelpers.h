#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavok {

// Path texts use '/' in their results. File access goes through the
// platform's path boundary (current folder, '\' -> '/', GBK -> UTF-8).

// trim " \r\n\t", '\' -> '/', trailing '/' removed.
std::string normalizePath(const std::string& path);
std::string dirName(const std::string& path);
std::string fileExtension(const std::string& path);

// Full path of the running host program (normalised), "unknown" when none.
// The folder the configuration reads from is programFolder() (Config.h).
std::string exePath();
std::string exeDir();
// exeDir() + "/" + name.
std::string exeDirFile(const std::string& name);
// Full path of the first loaded module whose file name equals moduleName
// without regard to ASCII case; empty when none. processId 0 = this process.
std::string modulePath(const std::string& moduleName, int processId = 0);

// Size in bytes, -1 when the file cannot be read.
int64_t fileSizeOf(const std::string& path);
// Whole file as text; empty when it cannot be opened.
std::string readFile(const std::string& path, const char* mode = "rb");
// Writes the whole file (opened with mode): true when every byte was written
// and the file closed. No log line (writeFile in utility/log/WriteFile.h
// writes one on failure), so it suits files named after personal data.
bool writeFileQuietly(const std::string& path, const void* data, std::size_t length,
                      const char* mode = "wb");

// The check for one path component made from outside data, such as a
// controller key inside a file name: non-empty, and no '/', '\', "..", NUL
// or other control byte (below 0x20, 0x7F), so the name stays inside its
// folder; and it converts exactly to the file system's name and back, so no
// two components share one file. GBK characters and '.' pass.
bool isSafePathComponent(const std::string& name);

}  // namespace tavok
