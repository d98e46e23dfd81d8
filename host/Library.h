#pragma once
#include <string>

// libtavok.so loaded with dlopen, as any host loads it, and the three
// functions the host program uses.
class Library {
 public:
  using CallFn = char* (*)(int cmdcode, const char* params);
  using FreeBufferFn = void (*)(char* text);
  using HostCallback = int (*)(int kind, const char* text);
  using SetCallbackFn = void (*)(HostCallback fn);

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

// libtavok.so in the folder of the running program.
std::string defaultLibraryPath();
