#pragma once
#include <string>

// The path boundary. Inside the system paths are GBK texts in the Windows
// form the rest of the code writes (".\log\x.txt", "<folder>\config.ini");
// here they become UTF-8 POSIX paths. A leading '/' is absolute, '\' becomes
// '/', and a relative path resolves against the layer's own current folder
// (the library never calls chdir on the host's process).
namespace platform {

// GBK path in either form -> absolute UTF-8 path for a system call.
std::string systemPath(const std::string& path);

// The layer's current folder (GBK, '/' separators, no trailing '/').
// Starts as the process's current folder.
std::string currentFolder();
// Changes the layer's current folder; a relative folder resolves against the
// current one. Returns false (and changes nothing) when it is not a folder.
bool setCurrentFolder(const std::string& folder);

// Absolute path (GBK) of the library's own file, found with dladdr+realpath;
// empty when it cannot be found.
std::string moduleFilePath();
// Absolute path (GBK) of the host program, from /proc/self/exe; empty when
// the system gives none.
std::string hostExecutablePath();

}  // namespace platform
