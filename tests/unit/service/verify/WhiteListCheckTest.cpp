// The white-list check: its decision table with fakes for the online check,
// the serial lookup and the clock; the repeat window; the business-serial
// rule across threads and restarts; adoption without waiting; and the
// online answer forwarded over loopback to a TCP and a UDP controller.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/lists/KeySet.h"
#include "service/lists/UserTable.h"
#include "service/services.h"
#include "service/verify/CheckClock.h"
#include "service/verify/OnlineCheck.h"
#include "service/verify/WhiteListCheck.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "utility/config/ProcessSettings.h"
#include "utility/net/InetAddressText.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

constexpr int64_t kStart = 1700000000;  // a time of the test's own clock
// Atomic because checks also run on threads that the tests start.
std::atomic<int64_t> gNow{kStart};
int64_t fakeNow() { return gNow.load(); }

const std::string kId = "320102199001011234";  // 18 characters

// The finished set is shared and const: a changed list is handed over as a new set, never by
// editing one that a check may be reading.
std::shared_ptr<const KeySet> setOf(const std::vector<std::string>& keys) {
  KeySetBuilder builder;
  for (const std::string& key : keys) builder.insert(key);
  return builder.finish();
}

// True when another thread can take the list lock now.
bool listLockFree(std::mutex& listLock) {
  // The probe needs a thread of its own, since try_lock on a std::mutex the caller already holds
  // is undefined. Waiting for its result means the probe has let go of the lock before this
  // returns.
  return std::async(std::launch::async,
                    [&] {
                      if (!listLock.try_lock()) return false;
                      listLock.unlock();
                      return true;
                    })
      .get();
}

struct Forwarded {
  std::string text;
  bool isUdp;
};

// Stands in for the online check, the serial lookup and the sending to controllers. Tests set the
// answers beforehand and read the counts and forwarded texts afterwards.
class FakeServices : public WhiteListCheck::Services {
 public:
  explicit FakeServices(std::mutex& listLock) : listLock(&listLock) {}
  bool checkOnline(const BizHandler::Settings&, const MsgRecord& record, const std::string& url,
                   const std::string& flag, std::string& answer) override {
    ++onlineCalls;
    // Taken in the middle of the online call, this shows whether the check holds the list lock
    // while it waits for the network.
    lockHeldDuringOnline = !listLockFree(*listLock);
    answer = onlineAnswer;
    return onlinePasses;
  }
  // A card without an entry gets an empty serial, which under application 1 means refusal.
  std::string lookupSerial(const std::string& cardNo) override {
    auto it = serials.find(cardNo);
    return it == serials.end() ? std::string() : it->second;
  }
  void forward(const std::string& text, const ACE_INET_Addr&, bool isUdp, int) override {
    forwarded.push_back({text, isUdp});
  }
  // A pointer and not a reference, so that DecisionTable can reset the fake by assignment.
  std::mutex* listLock;  // the check's
  bool onlinePasses = false;
  std::string onlineAnswer;
  int onlineCalls = 0;
  bool lockHeldDuringOnline = false;
  std::map<std::string, std::string> serials;
  std::vector<Forwarded> forwarded;
};

