/*
 * Exercises the three host callback slots through their exported setters and runCallbackSequence.
 * Recording callbacks append what they receive to a shared list, and the outcome tells whether any
 * slot was called and what the last one returned. Slots and list are global, so the fixture
 * empties them around each test. A final test changes a slot from a second thread while reports
 * run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/reports/HostCallbacks.h"

using namespace tavok;

// The exports, linked from the static library.
extern "C" {
void setCallback(HostCallback fn) noexcept;
void setCallback_stdcall(HostCallback fn) noexcept;
void setCallback_fastcall(HostCallback fn) noexcept;
}

namespace {

std::mutex gCallsMutex;
std::vector<std::string> gCalls;

// Entries read "who:kind:text", for example "f:2:t", so one comparison checks callee, arguments
// and order.
void record(const char* who, int kind, const char* text) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gCalls.push_back(std::string(who) + ":" + std::to_string(kind) + ":" + text);
}
// f, g and h return 1, 2 and 3, so lastValue shows which slot ran last.
int f(int kind, const char* text) {
  record("f", kind, text);
  return 1;
}
int g(int kind, const char* text) {
  record("g", kind, text);
  return 2;
}
int h(int kind, const char* text) {
  record("h", kind, text);
  return 3;
}

class HostCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    setCallback(nullptr);
    setCallback_stdcall(nullptr);
    setCallback_fastcall(nullptr);
    gCalls.clear();
  }
};

TEST_F(HostCallbacks, NoSlotFilledCallsNothing) {
  CallbackOutcome outcome = runCallbackSequence(11, "SyncMsg", "x");
  EXPECT_FALSE(outcome.called);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(HostCallbacks, SlotsFillAndEmptyIndependently) {
  setCallback(f);
  setCallback_stdcall(g);
  CallbackOutcome outcome = runCallbackSequence(2, "CBC_LOG_CARD", "t");
  EXPECT_EQ(gCalls, (std::vector<std::string>{"f:2:t", "g:2:t"}));
  EXPECT_TRUE(outcome.called);
  EXPECT_EQ(outcome.lastValue, 2);

  gCalls.clear();
  setCallback(nullptr);
  outcome = runCallbackSequence(2, "CBC_LOG_CARD", "t");
  EXPECT_EQ(gCalls, (std::vector<std::string>{"g:2:t"}));
  EXPECT_EQ(hostCallback(CallbackSlot::Cdecl), nullptr);
  EXPECT_EQ(hostCallback(CallbackSlot::Stdcall), g);
}

TEST_F(HostCallbacks, AllThreeSlotsRunInOrderAndTheLastValueCounts) {
  // Filled in reverse, so the expected f, g, h order can come only from the slots and not from the
  // order of registration.
  setCallback_fastcall(h);
  setCallback_stdcall(g);
  setCallback(f);
  CallbackOutcome outcome = runCallbackSequence(9, "CBC_FIND_DEV", "d");
  EXPECT_EQ(gCalls, (std::vector<std::string>{"f:9:d", "g:9:d", "h:9:d"}));
  EXPECT_EQ(outcome.lastValue, 3);

  // One function in two slots gets each report twice; a later set replaces.
  gCalls.clear();
  setCallback(nullptr);
  setCallback_stdcall(h);
  runCallbackSequence(9, "CBC_FIND_DEV", "d");
  EXPECT_EQ(gCalls, (std::vector<std::string>{"h:9:d", "h:9:d"}));
}

// Records nothing, so the toggling test neither grows the list nor slows down on its mutex.
int quiet(int, const char*) { return 7; }

TEST_F(HostCallbacks, TogglingASlotWhileReportingNeverCallsNull) {
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) setCallback(i % 2 ? quiet : nullptr);
  });
  for (int i = 0; i < 2000; ++i) {
    CallbackOutcome outcome = runCallbackSequence(12, "SyncMsg", "x");
    // The slot may be empty at any round, so both outcomes are allowed; but a reported call must
    // have reached quiet and brought back its 7.
    if (outcome.called) {
      EXPECT_EQ(outcome.lastValue, 7);
    }
  }
  // Ends the toggler early if the reports finish first; it must be joined before stop goes out of
  // scope.
  stop.store(true);
  toggler.join();
}

}  // namespace
