#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/HostileHttpPeer.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"
#include "utility/net/HttpClient.h"

using namespace tavok;

extern char** environ;

namespace {

using testfiles::readAll;
using testfiles::TempFolder;
using testfiles::writeAll;
using testhttp::ok;
using testhttp::Request;
using testhttp::Response;
using testhttp::Server;

// Loopback requests never go through a proxy of the environment.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
  }
  TempFolder dir_;
};

std::string bodyOf(std::size_t n) {
  std::string body;
  for (std::size_t i = 0; i < n; ++i) body.push_back(static_cast<char>('a' + i % 26));
  return body;
}

TEST_F(HttpClientTest, GetAppendsTheBodyOf200) {
  std::string body = bodyOf(3000);
  Server server([&](const Request&) { return ok(body); });
  std::string out = "before:";
  testing::internal::CaptureStdout();
  EXPECT_EQ(getHttpString(server.url("/answer?id=1"), out), 0);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "before:" + body);
  EXPECT_EQ(console, "getHttpString return =0, remote=" + server.url("/answer?id=1") + "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_NE(server.requests()[0].head.find("User-Agent: HttpClient"), std::string::npos);
}

TEST_F(HttpClientTest, GetFailsOnOtherStatusesAndFollowsRedirects) {
  Server server([](const Request& r) {
    if (r.path == "/moved") return ok("", 302, "Location: /final\r\n");
    if (r.path == "/final") return ok("landed");
    return ok("not here", 404);
  });
  std::string out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(getHttpString(server.url("/missing"), out), -1);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(console, "getHttpString return =-1, remote=" + server.url("/missing") + "\n");

  EXPECT_EQ(getHttpString(server.url("/moved"), out), 0);
  EXPECT_EQ(out, "landed");
}

TEST_F(HttpClientTest, ConsoleLinesHideAPassword) {
  EXPECT_EQ(urlForDisplay("http://door:s3cret@host:81/list.txt"),
            "http://door:***@host:81/list.txt");
  EXPECT_EQ(urlForDisplay("http://host/a@b"), "http://host/a@b");
  EXPECT_EQ(urlForDisplay("http://user@host/"), "http://user@host/");
}

