// The card-swipe chain as a site runs it: the sample configuration with
// list checks and service opening for both directions, a card listed in
// 白名单.txt swiped by a simulated UDP controller. The controller gets the
// open-door frame and then the acknowledgement, the host its report, the
// normal-wave sound is played, and the record is in the SQLite file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using site::replaceLine;
using site::sourceFile;

using namespace std::chrono_literals;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

std::string sqliteCount(const std::string& file, const std::string& card) {
  const std::string command =
      "python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1])"
      ".execute('select count(*) from records where card_no=?',"
      "(sys.argv[2],)).fetchone()[0])\" '" +
      file + "' '" + card + "'";
  std::string out = site::runCommand(command).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The sample configuration with list checks and service opening for both
// directions (serverOpen: [common] server-open), 12345678 in 白名单.txt.
void writeWhiteListSite(site::Site& s, int serverOpen = 3) {
  std::string config = sourceFile("config/config.ini");
  replaceLine(config, "port=50000", "port=" + std::to_string(s.port()));
  replaceLine(config, "server-verify=0", "server-verify=3");
  replaceLine(config, "server-open=0", "server-open=" + std::to_string(serverOpen));
  replaceLine(config, "normal-wave=", "normal-wave=normal.wav");
  s.writeFile("config.ini", config);
  // The white list file under its name as the file system holds it.
  s.writeFile(reinterpret_cast<const char*>(u8"白名单.txt"), "12345678=Zhang#7\n");
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Starts the written site and waits until the run's maintenance thread has
// loaded the lists (the starts before it loaded them too).
void startAndLoadLists(site::Site& s, std::size_t startsBefore = 0) {
  ASSERT_EQ(s.call(0, ""), kOk);
  for (int i = 0; i < 200 && countOf(s.runLog(), "加载黑名单结束") <= startsBefore; ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_GT(countOf(s.runLog(), "加载黑名单结束"), startsBefore);
}

// The sample configuration of writeWhiteListSite; started, with the lists
// loaded.
void startWhiteListSite(site::Site& s) {
  writeWhiteListSite(s);
  startAndLoadLists(s);
}

TEST(VerificationChain, AWhiteListedCardOpensTheDoorAndIsAcknowledgedAndStored) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_NO_FATAL_FAILURE(startWhiteListSite(s));

  SimController udp(controllerAt(s.port(), 0x7F003101, Transport::Udp));
  ASSERT_TRUE(udp.open());
  // Card, device id and name, result 1 (the controller did not open), time,
  // reader 1, door 1, direction 1 (entry), ..., record flag 7.
  ASSERT_TRUE(udp.sendCardSwipe("12345678|F1|DEV01|1|2024-05-06 07:08:09|1|1|1|门A|1|0||x|||7"));
  ASSERT_TRUE(udp.waitFor(
      [](const auto& got) {
        for (const auto& r : got)
          if (r.frame && r.frame->command == 0x4A) return true;
        return false;
      },
      10s));

  std::vector<tavoksim::CommandFrame> frames;
  for (const auto& r : udp.received())
    if (r.kind == ReceivedKind::CommandFrame && r.frame) frames.push_back(*r.frame);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].command, 0x10);
  ASSERT_GE(frames[0].data.size(), 3u);
  EXPECT_EQ(frames[0].data[0], 1);     // door 1
  EXPECT_EQ(frames[0].data[1], 0x01);  // 3000 ms in 10-ms units
  EXPECT_EQ(frames[0].data[2], 0x2C);
  EXPECT_EQ(frames[1].command, 0x4A);
  EXPECT_EQ(frames[1].recordFlag(), 7u);

  const auto reports = s.reports().all();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].kind, 14);
  EXPECT_NE(reports[0].text.find("12345678"), std::string::npos);
  EXPECT_NE(reports[0].text.find("Zhang"), std::string::npos)
      << "the swipe's parse reads the person the list file filed: " << reports[0].text;

  ASSERT_EQ(s.call(1, ""), kOk);
  // No sound device and no such file here: the player names what it was
  // given in its failure line.
  EXPECT_NE(s.runLog().find("文件=normal.wav"), std::string::npos);
  EXPECT_EQ(sqliteCount(s.folder() + "/data/records.db", "12345678"), "1");
}

// A stop and a start with another server-open: the second run's chain
// answers by the settings read at its own start, not the first run's.
TEST(VerificationChain, ARestartedServiceDecidesByTheSettingsOfItsOwnStart) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_NO_FATAL_FAILURE(startWhiteListSite(s));
  SimController udp(controllerAt(s.port(), 0x7F003102, Transport::Udp));
  ASSERT_TRUE(udp.open());
  auto commandsOfASwipe = [&] {
    udp.clearReceived();
    EXPECT_TRUE(udp.sendCardSwipe("12345678|F1|DEV01|1|2024-05-06 07:08:09|1|1|1|门A|1|0||x|||7"));
    EXPECT_TRUE(udp.waitForCommand(0x4A, 10s).has_value());
    std::vector<int> commands;
    for (const auto& r : udp.received())
      if (r.kind == ReceivedKind::CommandFrame && r.frame) commands.push_back(r.frame->command);
    return commands;
  };
  EXPECT_EQ(commandsOfASwipe(), (std::vector<int>{0x10, 0x4A})) << "server-open=3 opens";

  ASSERT_EQ(s.call(1, ""), kOk);
  writeWhiteListSite(s, 0);
  ASSERT_NO_FATAL_FAILURE(startAndLoadLists(s, 1));
  EXPECT_EQ(commandsOfASwipe(), (std::vector<int>{0x4A})) << "server-open=0 opens nothing";
  ASSERT_EQ(s.call(1, ""), kOk);
}

// tavok-sim's swipe as the README walks through it: a controller that did
// not open the door gets the service's open-door frame before the
// acknowledgement; one that opened it itself gets the acknowledgement only.
TEST(VerificationChain, TheSimulatorsSwipeShowsTheServiceOpeningTheDoor) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_NO_FATAL_FAILURE(startWhiteListSite(s));
  const std::string swipe =
      "--server 127.0.0.1:" + std::to_string(s.port()) + " --udp --wait 2 swipe --card 12345678";
  const std::string openDoor = "command 0x10 status 0 length 3 door 1 open 3000 ms";
  const std::string acknowledgement = "command 0x4A";

  const auto [notOpened, notOpenedStatus] = site::runSim(swipe + " --not-opened");
  EXPECT_EQ(notOpenedStatus, 0) << notOpened;
  const std::size_t door = notOpened.find(openDoor);
  ASSERT_NE(door, std::string::npos) << notOpened;
  EXPECT_NE(notOpened.find(acknowledgement, door), std::string::npos) << notOpened;

  const auto [opened, openedStatus] = site::runSim(swipe);
  EXPECT_EQ(openedStatus, 0) << opened;
  EXPECT_EQ(opened.find(openDoor), std::string::npos) << opened;
  EXPECT_NE(opened.find(acknowledgement), std::string::npos) << opened;

  ASSERT_EQ(s.call(1, ""), kOk);
  EXPECT_EQ(sqliteCount(s.folder() + "/data/records.db", "12345678"), "2");
}

}  // namespace
