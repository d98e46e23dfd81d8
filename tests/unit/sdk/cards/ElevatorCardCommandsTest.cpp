// Elevator-card commands from several host threads at once: each command
// holds the reader for its whole sequence, so two issues never interleave on
// the card, and a close from another thread waits for the command in hand.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sdk/CallResultText.h"
#include "sdk/cards/ElevatorCardCommands.h"
#include "support/MasterRdDouble.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

CommandParams issueParams(const std::string& floors) {
  return {"",  "",  "",  "1",   "2026-01-01 00:00:00", "2027-01-01 00:00:00", "0", "0",
          "0", "0", "0", floors};
}

class ElevatorCardCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(double_.load()) << dlerror();
    double_.reset();
    double_.placeBlankCard({1, 2, 3, 4});
    setProgramFolder(ProgramFolder(host_.path()));
    TempFolder::write(host_.file("config.ini"),
                      "[card]\nic-library=" + testsupport::doubleLibraryPath("MasterRD") +
                          "\nsector-key=A0A1A2A3A4A5\n");
    card_ = loadElevatorCardSettings();
    ASSERT_EQ(openIcReader({"0"}), resultText::kSuccess);
    double_.clearLog();
  }
  void TearDown() override {
    closeIcReader({});
    setProgramFolder(ProgramFolder::ofHostProgram());
  }
  MasterRdDouble double_;
  TempFolder host_;
  ElevatorCardSettings card_;
};

TEST_F(ElevatorCardCommandsTest, IssuesFromTwoThreadsDoNotInterleave) {
  constexpr int kRounds = 15;
  std::vector<std::string> results[2];
  std::atomic<int> ready{0};
  auto issuer = [&](int index, std::string floors) {
    // Both threads start issuing together, so their issues overlap.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i)
      results[index].push_back(issueElevatorCard(issueParams(floors), card_, {}));
  };
  std::thread first(issuer, 0, "256:1;512:2");
  std::thread second(issuer, 1, "768:3;1024:4");
  first.join();
  second.join();
  for (const auto& r : results)
    EXPECT_EQ(r, std::vector<std::string>(kRounds, resultText::kSuccess));

  // The log is whole sequences one after the other: open (close, init),
  // the card's calls, the success beep.
  std::vector<std::string> log = double_.log();
  int sequences = 0;
  for (std::size_t i = 0; i < log.size();) {
    ASSERT_EQ(log[i], "rf_ClosePort = 0") << i;
    ASSERT_LT(i + 1, log.size());
    ASSERT_EQ(log[i + 1], "rf_init_com 1 115200 = 0") << i;
    i += 2;
    while (i < log.size() && log[i] != "rf_beep 0 30 = 0") {
      EXPECT_EQ(log[i].find("rf_init_com"), std::string::npos) << i;
      EXPECT_EQ(log[i].find("rf_ClosePort"), std::string::npos) << i;
      ++i;
    }
    ASSERT_LT(i, log.size());
    ++i;
    ++sequences;
  }
  EXPECT_EQ(sequences, 2 * kRounds);
}

TEST_F(ElevatorCardCommandsTest, CloseFromAnotherThreadWaitsForTheCommandInHand) {
  std::vector<std::string> results;
  std::atomic<int> done{0};
  std::atomic<bool> closeReturned{false};
  std::thread issuer([&] {
    for (int i = 0; i < 30; ++i) {
      results.push_back(issueElevatorCard(issueParams("256:1"), card_, {}));
      ++done;
      // The close comes while issues 6 to 10 run; the rest follow it.
      while (i == 9 && !closeReturned) std::this_thread::yield();
    }
  });
  std::thread closer([&] {
    while (done < 5) std::this_thread::yield();
    closeIcReader({});
    closeReturned = true;
  });
  issuer.join();
  closer.join();
  // Every issue ran whole before the close or found the reader closed.
  bool closed = false;
  for (const std::string& r : results) {
    if (r == resultText::kOpenDeviceFailed) closed = true;
    EXPECT_EQ(r, closed ? resultText::kOpenDeviceFailed : resultText::kSuccess);
  }
  EXPECT_TRUE(closed);
  std::vector<std::string> log = double_.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 1], "rf_ClosePort = 0");
  EXPECT_EQ(log[log.size() - 2], "rf_ClosePort = 0");
}

}  // namespace
