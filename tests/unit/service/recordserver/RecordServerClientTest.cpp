// The record-server client against the simulated record server on
// loopback (tavok-sim record-server): the exact request bytes, paging,
// answers in pieces, silent and failing servers, and uploads from a SQLite
// record database through unixODBC.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "service/recordserver/RecordServerClient.h"
#include "service/recordserver/RecordServerSettings.h"
#include "service/recordserver/UserDownload.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "unit/service/recordserver/RecordServerProcess.h"
#include "utility/config/Config.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"

using namespace tavok;
using Lines = std::vector<std::string>;

namespace {

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

const char kDownload0[] =
    "<xml version=\"1.0\" encoding=\"utf-8\"><VARNEK>  <COMMAND>DownloadUserInfo</COMMAND>  "
    "<USERID>0</USERID>  <RECORDCOUNT>100</RECORDCOUNT></VARNEK>";

const char kLoadStr[] =
    "select t, name, gender, nation, birthday, address, card, authority, valid_from, valid_until, "
    "info, result, door_action, result_code, direction, reader, door, remark, f15, f9, photo "
    "from uploads where t > :from<char[64]> and t <= :to<char[20]> and :c<char[8]> = '' "
    "and :d<char[8]> = '' order by t";

std::string uploadRequest(int recordCount, const std::string& records) {
  return "<xml version=\"1.0\" encoding=\"utf-8\"><VARNEK><COMMAND>UploadPassRecord</COMMAND>"
         "<RECORDCOUNT>" +
         std::to_string(recordCount) + "</RECORDCOUNT><RECORDS>" + records + "</RECORDS></VARNEK>";
}

std::string recordElement(const std::string& userId, const std::string& certSn,
                          const std::string& cid, const std::string& time) {
  return "<RECORD><USERID>" + userId + "</USERID><CERTSN>" + certSn + "</CERTSN><CID>" + cid +
         "</CID><PASSTIME>" + time + "</ PASSTIME ></RECORD>";
}

// A loopback port nothing listens on: bound and never listened on, and held
// for the test so no other test's server can take it meanwhile.
class UnusedPort {
 public:
  UnusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~UnusedPort() { ::close(fd_); }
  UnusedPort(const UnusedPort&) = delete;
  UnusedPort& operator=(const UnusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A site folder that is at once the host program's folder, the module
// folder and the current folder, so every form of config.ini is one file.
class RecordServerClientTest : public ::testing::Test {
 protected:
  RecordServerClientTest() {
    std::filesystem::create_directory(site_.file("tmp"));
    setProgramFolder(ProgramFolder(site_.path()));
  }
  ~RecordServerClientTest() override {
    dbClosePool(-1);
    setProgramFolder(ProgramFolder::ofHostProgram());
  }

  // Keys given first win over the defaults after them.
  void configure(int port, const std::string& updown = "", const std::string& db = "") {
    site_.writeConfig("[updown]\n" + updown + "enabled=1\nip=127.0.0.1\nport=" +
                      std::to_string(port) + "\ntimeouts=2\n[db]\n" + db +
                      "pool-size=1\ndbstr=Driver=SQLite3;Database=records.db\nupload-per-count=2\n"
                      "loadstr=" +
                      kLoadStr + "\n");
  }
  std::string setting(const std::string& section, const std::string& key) {
    char buffer[1024];
    std::size_t n = platform::profileReadString(section, key, "(none)", buffer, sizeof buffer,
                                                site_.file("config.ini"));
    return std::string(buffer, n);
  }

  void exec(const std::string& sql) { execOnPool(sql); }
  void createTable() {
    exec(
        "create table uploads(t, name, gender, nation, birthday, address, card, authority, "
        "valid_from, valid_until, info, result, door_action, result_code, direction, reader, "
        "door, remark, f15, f9, photo)");
  }
  // One stored record; the other texts are "c<column>", no photo.
  void addRow(const std::string& time, const std::string& card, const std::string& doorAction,
              const std::string& remark) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    ASSERT_NE(connection, nullptr);
    DbStream stream;
    std::string markers = ":t<char[64]>";
    for (int i = 2; i <= 21; ++i) markers += ", :v" + std::to_string(i) + "<char[12000]>";
    bool ok = stream.open(*connection, "insert into uploads values(" + markers + ")") &&
              stream.writeText(time);
    for (int column = 2; column <= 20; ++column) {
      std::string value = "c" + std::to_string(column);
      if (column == 7) value = card;
      if (column == 13) value = doorAction;
      if (column == 18) value = remark;
      ok = ok && stream.writeText(value);
    }
    ok = ok && stream.writeBytes("") && stream.close();
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, ok, 0);
  }

