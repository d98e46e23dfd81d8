#pragma once
#include <string>

// The path boundary. Inside the system paths are GBK texts in the Windows
// form the rest of the code writes (".\log\x.txt", "<folder>\config.ini");
// here they become the file system's POSIX paths (UTF-8). A leading '/' is absolute, '\' becomes
// '/', and a relative path resolves against the layer's own current folder
// (the library never calls chdir on the host's process).
namespace platform {

// Path text in either form -> absolute path for a system call, the bytes
// the file system has (normally UTF-8).
std::string systemPath(const std::string& path);

// As systemPath, for a system call made at once: while the layer has no
// current folder of its own, a relative path stays relative (the kernel
// resolves it against the process's current folder, as systemPath does).
std::string systemCallPath(const std::string& path);

// The file system's bytes of a path -> path text, losslessly, so that
// systemPath gives the same bytes back: characters GBK holds become GBK,
// every other character its four-byte GB18030 code, and each byte that is
// not UTF-8 the four-byte code of U+10FF00 + the byte (a code point the
// system's texts never use; one in a name is kept the same way). A folder
// such as "jörg" therefore stays reachable. The run log shows such
// characters as '?'.
std::string pathTextFromSystem(const std::string& systemBytes);

// True when a path text reaches the file system and comes back as the same
// bytes. A text with a byte that does not convert (such as 0xFF alone) is
// false: on its way to a name the byte would become '?', and two such texts
// would name one file.
bool convertsExactly(const std::string& pathText);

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
