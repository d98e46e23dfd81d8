// The local ID-card reader as a site runs it: tavok-host serving from a
// folder of its own (host program, library and current folder in one) with
// [port] fix set, the reader double scripted by a file (two documents on
// COM3) and the photo decoder double echoing each photo. The reader thread
// stores a record for each document in the sample's SQLite database and
// ./id.bmp ends up holding the second photo; with the online check and
// online-rsp-handler on, the online answer is not forwarded anywhere and
// the record is stored as unknown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServingHostProcess.h"
#include "SiteFixture.h"
#include "support/IdFrameBuilder.h"
#include "support/LoopbackHttpServer.h"

namespace {

using site::sqliteRows;

using site::buildDir;
using site::replaceLine;
using site::sourceFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

struct Document {
  std::u16string name;
  std::string number;
  std::vector<uint8_t> photo;
};

std::vector<uint8_t> textBlock(const Document& d) {
  std::vector<IdField> fields = residentFields();
  for (IdField& f : fields) {
    if (f.offset == 0) f.text = d.name;
    if (f.offset == 122) f.text = std::u16string(d.number.begin(), d.number.end());
  }
  return idTextBlock(fields);
}

std::vector<uint8_t> photoVariant(uint8_t seed) {
  std::vector<uint8_t> photo = idPhoto();
  for (std::size_t i = 3; i < photo.size(); i += 5)
    photo[i] = static_cast<uint8_t>(photo[i] ^ seed);
  return photo;
}

// tavok-host --serve in a folder of its own, the doubles scripted through
// its environment; its output is drained so its log echo never blocks it.
class ReaderSite {
 public:
  explicit ReaderSite(const std::vector<Document>& documents) {
    char pattern[] = "/tmp/tavok-reader-site-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(buildDir() + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    std::string config = sourceFile("config/config.ini");
    replaceLine(config, "port=50000", "port=" + std::to_string(site::freePort()));
    replaceLine(config, "fix=0", "fix=3");
    replaceLine(config, "id-library=libsdtapi.so",
                "id-library=" + buildDir() + "/doubles/libsdtapi.so");
    replaceLine(config, "wlt-library=libWltRS.so",
                "wlt-library=" + buildDir() + "/doubles/libWltRS.so");
    write("config.ini", config);
    std::string script = "port 3 1 1\n";
    for (const Document& d : documents)
      script += "document 1 " + hex(textBlock(d)) + " " + hex(d.photo) + "\n";
    write("reader-script.txt", script);
  }
  ~ReaderSite() {
    stop();
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) fs::remove_all(folder_, ignored);
  }

  bool start() {
    return host_.start(folder_, {{"SDTAPI_DOUBLE_SCRIPT", path("reader-script.txt")},
                                 {"WLTRS_DOUBLE_ECHO", "1"}}) &&
           host_.waitForOutput("OK-NONE-Success\n", 20s);
  }
  // Ends the input: the host stops the service (which stores what waits)
  // and ends. Its wait status (0: a clean exit, also for the sanitizers).
  int stop() { return host_.finish(); }

  template <class Test>
  static bool waitUntil(Test test, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (test()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string runLog() const { return read(reinterpret_cast<const char*>(u8"log/运行日志.txt")); }

 private:
  fs::path folder_;
  ServingHostProcess host_;
};

TEST(LocalReader, TwoDocumentsInTurnGiveTwoStoredRecordsAndIdBmpHoldsTheSecondPhoto) {
  const std::vector<Document> documents = {
      {u"张三", "11010519900101123X", photoVariant(0x11)},
      {u"李四", "110101198002023456", photoVariant(0x5A)},
  };
  ReaderSite site(documents);
  ASSERT_TRUE(site.start());
  ASSERT_TRUE(ReaderSite::waitUntil(
      [&] { return site.runLog().find("第2个本地读证：") != std::string::npos; }));
  EXPECT_EQ(site.stop(), 0);

  const std::string log = site.runLog();
  EXPECT_NE(log.find("第1个本地读证："), std::string::npos);
  EXPECT_EQ(log.find("第3个本地读证"), std::string::npos);
  EXPECT_EQ(log.find("DEBUG："), std::string::npos);
  const std::vector<std::string> rows =
      sqliteRows(site.path("data/records.db"),
                 "select card_no, name, info, result from records "
                 "order by id");
  // Both records, with their numbers, the reader's port text and no check
  // configured.
  const std::string info =
      "\xE7\xAB\xAF\xE5\x8F\xA3"
      "3-\xE7\xAB\xAF\xE5\x8F\xA3"
      "3";  // UTF-8
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, rows[0].find('|')), "11010519900101123X");
  EXPECT_EQ(rows[1].substr(0, rows[1].find('|')), "110101198002023456");
  for (const std::string& row : rows) EXPECT_NE(row.find(info), std::string::npos) << row;

  const std::vector<uint8_t>& second = documents[1].photo;
  EXPECT_EQ(site.read("id.bmp"), std::string(second.begin(), second.end()));
  const std::vector<uint8_t>& first = documents[0].photo;
  EXPECT_EQ(site.read("11010519900101123X.wlt"), std::string(first.begin(), first.end()));
  EXPECT_FALSE(fs::exists(site.path("11010519900101123X.bmp")));
}

// A UDP socket on 127.0.0.1 that counts what arrives.
class UdpListener {
 public:
  UdpListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~UdpListener() { ::close(fd_); }
  int port() const { return port_; }
  bool anythingArrived() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(LocalReader, AnOnlineAnswerIsNotForwardedAndTheRecordIsStoredAsUnknown) {
  std::mutex mutex;
  std::vector<std::string> asked;
  testhttp::Server online([&](const testhttp::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(request.path);
    return testhttp::ok("ALLOW");
  });
  // Where a datagram to the empty peer 0.0.0.0 would land: this host, on the
  // controllers' administration port.
  UdpListener adminPort;
  ReaderSite site({{u"王五", "110101197003034567", photoVariant(0x33)}});
  std::string config = site.read("config.ini");
  replaceLine(config, "dev-admin-port=65534", "dev-admin-port=" + std::to_string(adminPort.port()));
  replaceLine(config, "server-verify=0",
              "server-verify=3\nonline-rsp-handler=1\nonline-url=http://127.0.0.1:" +
                  std::to_string(online.port()) + "/check?card=%s");
  site.write("config.ini", config);

  ASSERT_TRUE(site.start());
  ASSERT_TRUE(ReaderSite::waitUntil(
      [&] { return site.runLog().find("第1个本地读证：") != std::string::npos; }));
  EXPECT_EQ(site.stop(), 0);

  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "/check?card=110101197003034567");
  }
  EXPECT_FALSE(adminPort.anythingArrived());
  const std::vector<std::string> rows =
      sqliteRows(site.path("data/records.db"), "select card_no, result from records");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "110101197003034567|\xE6\x9C\xAA\xE7\x9F\xA5;");  // 未知; in UTF-8
}

}  // namespace
