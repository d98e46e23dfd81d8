#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sdk/ProcessEnd.h"
#include "support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// A static object of the process whose destruction the stop must precede;
// its destructor clears a flag outside it.
struct Watched {
  bool& alive;
  explicit Watched(bool& flag) : alive(flag) { alive = true; }
  ~Watched() { alive = false; }
};

bool gBeforeAlive = false;
bool gAfterAlive = false;

void madeBeforeArming() { static Watched watched(gBeforeAlive); }
void madeAfterArming() { static Watched watched(gAfterAlive); }

// The stop reports, as the child's exit status, what it found alive.
void stop() { ::_exit(gBeforeAlive && gAfterAlive ? 0 : 1); }

void stopBeforeArmingOnly() { ::_exit(gBeforeAlive ? 0 : 1); }

constexpr int kStopNeverRan = 7;

// Ending on the thread that armed the stop, the stop runs before every
// static, also those made after the arming (the service's run makes them).
TEST(ProcessEnd, AnExitOnTheArmingThreadStopsBeforeAnyStaticIsDestroyed) {
  EXPECT_EQ(childprocess::runInChild(
                [] {
                  madeBeforeArming();
                  tavok::armStopAtProcessEnd(stop);
                  madeAfterArming();
                  std::exit(kStopNeverRan);
                  return kStopNeverRan;
                },
                10s),
            0);
}

// Ending on another thread, the stop still runs, before the statics made
// until the arming.
TEST(ProcessEnd, AnExitOnAnotherThreadStopsBeforeWhatWasMadeUntilTheArming) {
  EXPECT_EQ(childprocess::runInChild(
                [] {
                  madeBeforeArming();
                  tavok::armStopAtProcessEnd(stopBeforeArmingOnly);
                  std::thread([] { std::exit(kStopNeverRan); }).join();
                  return kStopNeverRan;
                },
                10s),
            0);
}

}  // namespace
