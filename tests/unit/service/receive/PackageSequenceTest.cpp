// The dispatched-message count and its paced write-back into the host
// program's config.ini.
#include <gtest/gtest.h>

#include <string>

#include "service/PackageSequence.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

std::chrono::steady_clock::time_point gNow;
std::chrono::steady_clock::time_point fakeNow() { return gNow; }

class PackageSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProgramFolder(ProgramFolder(root_.path()));
    gNow = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  }
  void TearDown() override { setProgramFolder(ProgramFolder::ofHostProgram()); }
  static int stored() { return iniReadInt("net", "package-sequence", -1, ".\\config.ini"); }
  void count(int messages) {
    for (int i = 0; i < messages; ++i) sequence_.count(8);
  }

  TempFolder root_;
  PackageSequence sequence_{fakeNow};
};

TEST_F(PackageSequenceTest, SeededFromTheFileAndEveryTenthWrittenWhenQuiet) {
  TempFolder::write(root_.file("config.ini"), "[net]\r\npackage-sequence=35\r\n");
  loopback::CapturedLog log;
  count(5);
  EXPECT_EQ(sequence_.current(), 40u);
  EXPECT_EQ(stored(), 40);
  EXPECT_EQ(log.count("网络通信：第36个网络消息包：(len=8)"), 1);
  gNow += kPackageSequenceWritePace;
  count(10);
  EXPECT_EQ(stored(), 50);
}

// Under load the tenths that come faster than the pace wait; the newest is
// written by the tick once the pace allows, or by the flush at the stop.
TEST_F(PackageSequenceTest, ABurstWritesOncePerPaceAndNothingStaysBehindAStop) {
  count(10);
  EXPECT_EQ(stored(), 10);
  count(25);
  EXPECT_EQ(stored(), 10);
  sequence_.tick();
  EXPECT_EQ(stored(), 10);
  gNow += kPackageSequenceWritePace;
  sequence_.tick();
  EXPECT_EQ(stored(), 30);
  count(15);
  EXPECT_EQ(stored(), 30);
  sequence_.flush();
  EXPECT_EQ(stored(), 50);
  gNow += kPackageSequenceWritePace;
  count(3);  // no new tenth: nothing waits
  sequence_.flush();
  EXPECT_EQ(stored(), 50);
}

}  // namespace