class WhiteListCheckTest : public ::testing::Test {
 protected:
  WhiteListCheckTest() {
    auto services = std::make_unique<FakeServices>(listLock_);
    // Must come before the move below: the check then owns the fake, and this plain pointer is
    // valid only as long as check_ lives.
    services_ = services.get();
    check_ = std::make_unique<WhiteListCheck>(listLock_, users_, std::move(services),
                                              site_.file("used.txt"), fakeNow);
    // The clock is shared by all tests here, and RepeatWindow leaves it moved on.
    gNow = kStart;
    // User-table entries of the test's own keys.
    users_.setFields("W1", {"Ann", "U77"});
    // Field 7 is the start and field 8 the end of the validity, so an entry needs nine fields to
    // carry both. Field 1 stays empty, which is why these cards get an empty remark.
    std::vector<std::string_view> validity(9, "");
    validity[7] = "2023-01-01 00:00:00";  // kStart is 2023-11-14
    validity[8] = "2023-12-31 00:00:00";
    users_.setFields("VALID", validity);
    validity[7] = "2024-01-01 00:00:00";
    users_.setFields("LATER", validity);
    // An empty start leaves that side open, so EXPIRED is refused by its end date alone, two weeks
    // before kStart.
    validity[7] = "";
    validity[8] = "2023-11-01 00:00:00";
    users_.setFields("EXPIRED", validity);
    // Only handed over here; the first check that gets the list lock makes it the active set.
    // "Bob" is a name, there for the match by person.
    pending_ = setOf({"W1", "Bob", "VALID", "LATER", "EXPIRED"});
  }
  // Some tests set appid=1 and load it into the start-time settings; reading them again from an
  // emptied config keeps that out of the next test.
  ~WhiteListCheckTest() override {
    site_.writeConfig("");
    readStartTimeSettings();
  }
  // Each call starts from a new record. The remark "before" tells a remark left alone from one
  // overwritten with an empty text.
  bool isWhite(const std::string& card, const std::string& name = "") {
    record_ = MsgRecord();
    record_.cardNo = card;
    record_.name = name;
    record_.remark = "before";
    return check_->isWhite(run(), record_, peer_, true);
  }

  DbSite site_;
  loopback::CapturedLog log_;
  // The run's side of the checks: its settings and the hand-over slot.
  WhiteListCheck::Run run() { return {settings_, pending_, 65534}; }
  BizHandler::Settings settings_;
  // The check takes the set out of this slot when it adopts it, so null means there is nothing new
  // to adopt.
  std::shared_ptr<const KeySet> pending_;
  FakeServices* services_ = nullptr;
  // Declared, like users_, ahead of check_, which uses both and is therefore destroyed before
  // them.
  std::mutex listLock_;
  UserTable users_;
  std::unique_ptr<WhiteListCheck> check_;
  MsgRecord record_;
  ACE_INET_Addr peer_{uint16_t(50001), "127.0.0.1"};
};

