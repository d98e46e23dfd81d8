// The record upload against an HTTP server on loopback: one GET per record,
// every value percent-encoded, and a server that is gone costs nothing more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "service/storage/RecordUpload.h"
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
  RecordBatch batch;
  batch.records = {uploaded("12345678&x=1"), uploaded("87654321")};
  uploadRecords(
      batch,
      server.url("/rec?card=%s&time=%s&open=%s&dev=%s&door=%s&reader=%s&dir=%s&info=%s%s|%%|%d"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // Door action "1" arrives as its Chinese text in GBK bytes (%B7%FE is the first character), not
  // UTF-8. The ninth %s has no value left and becomes empty, "%%" becomes "%", and "%d" stays as
  // it is.
  EXPECT_EQ(requests[0].path,
            "/rec?card=12345678%26x%3D1&time=2024-05-06%2007%3A08%3A09"
            "&open=%B7%FE%CE%F1%D7%D4%B6%AF%BF%AA%C3%C5&dev=DEV%231&door=2&reader=1&dir=1"
            "&info=%C3%C5A%3Fx|%|%d");
  EXPECT_EQ(requests[1].path.substr(0, 18), "/rec?card=87654321");
}

TEST_F(RecordUploadTest, AServerThatIsGoneLetsTheBatchEnd) {
  // The port comes from a server that is destroyed at the end of the block, so nothing should be
  // listening there.
  int port = 0;
  {
    testhttp::Server gone([](const testhttp::Request&) { return testhttp::ok(""); });
    port = gone.port();
  }
  RecordBatch batch;
  batch.records = {uploaded("1"), uploaded("2")};
  uploadRecords(batch, "http://127.0.0.1:" + std::to_string(port) + "/rec?c=%s");
  testhttp::Server server([](const testhttp::Request&) { return testhttp::ok("ok"); });
  // The same batch is sent again: two requests show that the failed upload left its records in
  // place.
  uploadRecords(batch, server.url("/rec?c=%s"));
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