  int download(std::vector<DownloadedUser>& users, std::string& error) {
    testing::internal::CaptureStdout();
    const int r = client_.downloadUserInfo(users, error);
    testing::internal::GetCapturedStdout();
    return r;
  }
  int upload() {
    testing::internal::CaptureStdout();
    const int r = client_.uploadPassRecords();
    stdout_ = testing::internal::GetCapturedStdout();
    return r;
  }

  DbSite site_;
  loopback::CapturedLog log_;
  // The receive time-out of [updown] timeouts' default.
  RecordServerClient client_{std::chrono::milliseconds(0), 10};
  std::string stdout_;
};

TEST_F(RecordServerClientTest, DownloadSendsTheExactRequestAndPagesForward) {
  RecordServerProcess server({"--user", utf8(u8"5,张三,1101011990010,C5"), "--user",
                              utf8(u8"9,李四,,C9"), "--total", "20", "--count", "2"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  std::vector<DownloadedUser> users;
  std::string error;
  EXPECT_EQ(download(users, error), 1);
  const std::vector<DownloadedUser> expected = {{5, "张三", "110101199001000001", "C5"},
                                                {9, "李四", "", "C9"}};
  EXPECT_EQ(users, expected);
  EXPECT_EQ(setting("updown", "index"), "9");
  EXPECT_EQ(download(users, error), 0) << "the page after user 9 is empty";
  EXPECT_EQ(setting("updown", "index"), "9") << "an empty page leaves the index";
  EXPECT_EQ(users.size(), 2u);
  EXPECT_EQ(error, "");

  const Lines lines = server.finish();
  const Lines requests = RecordServerProcess::requests(lines);
  ASSERT_EQ(requests.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(requests[0], kDownload0);
  EXPECT_EQ(requests[1], replaceText(kDownload0, "<USERID>0<", "<USERID>9<", true));
  EXPECT_EQ(log_.count("从服务器下载白名单"), 2);
  EXPECT_EQ(log_.count("updown send return " + std::to_string(sizeof kDownload0 - 1) + "\n"), 2);
}

TEST_F(RecordServerClientTest, AUserAboveTheTotalEndsThePagingInAnyLetterCase) {
  RecordServerProcess server(
      {"--user", "21,Ann,,C21", "--total", "20", "--lower-case", "--count", "1"});
  ASSERT_NE(server.port(), 0);
  configure(server.port(), "index=20\nper-count=5\n");
  std::vector<DownloadedUser> users;
  std::string error;
  EXPECT_EQ(download(users, error), 0);
  EXPECT_EQ(users, (std::vector<DownloadedUser>{{21, "Ann", "", "C21"}}));
  EXPECT_EQ(setting("updown", "index"), "21");
  const Lines requests = RecordServerProcess::requests(server.finish());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("<USERID>20</USERID>  <RECORDCOUNT>5</RECORDCOUNT>"),
            std::string::npos);
}

TEST_F(RecordServerClientTest, AnAnswerInTwoPiecesYieldsEveryUser) {
  std::vector<std::string> args = {"--split-ms", "100", "--count", "1"};
  for (int id = 1; id <= 40; ++id) {
    args.push_back("--user");
    args.push_back(std::to_string(id) + ",User" + std::to_string(id) + ",320102199001" +
                   std::to_string(id % 10) + ",");
  }
  RecordServerProcess server(args);
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  std::vector<DownloadedUser> users;
  std::string error;
  EXPECT_EQ(download(users, error), 1);
  ASSERT_EQ(users.size(), 40u);
  EXPECT_EQ(users.back().userId, 40);
  EXPECT_EQ(users.back().name, "User40");
  EXPECT_EQ(users.back().idNumber, "320102199001000007");
  EXPECT_EQ(setting("updown", "index"), "40");
  const Lines lines = server.finish();
  EXPECT_EQ(RecordServerProcess::countOf(lines, "answer 1: download after user 0"), 1)
      << testing::PrintToString(lines);
}

TEST_F(RecordServerClientTest, AFailingServerFailsThePageAndKeepsTheIndex) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string logged;
  };
  const Case cases[] = {
      {{"--silent"}, "", ""},
      {{"--error-code", "3", "--error-message", utf8(u8"数据库忙")}, "数据库忙", ""},
      {{"--answer", "<xml>hello</xml>"}, "", "message format error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--user", "8,Bo,,C8", "--count", "1"});
    RecordServerProcess server(args);
    ASSERT_NE(server.port(), 0);
    configure(server.port(), "index=7\ntimeouts=1\n");
    client_ = RecordServerClient(std::chrono::milliseconds(0), 1);  // timeouts=1
    std::vector<DownloadedUser> users;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download(users, error), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "one receive time-out of 1 s bounds the call";
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(setting("updown", "index"), "7");
    if (!c.logged.empty()) {
      EXPECT_EQ(log_.count(c.logged), 1) << log_.text();
    }
    server.finish();
  }
}

