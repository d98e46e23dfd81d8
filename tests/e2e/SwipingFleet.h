// Simulated controllers that swipe cards in rounds against a site's
// service, each card once, and the records the service acknowledged,
// counted from the 0x4A frames they received.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SimController.h"
#include "SimFleet.h"
#include "SimSite.h"

namespace site {

// The record text of a card swipe: card, device, time, reader, door,
// direction ... and the record flag last.
inline std::string swipeText(const std::string& card, const std::string& device, uint32_t flag) {
  return card + "|F1|" + device + "|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||" +
         std::to_string(flag);
}

inline std::set<uint32_t> acknowledgedFlags(const std::vector<tavoksim::Received>& received,
                                            uint8_t command) {
  std::set<uint32_t> flags;
  for (const auto& r : received)
    if (r.kind == tavoksim::ReceivedKind::CommandFrame && r.frame && r.frame->command == command)
      flags.insert(r.frame->recordFlag());
  return flags;
}

class SwipingFleet {
 public:
  explicit SwipingFleet(int port, std::size_t controllers = 100,
                        tavoksim::Transport transport = tavoksim::Transport::Udp)
      : count_(controllers), fleet_({controllerAt(port, 0x7F002001, transport), controllers}) {}

  bool open() { return fleet_.openAll() == count_; }

  static std::string card(std::size_t controller, uint32_t round) {
    char text[32];
    std::snprintf(text, sizeof text, "9%03zu%06u", controller, round);
    return text;
  }

  // Rounds until told to end; a round waits at most a second for its
  // acknowledgements (none come while the service is stopped).
  void run(std::atomic<bool>& stop) {
    using namespace std::chrono_literals;
    std::vector<std::size_t> before(count_);
    for (uint32_t round = 1; !stop.load(); ++round) {
      for (std::size_t i = 0; i < count_; ++i) {
        before[i] = fleet_.at(i).count(tavoksim::ReceivedKind::CommandFrame);
        fleet_.at(i).sendCardSwipe(swipeText(card(i, round), "D" + std::to_string(i), round));
      }
      const auto deadline = std::chrono::steady_clock::now() + 1s;
      for (std::size_t i = 0; i < count_; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        fleet_.at(i).waitForCount(tavoksim::ReceivedKind::CommandFrame, before[i] + 1,
                                  std::max(left, 0ms));
      }
      rounds_ = round;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::set<std::string> acknowledgedCards() {
    std::set<std::string> cards;
    for (std::size_t i = 0; i < count_; ++i)
      for (uint32_t flag : acknowledgedFlags(fleet_.at(i).received(), 0x4A))
        cards.insert(card(i, flag));
    return cards;
  }
  uint32_t rounds() const { return rounds_.load(); }

 private:
  std::size_t count_;
  tavoksim::SimFleet fleet_;
  std::atomic<uint32_t> rounds_{0};
};

}  // namespace site
