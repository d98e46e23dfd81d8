// A simulated controller's administration side: it answers every
// administration command as a controller would, on the channel the command
// came by (its own administration port, its TCP connection or its UDP
// socket), keeping a rights table, a clock, and what it was told to do
// (door openings, display texts, speech, restarts).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AdminReplyFrame.h"
#include "SimController.h"

namespace tavoksim {

struct AdminBehaviour {
  std::chrono::milliseconds delay{0};  // answer this late
  bool failStatus = false;             // answer with status 0 (and no data)
  bool silent = false;                 // never answer
  bool echoSequence = true;            // false: replies carry sequence 0xFFFF
};

struct DoorOpening {
  std::uint8_t door = 0;
  std::uint16_t units10ms = 0;
};

// What the controller holds and was asked to do.
struct AdminState {
  std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes>
      rights;                   // card (hi, lo) -> 24-byte entry
  std::time_t clockOffset = 0;  // seconds ahead of the local clock
  Bytes lastSetTime;            // the seven BCD bytes of the last set-time
  std::vector<DoorOpening> doorOpenings;
  std::vector<std::string> screenTexts;
  std::vector<std::string> ledTexts;
  std::vector<std::string> spoken;
  std::vector<std::string> textCommands;
  std::vector<Bytes> command52;
  int restarts = 0;
  int logClears = 0;
  int searches = 0;
  std::vector<std::uint8_t> commandsSeen;  // every administration command, in order
};

class AdminResponder {
 public:
  // Takes the controller's observer (each unit is handed on to `forward`
  // after it has been answered); create it before the controller opens and
  // destroy it after the controller has closed.
  AdminResponder(SimController& controller, SearchIdentity identity, AdminBehaviour behaviour = {},
                 SimController::Observer forward = {});
  ~AdminResponder();
  AdminResponder(const AdminResponder&) = delete;
  AdminResponder& operator=(const AdminResponder&) = delete;

  void setBehaviour(const AdminBehaviour& behaviour);
  AdminState state() const;
  // Waits until the controller has seen n administration commands.
  bool waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const;
  // The answer the controller gives to one command frame (empty: none).
  Bytes answer(const CommandFrame& frame);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    Channel channel;
    Bytes bytes;
    std::string to;
  };

  void onReceived(const Received& unit);
  void send(Channel channel, const Bytes& reply, const std::string& to);
  void runDelayed();
  Bytes timeNow() const;

  SimController& controller_;
  SearchIdentity identity_;
  SimController::Observer forward_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  AdminBehaviour behaviour_;
  AdminState state_;
  std::deque<Pending> delayed_;
  bool stopping_ = false;
  std::thread delayThread_;
};

}  // namespace tavoksim
