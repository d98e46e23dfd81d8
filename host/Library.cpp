/*
 * Loads the shared library at run time and wraps its three C functions. open must have returned
 * true before call or setCallback is used, since both go through the stored pointers unchecked.
 */
#include "Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Library::open(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : "dlopen failed";
    return false;
  }
  call_ = reinterpret_cast<CallFn>(dlsym(handle_, "call"));
  freeBuffer_ = reinterpret_cast<FreeBufferFn>(dlsym(handle_, "freeBuffer"));
  setCallback_ = reinterpret_cast<SetCallbackFn>(dlsym(handle_, "setCallback"));
  // The handle stays set on this failure too, and the destructor closes it.
  if (call_ == nullptr || freeBuffer_ == nullptr || setCallback_ == nullptr) {
    error_ = path + " does not export call, freeBuffer and setCallback";
    return false;
  }
  return true;
}

std::string Library::call(int cmdcode, const std::string& params) const {
  char* result = call_(cmdcode, params.c_str());
  if (result == nullptr) return "";
  // Copied first, because the buffer goes back to the library's own freeBuffer.
  std::string text(result);
  freeBuffer_(result);
  return text;
}

void Library::setCallback(HostCallback fn) const { setCallback_(fn); }

std::string defaultLibraryPath() {
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "./libtavok.so";
  // readlink writes no terminating NUL, so the length has to come from n.
  std::string exe(path, static_cast<size_t>(n));
  std::string folder = exe.substr(0, exe.rfind('/') + 1);
  std::string beside = folder + "libtavok.so";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  // Falls back to a library folder given relative to the program's own at build time.
  return folder + TAVOK_LIBDIR_FROM_BINDIR "/libtavok.so";
}