TEST_F(WhiteListCheckTest, DecisionTable) {
  struct Case {
    const char* name;
    std::function<void(BizHandler::Settings&, FakeServices&)> setUp;
    std::string card, person;
    bool passes;
    std::string remark = "before";  // a listed number gets field 1, "" without one
    int onlineCalls = 0;
  };
  auto none = [](BizHandler::Settings&, FakeServices&) {};
  // The inner lambda copies both values, because it is called after this one has returned.
  auto online = [](bool passes, const char* answer) {
    return [=](BizHandler::Settings& s, FakeServices& f) {
      // A non-empty address is what switches the online check on; the fake answers, so nothing is
      // contacted.
      s.commonOnlineUrl = "http://127.0.0.1:1/%s";
      f.onlinePasses = passes;
      f.onlineAnswer = answer;
    };
  };
  // A pass from either source is enough. W1 with a failing online check passes by the list, takes
  // the remark U77 and still costs one online call. An allowed prefix counts for 18-character
  // numbers only, so the ten characters "3201021990" fail although they start with 3201.
  const Case cases[] = {
      {"unlisted", none, "X1", "", false},
      {"number listed, remark from field 1", none, "W1", "", true, "U77"},
      {"number listed, no remark",
       [](BizHandler::Settings& s, FakeServices&) { s.commonFillNbr2memo = 0; }, "W1", "", true},
      {"name listed", none, "X1", "Bob", true},
      {"empty number is never looked up", none, "", "", false},
      {"allow-all-id, 18 characters",
       [](BizHandler::Settings& s, FakeServices&) { s.commonAllowAllId = 1; }, kId, "", true},
      {"allow-all-id, 17 characters",
       [](BizHandler::Settings& s, FakeServices&) { s.commonAllowAllId = 1; }, kId.substr(1), "",
       false},
      {"allow-all-ic, any number",
       [](BizHandler::Settings& s, FakeServices&) { s.commonAllowAllIc = 1; }, kId, "", true},
      {"second prefix, 18 characters",
       [](BizHandler::Settings& s, FakeServices&) { s.commonWhitePrefix = "1101;3201"; }, kId, "",
       true},
      {"second prefix, 10 characters",
       [](BizHandler::Settings& s, FakeServices&) { s.commonWhitePrefix = "1101;3201"; },
       "3201021990", "", false},
      {"online passes an unlisted number", online(true, "OK"), "X1", "", true, "before", 1},
      {"online fails, the list pass stands", online(false, "NO"), "W1", "", true, "U77", 1},
      {"online fails", online(false, ""), "X1", "", false, "before", 1},
      {"signed request with no address",
       [](BizHandler::Settings& s, FakeServices& f) {
         // This switch asks the online check even though no address is set.
         s.app5Enabled = 1;
         f.onlinePasses = true;
       },
       "X1", "", true, "before", 1},
      {"validity within", [](BizHandler::Settings& s, FakeServices&) { s.commonAllowEffTime = 1; },
       "VALID", "", true, ""},
      {"validity starts later",
       [](BizHandler::Settings& s, FakeServices&) { s.commonAllowEffTime = 1; }, "LATER", "", false,
       ""},
      {"validity ended", [](BizHandler::Settings& s, FakeServices&) { s.commonAllowEffTime = 1; },
       "EXPIRED", "", false, ""},
      {"validity without an entry",
       [](BizHandler::Settings& s, FakeServices&) {
         // A card without a user-table entry has no dates to break, so the allow-all pass stands
         // and the remark is left alone.
         s.commonAllowEffTime = 1;
         s.commonAllowAllIc = 1;
       },
       "NOENTRY", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and fake go back to their defaults before the case changes them, in place, since
    // the check owns the fake. The active set is kept from the first case on.
    settings_ = BizHandler::Settings();
    *services_ = FakeServices(listLock_);
    c.setUp(settings_, *services_);
    EXPECT_EQ(isWhite(c.card, c.person), c.passes);
    EXPECT_EQ(record_.remark, c.remark);
    EXPECT_EQ(services_->onlineCalls, c.onlineCalls);
    EXPECT_TRUE(services_->forwarded.empty());
  }
}

TEST_F(WhiteListCheckTest, AnOnlineAnswerIsForwardedAndFailsTheCheck) {
  settings_.commonOnlineUrl = "http://127.0.0.1:1/%s";
  services_->onlinePasses = true;
  services_->onlineAnswer = "X";
  EXPECT_TRUE(isWhite("W1")) << "online-rsp-handler off";
  EXPECT_TRUE(services_->forwarded.empty());
  // Written between two checks with no reading of the start-time settings, so the second check has
  // to pick the switch up by itself.
  site_.writeConfig("[common]\nonline-rsp-handler=1\n");
  // A forwarded answer turns the verdict to refused, although both the list and the online check
  // pass this card.
  EXPECT_FALSE(isWhite("W1")) << "read at each check";
  ASSERT_EQ(services_->forwarded.size(), 1u);
  EXPECT_EQ(services_->forwarded[0].text, std::string(kOnlineAnswerMarker) + "=>X");
  // Pins the marker's length, which comes ahead of "=>" in the forwarded text.
  EXPECT_EQ(std::string(kOnlineAnswerMarker).size(), 32u);
  services_->onlineAnswer = "";
  EXPECT_TRUE(isWhite("W1")) << "an empty answer is not forwarded";
  EXPECT_EQ(services_->forwarded.size(), 1u);
}

TEST_F(WhiteListCheckTest, RepeatWindow) {
  settings_.commonNotAllowRepeatTime = 5;
  // With a window of 5 seconds the swipes at 1 and 4 are refused and do not extend it, so 5
  // passes. That pass opens a new window: 9 is refused and 10 passes.
  const std::pair<int, bool> swipes[] = {{0, true}, {1, false}, {4, false},
                                         {5, true}, {9, false}, {10, true}};
  for (auto [second, passes] : swipes) {
    gNow = kStart + second;
    EXPECT_EQ(isWhite("W1"), passes) << "at " << second << " s";
  }
  EXPECT_TRUE(isWhite("VALID")) << "each card has its own window";
  gNow = kStart + 11;
  settings_.commonAllowAllIc = 0;
  EXPECT_FALSE(isWhite("X1"));
  gNow = kStart + 12;
  EXPECT_FALSE(isWhite("X1")) << "a refused swipe that passed the window still refreshes it";
}

TEST_F(WhiteListCheckTest, ApplicationOneDecidesByTheBusinessSerialAlone) {
  site_.writeConfig("[app]\nappid=1\n");
  // The application number is a start-time setting, so writing the config is not enough without
  // this call.
  readStartTimeSettings();
  // Allow-all and the online address are set to show that they do not count here: NOSERIAL is
  // still refused and the online check is never called.
  settings_.commonAllowAllIc = 1;
  settings_.commonOnlineUrl = "http://127.0.0.1:1/%s";
  // W1 and X2 share a serial, so whichever is swiped first uses it up for both.
  services_->serials = {{"W1", "S-1"}, {"X1", "S-2"}, {"X2", "S-1"}};
  EXPECT_TRUE(isWhite("X1")) << "unlisted, new serial";
  EXPECT_FALSE(isWhite("W1") && isWhite("W1")) << "the serial passes once";
  EXPECT_FALSE(isWhite("X2")) << "another card with a used serial";
  EXPECT_FALSE(isWhite("NOSERIAL")) << "allow-all-ic is not asked";
  EXPECT_EQ(services_->onlineCalls, 0);
  // One line for each serial that passed, in the order of passing; the refused swipes add nothing.
  // The S-1 line also shows that the first of the two W1 swipes did pass.
  EXPECT_EQ(TempFolder::read(site_.file("used.txt")), "S-2\nS-1\n");
}

TEST_F(WhiteListCheckTest, UsedSerialsReadBackExactlyAsWritten) {
  site_.writeConfig("[app]\nappid=1\n");
  readStartTimeSettings();
  // Written after the check was constructed, so the file must be read later than that. The line
  // end, with or without a carriage return, is dropped, while trailing spaces, semicolons, equals
  // signs and hashes belong to the serial.
  TempFolder::write(site_.file("used.txt"), "ABC  \r\nA;1\nK=V#2\n");
  services_->serials = {{"1", "ABC  "}, {"2", "A;1"}, {"3", "ABC"}, {"4", "K=V#2"}, {"5", "A"}};
  EXPECT_FALSE(isWhite("1"));
  EXPECT_FALSE(isWhite("2"));
  EXPECT_FALSE(isWhite("4"));
  // "ABC" is not the used "ABC  " with its two spaces, just as "A" is not the used "A;1"; trimming
  // or cutting the lines would refuse both.
  EXPECT_TRUE(isWhite("3"));
  EXPECT_TRUE(isWhite("5"));
  EXPECT_FALSE(users_.contains("K")) << "nothing is filed in the user table";

  WhiteListCheck unwritable(listLock_, users_, std::make_unique<FakeServices>(listLock_),
                            site_.file("no/such/folder/used.txt"), fakeNow);
  record_.cardNo = "1";
  EXPECT_FALSE(unwritable.isWhite(run(), record_, peer_, true));
}

TEST_F(WhiteListCheckTest, EightThreadsWithOneSerialPassOnce) {
  site_.writeConfig("[app]\nappid=1\n");
  readStartTimeSettings();
  // Eight different cards with one serial, so only the used-serial rule can stop the other seven.
  for (int i = 0; i < 8; ++i) services_->serials["C" + std::to_string(i)] = "ONE";
  std::atomic<int> passed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread has its own record; the fixture's isWhite helper would make them share
      // record_.
      MsgRecord record;
      record.cardNo = "C" + std::to_string(i);
      if (check_->isWhite(run(), record, peer_, true)) ++passed;
    });
  // Releases the waiting threads together, so that their checks overlap as much as possible.
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(passed.load(), 1);
  EXPECT_EQ(TempFolder::read(site_.file("used.txt")), "ONE\n");
}

