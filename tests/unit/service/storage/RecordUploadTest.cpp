// The record upload against an HTTP server on loopback: one GET per record,
// every value percent-encoded, and a server that is gone or does not answer
// with success keeps the records from the first one it did not take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "service/storage/RecordUpload.h"
#include "support/HostileHttpPeer.h"
#include "support/LoopbackHttpServer.h"

using namespace tavok;

namespace {

// Records with awkward characters are sent through uploadRecords to a loopback server, and the
// paths it received are compared with the expected encoding. The helper fills the fields that the
// URL template draws on; '#', '?' and Chinese text are there because they would break or change an
// unencoded URL.
MsgRecord uploaded(const std::string& card) {
  MsgRecord r;
  r.cardNo = card;
  r.timeText = "2024-05-06 07:08:09";
  r.doorAction = "1";  // 服务自动开门
  r.ctrl.deviceId = "DEV#1";
  r.ctrl.door = "2";
  r.ctrl.reader = "1";
  r.ctrl.direction = "1";
  r.info = "门A?x";
  return r;
}

class RecordUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // HTTP clients commonly honour these variables; a proxy set on the machine could otherwise
    // take the loopback requests.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
  }
};

TEST_F(RecordUploadTest, EachRecordIsOneGetWithEveryValueEncoded) {
  testhttp::Server server([](const testhttp::Request&) { return testhttp::ok("ok"); });
  std::vector<MsgRecord> records = {uploaded("12345678&x=1"), uploaded("87654321")};
  EXPECT_EQ(uploadRecords(records, server.url("/rec?card=%s&time=%s&open=%s&dev=%s&door=%s&"
                                              "reader=%s&dir=%s&info=%s%s|%%|%d")),
            StoreOutcome::done);
  EXPECT_TRUE(records.empty());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path,
            "/rec?card=12345678%26x%3D1&time=2024-05-06%2007%3A08%3A09"
            "&open=%B7%FE%CE%F1%D7%D4%B6%AF%BF%AA%C3%C5&dev=DEV%231&door=2&reader=1&dir=1"
            "&info=%C3%C5A%3Fx|%|%d");
  EXPECT_EQ(requests[1].path.substr(0, 18), "/rec?card=87654321");
}

TEST_F(RecordUploadTest, WhatTheServerDidNotTakeIsKeptFromTheFirstRecordItRefused) {
  int port = 0;
  {
    testhttp::Server gone([](const testhttp::Request&) { return testhttp::ok(""); });
    port = gone.port();
  }
  std::vector<MsgRecord> records = {uploaded("1"), uploaded("2")};
  EXPECT_EQ(uploadRecords(records, "http://127.0.0.1:" + std::to_string(port) + "/rec?c=%s"),
            StoreOutcome::unreachable);
  EXPECT_EQ(records.size(), 2u);

  records.push_back(uploaded("3"));
  testhttp::Server refusing([](const testhttp::Request& request) {
    return testhttp::ok("busy", request.path == "/rec?c=2" ? 503 : 200);
  });
  EXPECT_EQ(uploadRecords(records, refusing.url("/rec?c=%s")), StoreOutcome::unreachable);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].cardNo, "2");
  EXPECT_EQ(refusing.requests().size(), 2u) << "nothing after the refused one is sent";
}

// A silent, dripping or flooding server ends each upload within its
// deadline (all three at once, on threads of their own) with the records
// kept; once the server answers, the same records go up.
TEST_F(RecordUploadTest, AServerThatHoldsTheAnswerEndsTheUploadWithinItsDeadline) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<testhttp::HostilePeer>> peers;
  for (testhttp::Hostility hostility :
       {testhttp::Hostility::Silent, testhttp::Hostility::Drip, testhttp::Hostility::HugeBody})
    peers.push_back(std::make_unique<testhttp::HostilePeer>(hostility));
  std::vector<std::future<std::chrono::milliseconds>> uploads;
  std::vector<std::vector<MsgRecord>> kept(peers.size(), {uploaded("1"), uploaded("2")});
  for (std::size_t i = 0; i < peers.size(); ++i)
    uploads.push_back(std::async(std::launch::async, [&, i] {
      const auto start = Clock::now();
      EXPECT_EQ(uploadRecords(kept[i], peers[i]->url("/rec?c=%s")), StoreOutcome::unreachable);
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }));
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_LT(uploads[i].get(), kUploadDeadline + std::chrono::seconds(3)) << "peer " << i;
    EXPECT_EQ(kept[i].size(), 2u) << "peer " << i;
    EXPECT_EQ(peers[i]->requests(), 1) << "nothing after the held one is sent";
  }

  for (std::size_t i = 0; i < peers.size(); ++i) {
    peers[i]->set(testhttp::Hostility::Normal, "ok");
    EXPECT_EQ(uploadRecords(kept[i], peers[i]->url("/rec?c=%s")), StoreOutcome::done);
    EXPECT_TRUE(kept[i].empty());
    EXPECT_EQ(peers[i]->requests(), 3);
  }
}

}  // namespace
