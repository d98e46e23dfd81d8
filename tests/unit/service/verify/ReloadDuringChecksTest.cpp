// Checks while the lists are rebuilt over and over from a large network
// list: no check waits for the rebuild, and every snapshot a check sees is
// one whole list (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service/lists/KeySet.h"
#include "service/services.h"
#include "service/verify/BlackListCheck.h"
#include "service/verify/ListChecks.h"
#include "service/verify/WhiteListCheck.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

constexpr int kKeys = 100000;

std::string key(char version, int i) {
  std::string number = std::to_string(i);
  return std::string(1, version) + std::string(7 - number.size(), '0') + number;
}

std::string listOf(char version) {
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += key(version, i) + "\r\n";
  return text;
}

TEST(ReloadDuringChecks, ChecksNeverWaitAndNeverSeeHalfASet) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  DbSite site("[data]\nenable-sound=0\n");
  const SoundFileSettings quiet = readSoundSettings();
  std::filesystem::create_directory(site.file("data"));
  TempFolder::write(site.file(testfiles::u8s(u8"白名单.txt")), "");
  TempFolder::write(site.file(testfiles::u8s(u8"黑名单.txt")), "");
  const std::string lists[2] = {listOf('A'), listOf('B')};
  std::atomic<int> downloads{0};
  std::atomic<long> checks{0};
  std::atomic<int> progressedWhileHeld{0};
  // Each download holds the rebuild (and so the list lock) for a while.
  // Each list alternates between the A and the B keys, one cycle apart.
  testhttp::Server server([&](const testhttp::Request& r) {
    const long before = checks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (checks.load() > before) ++progressedWhileHeld;
    const int cycle = downloads++ / 2;
    return testhttp::ok(lists[(cycle + (r.path == "/black.txt" ? 1 : 0)) % 2]);
  });

  ListChecks listChecks;
  BizHandler biz(listChecks, "/nonexistent/config.ini");
  biz.settings.commonWhiteUrl = server.url("/white.txt");
  biz.settings.commonBlackUrl = server.url("/black.txt");
  WhiteListCheck& white = listChecks.white();
  BlackListCheck& black = listChecks.black();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> checkers;
  for (int t = 0; t < 4; ++t)
    checkers.emplace_back([&, t] {
      const ACE_INET_Addr nobody;
      for (int i = t; !done; i = (i + 7919) % kKeys) {
        MsgRecord record;
        record.cardNo = key(i % 2 ? 'A' : 'B', i);
        white.isWhite({biz.settings, biz.pendingWhite, biz.netDevAdminPort}, record, nobody, true);
        black.isBlack(biz.settings, biz.pendingBlack, record);
        for (const auto& set : {white.activeSet(), black.activeSet()}) {
          const bool a = set->contains(key('A', 0)), b = set->contains(key('B', 0));
          if (set->empty()) continue;
          const std::string last(1, a ? 'A' : 'B');
          if (a == b || set->size() != kKeys || !set->contains(key(last[0], kKeys - 1))) ++torn;
        }
        ++checks;
      }
    });
  // Back to back, the rebuilds hold the list lock nearly all the time, so
  // the checks go on after the last one until they have taken its sets
  // over (which needs the lock free), at most a few seconds.
  std::thread maintenance([&] {
    for (int cycle = 0; cycle < 4; ++cycle) biz.rebuildLists(quiet);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (white.activeSet()->empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = true;
  });
  maintenance.join();
  for (std::thread& t : checkers) t.join();

  EXPECT_EQ(downloads.load(), 8);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(progressedWhileHeld.load(), 0) << "checks went on while a rebuild held the list lock";
  EXPECT_FALSE(white.activeSet()->empty()) << "a check adopted a set";
}

}  // namespace