TEST_F(WhiteListCheckTest, AdoptionNeverWaitsForTheListLock) {
  EXPECT_TRUE(isWhite("W1")) << "first check adopts the pending set";
  EXPECT_EQ(pending_, nullptr);
  std::shared_ptr<const KeySet> next = setOf({"NEW"});
  // A weak pointer does not keep the set alive, so it can show later whether the check has let go
  // of it.
  std::weak_ptr<const KeySet> adopted = check_->activeSet();
  {
    std::unique_lock<std::mutex> rebuild(listLock_);  // as a rebuild holds it
    pending_ = next;
    // The check runs on another thread because this one holds the lock, and trying a std::mutex
    // again from its owner is undefined.
    auto during = std::async(std::launch::async, [&] {
      MsgRecord record;
      record.cardNo = "W1";
      return check_->isWhite(run(), record, peer_, true);
    });
    EXPECT_TRUE(during.get()) << "the check goes on with the set it has";
    // A check that could not get the lock leaves the slot as it is, and a later check adopts the
    // set.
    EXPECT_EQ(pending_, next);
  }
  // The lock is free again, so this check adopts first and then decides by the new set. The old
  // keys go with the old set, hence the refusal of W1 below.
  EXPECT_TRUE(isWhite("NEW"));
  EXPECT_FALSE(isWhite("W1"));
  EXPECT_EQ(check_->activeSet(), next);
  EXPECT_TRUE(adopted.expired()) << "the replaced set is freed";

  // Turned on only so that the fake's online call can probe the lock in the middle of a check.
  settings_.commonOnlineUrl = "http://127.0.0.1:1/%s";
  isWhite("NEW");
  EXPECT_TRUE(services_->lockHeldDuringOnline) << "got with nothing pending: kept to the end";
  pending_ = setOf({"NEWER"});
  isWhite("NEW");
  EXPECT_FALSE(services_->lockHeldDuringOnline) << "let go at once after an adoption";
  // Whichever way the check went, the lock is free once it has returned.
  EXPECT_TRUE(listLockFree(listLock_));
}