TEST_F(HttpClientTest, SaveWritesTheFileOnlyForAComplete200) {
  std::string body = bodyOf(3000);
  Server server([&](const Request& r) {
    if (r.path == "/list.txt") return ok(body);
    if (r.path == "/cut.txt") {
      Response cut = ok(body);
      cut.sendOnly = cut.raw.size() - 1500;
      return cut;
    }
    return ok("gone", 404);
  });
  std::string target = dir_.file("白名单.txt");  // GBK inside, UTF-8 on disk
  std::string onDisk = dir_.file(testfiles::u8s(u8"白名单.txt"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(saveHttpFile(server.url("/list.txt"), target), 0);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(readAll(onDisk), body);
  EXPECT_EQ(console,
            "save local return =0, remote=" + server.url("/list.txt") + ", local=" + target + "\n");

  writeAll(onDisk, "previous list");
  EXPECT_EQ(saveHttpFile(server.url("/cut.txt"), target), -1);
  EXPECT_EQ(readAll(onDisk), "previous list");
  EXPECT_EQ(saveHttpFile(server.url("/none.txt"), target), -1);
  EXPECT_EQ(readAll(onDisk), "previous list");

  std::string fresh = dir_.file("fresh.txt");
  EXPECT_EQ(saveHttpFile(server.url("/none.txt"), fresh), -1);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file is left behind
}

TEST_F(HttpClientTest, SaveIntoAMissingFolderFails) {
  Server server([](const Request&) { return ok("data"); });
  std::string target = dir_.file("no-such-folder/list.txt");
  testing::internal::CaptureStdout();
  EXPECT_EQ(saveHttpFile(server.url("/list.txt"), target), -1);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "save local file fail, remote name=" + server.url("/list.txt") +
                         ", local name=" + target + "\n");
}

TEST_F(HttpClientTest, PostSendsTheFormAndShapesTheAnswer) {
  Server server([](const Request& r) {
    if (r.path == "/fail") return ok("OK", 500);
    return ok(r.path.rfind("/two", 0) == 0 ? "a\nb" : "a\r\n");
  });
  std::string port = std::to_string(server.port());
  std::string form = "id=110101199001011234&name=%D5%C5&photo=Zm9v+/=";

  EXPECT_EQ(postHttpString("http://127.0.0.1:" + port, form, 2000, 1), "a\r\r\n");
  EXPECT_EQ(postHttpString("http://127.0.0.1:" + port + "/two?x=1", form, 2000, 1), "a\r\nb\r\n");
  EXPECT_EQ(postHttpString("http://127.0.0.1:" + port + "/fail", form, 2000, 1), "");
  EXPECT_EQ(postHttpString("http://127.0.0.1:" + port + "/json", "{}", 2000, 1,
                           "Content-Type: application/json\r\nX-Sign: abc"),
            "a\r\r\n");

  std::vector<Request> got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/");
  EXPECT_EQ(got[0].body, form);
  EXPECT_NE(got[0].head.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(got[0].head.find("Expect:"), std::string::npos);
  EXPECT_EQ(got[1].path, "/two?x=1");
  EXPECT_NE(got[3].head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(got[3].head.find("X-Sign: abc"), std::string::npos);
  EXPECT_EQ(got[3].head.find("x-www-form-urlencoded"), std::string::npos);
}

TEST_F(HttpClientTest, PostWithoutSlashesMakesNoRequest) {
  Server server([](const Request&) { return ok("x"); });
  EXPECT_EQ(postHttpString("127.0.0.1:" + std::to_string(server.port()) + "/x", "a=1", 1000, 1),
            "");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, PostTimesOutAgainstASilentServerWithoutRetrying) {
  Server server([](const Request&) {
    Response r;
    r.silent = true;
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(postHttpString(server.url("/slow"), "a=1", 500, 3), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(server.connections(), 1);  // connected once: no further attempt
}

TEST_F(HttpClientTest, RefusedConnectionsFail) {
  int port;
  {
    Server closed([](const Request&) { return ok(""); });
    port = closed.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(postHttpString(url, "a=1", 1000, 3), "");
  std::string out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(getHttpString(url, out), -1);
  EXPECT_EQ(saveHttpFile(url, dir_.file("x.txt")), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(dir_.file("x.txt")));
}

// Each hostile answer fails every call within its deadline, keeps at most
// its bound of bytes, and leaves the old file as it was with no temporary
// file beside it.
TEST_F(HttpClientTest, HostileAnswersFailWithinTheDeadlineAndTheBound) {
  using testhttp::HostilePeer;
  using testhttp::Hostility;
  constexpr auto kDeadline = std::chrono::milliseconds(1500);
  constexpr uint64_t kBound = 4096;
  const struct {
    Hostility hostility;
    const char* name;
  } cases[] = {
      {Hostility::CloseInHeader, "closes inside the header"},
      {Hostility::Drip, "drips a byte a second"},
      {Hostility::EndlessChunked, "endless chunked body"},
      {Hostility::HugeBody, "huge body"},
      {Hostility::Silent, "silent"},
  };
  HttpLimits limits;
  limits.deadline = kDeadline;
  limits.maxBodyBytes = kBound;
  const std::string target = dir_.file("list.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePeer peer(c.hostility);
    writeAll(target, "last good list\n");
    auto start = std::chrono::steady_clock::now();
    std::string out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(getHttpString(peer.url("/check"), out, limits), -1);
    EXPECT_LE(out.size(), kBound);
    EXPECT_EQ(saveHttpFile(peer.url("/list.txt"), target, limits), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(postHttpString(peer.url("/check"), "data=1", int(kDeadline.count()), 1, "", kBound),
              "");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 3 * kDeadline + std::chrono::seconds(3)) << "three calls";
    EXPECT_EQ(readAll(target), "last good list\n");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    EXPECT_EQ(peer.requests(), 3);
  }
}

// A body whose end the header does not promise counts when the close ends
// it and it is not empty; an empty one counts only when its length said so.
TEST_F(HttpClientTest, ACloseEndsOnlyABodyThatIsNotEmpty) {
  const struct {
    std::string raw;
    int result;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nlist\n", 0},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nlist\n\r\n0\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nlist\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nlist\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Server server([&](const Request&) {
      Response r;
      r.raw = c.raw;
      return r;
    });
    std::string out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(getHttpString(server.url("/"), out), c.result);
    EXPECT_EQ(saveHttpFile(server.url("/"), dir_.file("x.txt")), c.result);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::filesystem::exists(dir_.file("x.txt")), c.result == 0);
    std::filesystem::remove(dir_.file("x.txt"));
  }
}

// A download in progress ends within about a second once keepGoing says no.
TEST_F(HttpClientTest, ADownloadEndsSoonAfterKeepGoingSaysNo) {
  testhttp::HostilePeer peer(testhttp::Hostility::Drip);
  std::atomic<bool> going{true};
  HttpLimits limits;
  limits.keepGoing = [&] { return going.load(); };
  std::thread stopper([&] {
    peer.waitForRequests(1, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    going = false;
  });
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  EXPECT_EQ(saveHttpFile(peer.url("/list.txt"), dir_.file("list.txt"), limits), -1);
  testing::internal::GetCapturedStdout();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("list.txt")));
}

// A TLS server made with the openssl tool, serving files from its folder.
class TlsServer {
 public:
  explicit TlsServer(const std::string& folder) : folder_(folder) {
    std::string subject = "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1";
    std::string make = "cd " + folder + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 " +
                       "-keyout key.pem -out cert.pem " + subject + " >/dev/null 2>&1";
    ready_ = std::system(make.c_str()) == 0;
    if (!ready_) return;
    {
      Server probe([](const Request&) { return ok(""); });
      port_ = probe.port();  // a free port, given up for the TLS server
    }
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::string script = "cd " + folder + " && exec openssl s_server -quiet -WWW -accept " +
                         accept + " -cert cert.pem -key key.pem >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ready_ =
        posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
    ready_ = ready_ && waitForPort();
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string caFile() const { return folder_ + "/cert.pem"; }

 private:
  bool waitForPort() {
    for (int i = 0; i < 100; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (connected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(HttpClientTest, HttpsGoesOverTlsWithTheCertificateChecked) {
  writeAll(dir_.file("list.txt"), "secure list");
  TlsServer tls(dir_.path());
  ASSERT_TRUE(tls.ready());
  std::string out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(getHttpString(tls.url("/list.txt"), out), -1);  // not trusted
  HttpLimits trusted;
  trusted.caFile = tls.caFile();
  EXPECT_EQ(getHttpString(tls.url("/list.txt"), out, trusted), 0);
  EXPECT_EQ(saveHttpFile(tls.url("/list.txt"), dir_.file("copy.txt"), trusted), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "secure list");
  EXPECT_EQ(readAll(dir_.file("copy.txt")), "secure list");
}

}  // namespace