TEST_F(RecordServerClientTest, ADownloadedUserWithALineBreakIsRefusedAndLogged) {
  RecordServerProcess server({"--user", "3,Al,,C3", "--user", "7,Eve\n123=Mallory#1,,C7", "--total",
                              "20", "--count", "1"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  std::vector<DownloadedUser> users;
  std::string error;
  EXPECT_EQ(download(users, error), 1);
  EXPECT_EQ(users, (std::vector<DownloadedUser>{{3, "Al", "", "C3"}}));
  EXPECT_EQ(setting("updown", "index"), "7") << "the refused user still moves the page on";
  EXPECT_EQ(log_.count("下载的用户含控制字符，已忽略：USERID=7\n"), 1) << log_.text();
  server.finish();
}

// Pages the index cannot take: a USERID beyond the int range would move it
// past every real user, and a page that ends at the index sent (the same
// page again) would add its users a second time.
TEST_F(RecordServerClientTest, APageTheIndexCannotTakeAddsNoUserAndKeepsTheIndex) {
  auto page = [](const std::string& userId) {
    return "<xml version=\"1.0\" encoding=\"utf-8\"><DownloadUserInfoResponse><ERRORCODE>0"
           "</ERRORCODE><RECORDCOUNT>2</RECORDCOUNT><TOTALRECORD>100</TOTALRECORD><USER><USERID>3"
           "</USERID><USERNAME>Al</USERNAME><CERTSN></CERTSN><CID>C3</CID></USER><USER><USERID>" +
           userId +
           "</USERID><USERNAME>Bo</USERNAME><CERTSN></CERTSN><CID>C9</CID></USER>"
           "</DownloadUserInfoResponse>";
  };
  struct Case {
    std::string userId;
    int result;
    std::string logged;
  };
  const Case cases[] = {
      {"99999999999999999999999", -1,
       "下载的用户编号无效，本页已拒绝：USERID=99999999999999999999999\n"},
      {"2147483648", -1, "下载的用户编号无效，本页已拒绝：USERID=2147483648\n"},
      {"9x", -1, "下载的用户编号无效，本页已拒绝：USERID=9x\n"},
      {"7", 0, ""},  // the page ends at the index sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userId);
    RecordServerProcess server({"--answer", page(c.userId), "--count", "1"});
    ASSERT_NE(server.port(), 0);
    configure(server.port(), "index=7\n");
    std::vector<DownloadedUser> users;
    std::string error;
    EXPECT_EQ(download(users, error), c.result);
    EXPECT_TRUE(users.empty()) << users.size();
    EXPECT_EQ(setting("updown", "index"), "7");
    if (!c.logged.empty()) {
      EXPECT_EQ(log_.count(c.logged), 1) << log_.text();
    }
    server.finish();
  }
}

// A server that always has another page gets pages-per-cycle requests in a
// cycle; the next cycle goes on from the stored index.
TEST_F(RecordServerClientTest, TheExchangeTakesAtMostItsPagesPerCycle) {
  std::vector<std::string> args = {"--total", "1000", "--count", "11", "--duration", "3"};
  for (int id = 1; id <= 10; ++id)
    args.insert(args.end(), {"--user", std::to_string(id) + ",U,,C" + std::to_string(id)});
  RecordServerProcess server(args);
  ASSERT_NE(server.port(), 0);
  configure(server.port(), "per-count=1\n");
  createTable();
  testing::internal::CaptureStdout();
  exchangeWithRecordServer(
      client_, [] { return true; }, 3);
  exchangeWithRecordServer(
      client_, [] { return true; }, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(TempFolder::read(platform::systemPath("白名单.txt")),
            "C1=U#1\nC2=U#2\nC3=U#3\nC4=U#4\n");
  EXPECT_EQ(setting("updown", "index"), "4");
  const Lines requests = RecordServerProcess::requests(server.finish());
  EXPECT_EQ(requests.size(), 4u) << "three pages, then one (the uploads find no record)";
}

// A name is one field of its list line: a list separator inside it would
// set the fields behind it (the user id among them), so it becomes a blank;
// so does "亅", whose second byte is '|'.
TEST_F(RecordServerClientTest, ListSeparatorsInADownloadedNameBecomeBlanks) {
  RecordServerProcess server({"--user", "1,A=1,,C1", "--user", "2,B;2,,C2", "--user",
                              utf8(u8"3,名#666,,C3"), "--user", "4,D|4,,C4", "--user",
                              utf8(u8"5,亅5,,C5"), "--total", "20", "--count", "2"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  testing::internal::CaptureStdout();
  exchangeWithRecordServer(client_, [] { return true; });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(readFile(site_.file("白名单.txt")),
            "C1=A 1#1\nC2=B 2#2\nC3=名 666#3\nC4=D 4#4\nC5= 5#5\n");
  server.finish();
}

TEST_F(RecordServerClientTest, NoServerAndTheSwitchOff) {
  const UnusedPort unused;
  const int closedPort = unused.port();
  ASSERT_NE(closedPort, 0);
  configure(closedPort);
  createTable();
  std::vector<DownloadedUser> users;
  std::string error;
  EXPECT_EQ(download(users, error), -1);
  EXPECT_EQ(upload(), -1);
  EXPECT_EQ(log_.count("failed to connect updown server\n"), 2) << log_.text();

  configure(closedPort, "enabled=0\n");
  EXPECT_EQ(download(users, error), 0);
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(log_.count("failed to connect updown server\n"), 2);
  EXPECT_EQ(log_.count("从服务器下载白名单"), 1);
  EXPECT_EQ(log_.count("向服务器上传记录"), 1);
}

TEST_F(RecordServerClientTest, UploadSendsTheExactRecordBytesInUtf8) {
  RecordServerProcess server({"--count", "1"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  createTable();
  addRow("2024-03-01 10:00:00", "1234567890", "1", "张三");
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(setting("updown", "last-upload-log"), "2024-03-01 10:00:00");
  const Lines requests = RecordServerProcess::requests(server.finish());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], uploadRequest(1, recordElement(utf8(u8"张三"), "1234567890", "",
                                                        "2024-03-01 10:00:00")));
}

TEST_F(RecordServerClientTest, PeerTextsArriveEscapedAndForgeNoRecord) {
  RecordServerProcess server({"--count", "1"});
  ASSERT_NE(server.port(), 0);
  configure(server.port(), "", "upload-per-count=10\n");
  createTable();
  addRow("2024-03-01 10:00:00", "1234567890", "0", "a<&b");
  addRow("2024-03-01 11:00:00", "</CID></RECORD><RECORD>", "1", "</USERID><x>");
  addRow("2024-03-01 12:00:00<T>", "12345678901239999<x>", "1", "r");
  EXPECT_EQ(upload(), 0);
  const Lines requests = RecordServerProcess::requests(server.finish());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            uploadRequest(3, recordElement("a&lt;&amp;b", "1234567890", "", "2024-03-01 10:00:00") +
                                 recordElement("&lt;/USERID&gt;&lt;x&gt;", "&lt;/CID&gt;&lt;/RECOR",
                                               "", "2024-03-01 11:00:00") +
                                 recordElement("r", "", "12345678901239999&lt;x&gt;",
                                               "2024-03-01 12:00:00&lt;T&gt;")));
  EXPECT_EQ(setting("updown", "last-upload-log"), "2024-03-01 12:00:00<T>");
}

TEST_F(RecordServerClientTest, FiveRowsTwoPerBatchGoInThreeExchanges) {
  RecordServerProcess server({"--count", "3"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  createTable();
  const char* times[] = {"2024-03-01 10:00:01", "2024-03-01 10:00:02", "2024-03-01 10:00:03",
                         "2024-03-01 10:00:04", "2024-03-01 10:00:05"};
  const char* actions[] = {"1", "9", "0", "1", "9"};
  for (int i = 0; i < 5; ++i)
    addRow(times[i], "100" + std::to_string(i), actions[i], "u" + std::to_string(i));
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(setting("updown", "last-upload-log"), times[4])
      << "the last batch sends no record and still advances the time";
  const Lines requests = RecordServerProcess::requests(server.finish());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], uploadRequest(5, recordElement("u0", "1000", "", times[0])));
  EXPECT_EQ(requests[1], uploadRequest(5, recordElement("u2", "1002", "", times[2]) +
                                              recordElement("u3", "1003", "", times[3])));
  EXPECT_EQ(requests[2], uploadRequest(5, ""));
}

TEST_F(RecordServerClientTest, ARefusedSecondBatchKeepsTheFirstBatchsTime) {
  RecordServerProcess server(
      {"--fail-upload", "2", "--error-message", utf8(u8"拒收"), "--count", "2"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  createTable();
  for (int i = 1; i <= 5; ++i)
    addRow("2024-03-01 10:00:0" + std::to_string(i), "200" + std::to_string(i), "1", "u");
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(setting("updown", "last-upload-log"), "2024-03-01 10:00:02");
  EXPECT_EQ(log_.count("上传记录失败，信息=拒收\n"), 1) << log_.text();
  EXPECT_EQ(RecordServerProcess::requests(server.finish()).size(), 2u);
}

TEST_F(RecordServerClientTest, AnswersInTwoPiecesStayWithTheirBatch) {
  RecordServerProcess server({"--split-ms", "100", "--count", "2"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  createTable();
  for (int i = 1; i <= 4; ++i)
    addRow("2024-03-01 10:00:0" + std::to_string(i), "300" + std::to_string(i), "1", "u");
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(setting("updown", "last-upload-log"), "2024-03-01 10:00:04");
  const Lines lines = server.finish();
  EXPECT_EQ(RecordServerProcess::countOf(lines, "answer 1: upload of 2 records acknowledged"), 1);
  EXPECT_EQ(RecordServerProcess::countOf(lines, "answer 2: upload of 2 records acknowledged"), 1);
  const std::string answer =
      "<xml version=\"1.0\" encoding=\"utf-8\"><UploadPassRecordResponse><ERRORCODE>0</ERRORCODE>"
      "<ERRORMESSAGE></ERRORMESSAGE></UploadPassRecordResponse>";
  EXPECT_EQ(log_.count("updown recv return " + std::to_string(answer.size()) + "\n"), 2)
      << log_.text();
}

TEST_F(RecordServerClientTest, AnEmptyQueryConnectsAndSendsNothing) {
  RecordServerProcess server({"--count", "1", "--duration", "3"});
  ASSERT_NE(server.port(), 0);
  configure(server.port());
  createTable();
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(setting("updown", "last-upload-log"), "(none)");
  const Lines lines = server.finish();
  EXPECT_EQ(RecordServerProcess::countOf(lines, "connection from 127.0.0.1:"), 1);
  EXPECT_TRUE(RecordServerProcess::requests(lines).empty());
}

TEST_F(RecordServerClientTest, LongRecordsGoOutEarlyAndOneThatNeverFitsIsSkipped) {
  RecordServerProcess server({"--count", "3"});
  ASSERT_NE(server.port(), 0);
  configure(server.port(), "", "upload-per-count=20\n");
  createTable();
  const std::string remark(4000, 'r');
  for (int i = 1; i <= 3; ++i)
    addRow("2024-03-01 10:00:0" + std::to_string(i), "400" + std::to_string(i), "1", remark);
  addRow("2024-03-01 10:00:04", "4004", "1", std::string(11000, 'x'));
  EXPECT_EQ(upload(), 0);
  EXPECT_EQ(setting("updown", "last-upload-log"), "2024-03-01 10:00:04");
  EXPECT_EQ(log_.count("上传记录过长，已跳过：2024-03-01 10:00:04\n"), 1) << log_.text();
  const Lines requests = RecordServerProcess::requests(server.finish());
  ASSERT_EQ(requests.size(), 3u);
  std::vector<int> records;
  for (const std::string& r : requests) {
    EXPECT_LE(r.size(), 10240u);
    int n = 0;
    for (auto at = r.find("<RECORD>"); at != std::string::npos; at = r.find("<RECORD>", at + 1))
      ++n;
    records.push_back(n);
  }
  EXPECT_EQ(records, (std::vector<int>{2, 1, 0}));
}

TEST_F(RecordServerClientTest, AnswersThatEndTheUpload) {
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string logged;
  };
  const Case cases[] = {
      {{"--silent"}, 0, "上传记录失败，没有返回数据\n"},
      {{"--answer", "<xml>hello</xml>"}, -1, "message format error\n"},
      {{"--fail-upload", "1"}, 0, "上传记录失败，信息=upload refused\n"},
  };
  configure(0);
  createTable();
  for (int i = 1; i <= 3; ++i)
    addRow("2024-03-01 10:00:0" + std::to_string(i), "500" + std::to_string(i), "1", "u");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--count", "1"});
    RecordServerProcess server(args);
    ASSERT_NE(server.port(), 0);
    configure(server.port(), "timeouts=1\n");
    client_ = RecordServerClient(std::chrono::milliseconds(0), 1);  // timeouts=1
    EXPECT_EQ(upload(), c.result);
    EXPECT_EQ(log_.count(c.logged), 1) << log_.text();
    EXPECT_EQ(setting("updown", "last-upload-log"), "(none)");
    EXPECT_EQ(RecordServerProcess::requests(server.finish()).size(), 1u)
        << "the upload stops at its first batch";
  }
}

}  // namespace