// The real online check against a loopback HTTP server, its answer sent to
// a registered TCP controller, to a UDP controller, and to nobody for the
// unset peer of the local reader.
TEST(WhiteListForwarding, TheOnlineAnswerReachesTheController) {
  using namespace loopback;
  // With a proxy set in the environment the request might not go straight to the loopback server.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  DbSite site("[common]\nonline-rsp-handler=1\n");
  testhttp::Server server([](const testhttp::Request&) { return testhttp::ok("X"); });
  BizHandler::Settings settings;
  std::shared_ptr<const KeySet> pending;
  // Made before the address and the pending set are filled in, which works because it refers to
  // both variables and does not copy them.
  const WhiteListCheck::Run run{settings, pending, 65534};
  settings.commonOnlineUrl = server.url("/check?card=%s");
  std::mutex listLock;
  UserTable users;
  // Without services of its own the check uses the real ones, so this test needs the HTTP server
  // and real sockets.
  WhiteListCheck check(listLock, users);
  pending = setOf({"W1"});
  MsgRecord record;
  record.cardNo = "W1";
  const std::string expected = std::string(kOnlineAnswerMarker) + "=>X";

  ReactorThread reactor;
  Listener listener;
  Connection tcp = connectRegistered(listener, reactor.reactor());
  // This byte reaches the client ahead of the answer and must be read off first, or the comparison
  // with the forwarded text would start one byte early.
  ASSERT_EQ(readBytes(*tcp.client, 1), "\xCA");
  ACE_INET_Addr tcpPeer;
  addressFromText(tcp.key, tcpPeer);
  // Keeps what the checks print out of the test output; the captured text is dropped.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(check.isWhite(run, record, tcpPeer, false)) << "white-listed, yet refused";
  EXPECT_EQ(readBytes(*tcp.client, expected.size()), expected);

  Receiver udp;
  EXPECT_FALSE(check.isWhite(run, record, udp.address(), true));
  EXPECT_EQ(udp.next(), expected);

  // The unset peer gets nothing, yet the card is refused as before: the verdict follows from the
  // answer, not from its delivery.
  EXPECT_FALSE(check.isWhite(run, record, ACE_INET_Addr(), true));
  testing::internal::GetCapturedStdout();
  // One request for each of the three checks, the one without a peer included.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0].path, "/check?card=W1");
  // The stream manager is shared by the process, so the connection registered above is removed
  // before other tests run.
  StreamManager::instance()->removeAll();
}

}  // namespace
