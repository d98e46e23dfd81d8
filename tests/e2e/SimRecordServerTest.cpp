// The simulated record server: its answers, paging by user id, and the
// tavok-sim record-server program's bounds (loopback only, count and time).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "SimRecordServer.h"
#include "SiteFixture.h"

using namespace tavoksim;

namespace {

using site::runSim;

// The name and CID are derived from the id (5 gives N5 and C5), so userElement can rebuild the
// expected XML from the id alone; change the two together. The ids keep the order given, which
// lets a test pass them unsorted.
RecordServerOptions withUsers(std::initializer_list<long> ids) {
  RecordServerOptions options;
  for (long id : ids)
    options.users.push_back({id, "N" + std::to_string(id), "", "C" + std::to_string(id)});
  return options;
}

std::string userElement(long id) {
  const std::string n = std::to_string(id);
  return "<USER><USERID>" + n + "</USERID><USERNAME>N" + n + "</USERNAME><CERTSN></CERTSN><CID>C" +
         n + "</CID></USER>";
}

}  // namespace

TEST(SimRecordServer, DownloadAnswersPageByUserIdInIdOrder) {
  const RecordServerOptions options = withUsers({9, 3, 5, 12});
  // The start id is exclusive and the page is cut after sorting: of 3, 5, 9, 12, two users after 3
  // are 5 and 9. RECORDCOUNT is the size of this page, TOTALRECORD all four users.
  EXPECT_EQ(
      downloadAnswer(options, 3, 2),
      "<xml version=\"1.0\" encoding=\"utf-8\"><DownloadUserInfoResponse><ERRORCODE>0</ERRORCODE>"
      "<RECORDCOUNT>2</RECORDCOUNT><TOTALRECORD>4</TOTALRECORD><ERRORMESSAGE></"
      "ERRORMESSAGE><USERS>" +
          userElement(5) + userElement(9) + "</USERS></DownloadUserInfoResponse>");
  // 12 is the highest id, so nothing follows it and the page is empty.
  EXPECT_NE(downloadAnswer(options, 12, 100).find("<RECORDCOUNT>0</RECORDCOUNT>"),
            std::string::npos);

  // With an error code set the answer carries no users, though starting at 0 would cover all four;
  // the total still says 4. Lower case applies to the element names.
  RecordServerOptions failing = options;
  failing.errorCode = 3;
  failing.errorMessage = "busy";
  failing.lowerCase = true;
  EXPECT_EQ(
      downloadAnswer(failing, 0, 100),
      "<xml version=\"1.0\" encoding=\"utf-8\"><downloaduserinforesponse><errorcode>3</errorcode>"
      "<recordcount>0</recordcount><totalrecord>4</totalrecord><errormessage>busy</errormessage>"
      "<users></users></downloaduserinforesponse>");
  EXPECT_EQ(
      uploadAnswer(RecordServerOptions{}, 1, "no"),
      "<xml version=\"1.0\" encoding=\"utf-8\"><UploadPassRecordResponse><ERRORCODE>1</ERRORCODE>"
      "<ERRORMESSAGE>no</ERRORMESSAGE></UploadPassRecordResponse>");
}

TEST(SimRecordServer, RequestsAreReadAndShown) {
  // The blanks before the element and the minus sign must not stop the number from being read; a
  // missing element gives no value rather than 0.
  EXPECT_EQ(requestNumber("<VARNEK>  <USERID>-1</USERID>", "USERID"), -1);
  EXPECT_EQ(requestNumber("<VARNEK></VARNEK>", "USERID"), std::nullopt);
  // The explicit length 7 keeps the embedded zero byte, where a plain C string would end. The
  // backslash is doubled so that it can't be mistaken for the start of a \x escape.
  EXPECT_EQ(visibleText(std::string("a\\b\n\x7f\0c", 7)), "a\\\\b\\x0A\\x7F\\x00c");
}

TEST(SimRecordServer, TheProgramListensOnLoopbackOnlyAndEndsByItself) {
  for (const char* arguments :
       {"record-server --listen 10.0.0.1:3000", "record-server --listen 0.0.0.0:0",
        "record-server --listen 127.0.0.1:70000", "record-server --count 0",
        "record-server --duration 0", "record-server --user x,Ann"}) {
    const auto [output, status] = runSim(arguments);
    EXPECT_EQ(status, 2) << arguments << ": " << output;
  }
  // Port 0 lets the system choose a free port. The 10 seconds only bound a program that fails to
  // end after its one second.
  const auto start = std::chrono::steady_clock::now();
  const auto [output, status] = runSim("record-server --listen 127.0.0.1:0 --duration 1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(output.rfind("record server listening on 127.0.0.1:", 0), 0u) << output;
  EXPECT_NE(output.find("served 0 requests on 0 connections"), std::string::npos) << output;
}
