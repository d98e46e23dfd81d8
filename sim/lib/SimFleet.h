// Many simulated controllers at once, each from its own loopback address,
// read by one epoll loop.
#pragma once

#include <memory>
#include <vector>

#include "SimController.h"
#include "SimLoop.h"

namespace tavoksim {

struct SimFleetOptions {
  SimControllerOptions controller;  // template; localAddress is the first address
  std::size_t count = 1;
};

class SimFleet {
 public:
  // Creates the controllers (not yet open) on consecutive loopback
  // addresses, and raises the process's descriptor limit towards what
  // they need.
  explicit SimFleet(SimFleetOptions options);
  // Closes every controller, then ends the loop.
  ~SimFleet();
  SimFleet(const SimFleet&) = delete;
  SimFleet& operator=(const SimFleet&) = delete;

  // Opens every controller not yet open; returns how many are open, with
  // the first error text.
  std::size_t openAll(std::string* error = nullptr);
  void closeAll();

  std::size_t size() const { return controllers_.size(); }
  SimController& at(std::size_t i) { return *controllers_.at(i); }
  const std::vector<std::unique_ptr<SimController>>& controllers() const { return controllers_; }

  // Adds one more controller read by the same loop (not yet opened).
  SimController& add(SimControllerOptions options);

  // Waits until the test holds for every controller, or the time is up.
  bool waitForAll(const std::function<bool(SimController&)>& test,
                  std::chrono::milliseconds timeout);
  bool waitForAllCount(ReceivedKind kind, std::size_t n, std::chrono::milliseconds timeout);

 private:
  SimLoop loop_;
  std::vector<std::unique_ptr<SimController>> controllers_;
};

}  // namespace tavoksim
