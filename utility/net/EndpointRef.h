#pragma once
#include <utility>

#include "utility/net/SocketBase.h"

namespace tavok {

// A counted reference to an endpoint: while one is held the endpoint is not
// deleted (it may still be closed; its operations then fail harmlessly).
class EndpointRef {
 public:
  EndpointRef() = default;
  // Takes a new reference on the endpoint (null allowed).
  explicit EndpointRef(SocketBase* endpoint) : p_(endpoint) {
    if (p_) p_->addRef();
  }
  EndpointRef(const EndpointRef& other) : EndpointRef(other.p_) {}
  EndpointRef(EndpointRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  EndpointRef& operator=(EndpointRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~EndpointRef() {
    if (p_) p_->release();
  }

  SocketBase* get() const { return p_; }
  SocketBase* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { EndpointRef().swap(*this); }
  void swap(EndpointRef& other) noexcept { std::swap(p_, other.p_); }

 private:
  SocketBase* p_ = nullptr;
};

}  // namespace tavok
