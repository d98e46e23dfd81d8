#pragma once
#include <string>

#include "tavok/tavok.h"

// libtavok.so loaded with dlopen, as any host loads it, and the three
// functions the host program uses, typed by the public header.
class Library {
 public:
  using CallFn = decltype(&::call);
  using FreeBufferFn = decltype(&::freeBuffer);
  using SetCallbackFn = decltype(&::setCallback);

  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library and resolves its functions; on failure error() says why.
  bool open(const std::string& path);
  const std::string& error() const { return error_; }

  // Runs one command and returns its result text (GBK), released through
  // freeBuffer before returning.
  std::string call(int cmdcode, const std::string& params) const;
  void setCallback(HostCallback fn) const;

 private:
  void* handle_ = nullptr;
  CallFn call_ = nullptr;
  FreeBufferFn freeBuffer_ = nullptr;
  SetCallbackFn setCallback_ = nullptr;
  std::string error_;
};

// libtavok.so in the folder of the running program when it is there (a site
// laid out side by side), else in the library folder of the installed tree
// the program stands in.
std::string defaultLibraryPath();
