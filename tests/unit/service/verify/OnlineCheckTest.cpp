// The online check against a loopback HTTP server that records each
// request: the request forms of every mode and of the signed request, the
// escaping of card numbers and form texts, failed exchanges and the photo
// of mode 3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "service/verify/OnlineCheck.h"
#include "support/LoopbackFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"
#include "support/TinyBitmap.h"
#include "utility/codec/Md5.h"
#include "utility/config/Config.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextTemplate.h"

using namespace tavok;
using testhttp::ok;
using testhttp::Request;
using testhttp::Response;
using testhttp::Server;

namespace {

const char kForm[] = "Content-Type: application/x-www-form-urlencoded";

class OnlineCheckTest : public ::testing::Test {
 protected:
  // HTTP clients commonly take a proxy from these variables, and a request to the loopback server
  // would then go elsewhere. They are removed once, before the first test of the suite, and stay
  // removed for the process.
  static void SetUpTestSuite() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
  }
  void SetUp() override {
    // Must be read before the folder changes, as TearDown goes back to it. Leaving the temporary
    // folder there happens before root_ is destroyed.
    oldFolder_ = platform::currentFolder();
    platform::setCurrentFolder(root_.path());
    std::filesystem::create_directories(root_.file("img"));
    setProgramFolder(ProgramFolder(root_.path()));
    record_.cardNo = "1234567890";
  }
  void TearDown() override {
    setProgramFolder(ProgramFolder::ofHostProgram());
    platform::setCurrentFolder(oldFolder_);
  }
  // What the check prints is captured and dropped to keep the test output readable. The default
  // flag is empty and accepts whatever answer a successful exchange brings.
  bool check(const OnlineOptions& options, const std::string& url, const std::string& flag = "") {
    testing::internal::CaptureStdout();
    const bool passed = checkOnline(options, record_, url, flag, answer_);
    testing::internal::GetCapturedStdout();
    return passed;
  }
  static OnlineOptions mode(int m) {
    OnlineOptions o;
    o.mode = m;
    o.timeoutMs = 2000;
    return o;
  }

  TempFolder root_;
  std::string oldFolder_;
  MsgRecord record_;
  // A start value that no server sends: it tells an answer that was not written at all from one
  // that was cleared.
  std::string answer_ = "untouched";
  loopback::CapturedLog log_;
};

TEST_F(OnlineCheckTest, EachModeSendsItsRequest) {
  Server server([](const Request&) { return ok("PASS"); });
  record_.cardNo = "1234&x=1";
  record_.name = "张三+李";
  record_.gender = "男";
  record_.ctrl.deviceId = "DEV01";
  record_.ctrl.resultCode = "0";
  // Fifteen fields with 14 bars between them; the device is the 10th and the result code the 15th.
  // The form escapes & and + but leaves = and the Chinese text as they are, whereas the GET
  // address below turns = into %3D as well.
  const std::string fifteen = "data=1234%26x=1|张三%2B李|男|||||||DEV01|||||0";
  struct Case {
    int mode;
    std::string url;
    std::string method, path, body;
  };
  // In an address %s takes the escaped number, %% becomes one percent sign and an existing %2F
  // stays. Mode 3 adds a 16th field for the photo, which is empty here because no bitmap exists,
  // so the body just gains a bar.
  const Case cases[] = {
      {0, server.url("/check?card=%s&t=1"), "GET", "/check?card=1234%26x%3D1&t=1", ""},
      {0, server.url("/a%2Fb/%s?100%%"), "GET", "/a%2Fb/1234%26x%3D1?100%", ""},
      {1, server.url("/form"), "POST", "/form", "data=1234%26x=1"},
      {2, server.url("/form"), "POST", "/form", fifteen},
      {3, server.url("/form"), "POST", "/form", fifteen + "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // One server serves the whole table, so a case is judged by how far the list has grown:
    // exactly one request, with no repeat.
    const std::size_t before = server.requests().size();
    EXPECT_TRUE(check(mode(c.mode), c.url, "PASS"));
    ASSERT_EQ(server.requests().size(), before + 1);
    const Request r = server.requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.body, c.body);
    if (c.method == "POST") {
      EXPECT_NE(r.head.find(kForm), std::string::npos);
    }
    // The server sends the same PASS each time. A form's answer is handed back with a line end
    // added, and the flag still matches it.
    EXPECT_EQ(answer_, c.method == "GET" ? "PASS" : "PASS\r\n");
  }
}

TEST_F(OnlineCheckTest, TheSignedRequestCarriesTheDigestAndNeverTheKey) {
  Server server([](const Request& r) {
    // The service's side: recompute the digest over the decoded card number.
    const std::string parameter = r.path.substr(r.path.find("p=") + 2);
    // The address carries the number escaped, 12%2F34, but the digest covers the plain 12/34,
    // joined to the other texts and the key without separators. A digest over the escaped form
    // would get BAD.
    const bool signedRight =
        parameter == "301|12%2F34|ORG9|" + md5Hex(std::string("30112/34ORG9s3cr3t"));
    return ok(signedRight ? "SIGNED-OK" : "BAD");
  });
  TempFolder::write(root_.file("config.ini"),
                    "[app5]\nenabled=1\nzjlx=301\njgdm=ORG9\nkey=s3cr3t\nonline-url=" +
                        server.url("/v?p=%s") + "\n");
  record_.cardNo = "12/34";
  // Starts empty and is filled by the first signed request. It has to live as long as the options
  // that point to it, since the second request below uses it again.
  OnlineSignedTexts texts;
  OnlineOptions signedMode = mode(2);
  // Takes precedence over the mode: mode 2 alone would post a form, but the server sees a GET.
  signedMode.signedRequest = true;
  signedMode.signedTexts = &texts;
  EXPECT_TRUE(check(signedMode, "", "SIGNED-OK")) << "made although the general address is empty";
  EXPECT_EQ(answer_, "SIGNED-OK");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].head.find("s3cr3t"), std::string::npos);

  // Points to a port where this server does not listen and drops the key. Reading the file again
  // would make the next check fail, so its success shows that the kept texts were used.
  TempFolder::write(root_.file("config.ini"), "[app5]\nzjlx=1\nonline-url=http://127.0.0.1:1/\n");
  EXPECT_TRUE(check(signedMode, server.url("/ignored"), "SIGNED-OK"))
      << "the [app5] texts are kept once an address was read";
  EXPECT_EQ(log_.count("s3cr3t"), 0);
}

TEST_F(OnlineCheckTest, NoRequestWithoutCardNumberAddressOrKnownMode) {
  Server server([](const Request&) { return ok("PASS"); });
  record_.cardNo = "";
  EXPECT_FALSE(check(mode(0), server.url("/%s")));
  EXPECT_EQ(answer_, "untouched");
  record_.cardNo = "1";
  EXPECT_FALSE(check(mode(0), ""));
  EXPECT_EQ(answer_, "untouched");
  EXPECT_FALSE(check(mode(4), server.url("/x")));
  EXPECT_EQ(log_.count("错误：在线验证模式4无效，未发送请求"), 1);
  // Each & becomes the three characters %26, so 400 of them make 1,200, over the limit of 1023.
  // The length counts after escaping; the raw number would have fitted.
  record_.cardNo = std::string(400, '&');  // 1,200 characters once encoded
  EXPECT_FALSE(check(mode(0), server.url("/%s")));
  EXPECT_FALSE(check(mode(1), server.url("/x"))) << "the form is too long as well";
  EXPECT_EQ(log_.count("超过1023，未发送请求"), 2);
  // Covers the whole test: each of the refusals above happened before anything was sent.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(OnlineCheckTest, FailedExchangesFailAndHandBackNoAnswer) {
  Server server([](const Request& r) {
    // The body would be accepted, as the flag is empty, so the failure must come from the status
    // 502.
    if (r.path == "/bad-gateway") return ok("OK", 502);
    if (r.path == "/empty") return ok("");
    if (r.path == "/silent") {
      Response silent;
      silent.silent = true;
      return silent;
    }
    Response cut = ok("OK, and a long answer that never ends");
    // The head announces the full body but the last 10 bytes are not sent, so the client can tell
    // that the answer is incomplete.
    cut.sendOnly = cut.raw.size() - 10;
    return cut;
  });
  for (int m : {0, 1}) {
    SCOPED_TRACE(m);
    // Set again before each exchange: finding "" afterwards shows that a failed exchange clears
    // the previous answer and that a caller cannot take it for a new one.
    answer_ = "old";
    EXPECT_FALSE(check(mode(m), server.url("/bad-gateway"), ""));
    EXPECT_EQ(answer_, "");
    answer_ = "old";
    EXPECT_FALSE(check(mode(m), server.url("/cut"), ""));
    EXPECT_EQ(answer_, "");
  }
  EXPECT_FALSE(check(mode(2), server.url("/empty"), "")) << "a form answered with no body failed";
  EXPECT_TRUE(check(mode(0), server.url("/empty"), "")) << "a GET's empty 200 body is an answer";
  OnlineOptions quick = mode(1);
  // The silent server does not reply, so this limit ends the call; 300 ms keeps the test short.
  quick.timeoutMs = 300;
  EXPECT_FALSE(check(quick, server.url("/silent"), ""));
}

TEST_F(OnlineCheckTest, ModeThreeSendsThePhotoMadeFromTheBitmapOnce) {
  Server server([](const Request&) { return ok("PASS"); });
  record_.cardNo = "11010519491231002X";
  TempFolder::write(root_.file("img/11010519491231002X.bmp"), tinyBmp());
  EXPECT_TRUE(check(mode(3), server.url("/f"), "PASS"));
  const std::string jpeg = TempFolder::read(root_.file("img/11010519491231002X.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  const std::string body = server.requests().back().body;
  // The photo is the last field and Base64 has no bar in its alphabet, so the last bar marks where
  // it starts.
  const std::size_t photoAt = body.rfind('|') + 1;
  EXPECT_EQ(body.substr(0, 24), "data=11010519491231002X|");
  EXPECT_EQ(std::count(body.begin(), body.end(), '|'), 15);
  // Base64 turns each started group of 3 bytes into 4 characters: 100 bytes would give 34 * 4 =
  // 136. Line breaks or escapes inside the photo would make the text longer and fail here.
  EXPECT_EQ(body.size() - photoAt, (jpeg.size() + 2) / 3 * 4);
  EXPECT_EQ(body.substr(photoAt, 4), "/9j/") << "Base64 of FF D8 FF";
  std::size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(root_.file("img")))
    files += entry.is_regular_file();
  // The two are the bitmap and the JPEG made from it.
  EXPECT_EQ(files, 2u) << "no temporary file is left";

  // A card number that leaves img/ reads and writes nothing there.
  TempFolder::write(root_.file("x.bmp"), tinyBmp());
  TempFolder::write(root_.file("y.jpg"), "JPEGDATA");
  // The first card would reach a bitmap to convert and the second a finished JPEG, so both ways to
  // a photo are tried. The request itself still goes out and is accepted, with its last field
  // empty.
  for (const char* card : {"../x", "../y"}) {
    record_.cardNo = card;
    EXPECT_TRUE(check(mode(3), server.url("/f"), "PASS"));
    const std::string sent = server.requests().back().body;
    EXPECT_EQ(sent.back(), '|') << "sent without a photo";
  }
  EXPECT_FALSE(std::filesystem::exists(root_.file("x.jpg")));
}

TEST(OnlineAnswer, TheThreeSuccessTestsInOrder) {
  struct Case {
    const char* flag;
    const char* answer;
    bool accepted;
  };
  // An empty flag accepts everything. Next the answer, without its line end, may equal an item of
  // the semicolon list: "A;B" takes "B\r\n" but not "xBx". Last it may contain a piece of the flag
  // split at bars, so "A|B" takes "xBx" and "OK" even takes "NOT OK". Empty items match nothing,
  // which is why ";" refuses an empty answer.
  const Case cases[] = {
      {"", "B", true},        {"", "xBx", true},     {"", "B\r\n", true},    {"", "", true},
      {"A;B", "B", true},     {"A;B", "xBx", false}, {"A;B", "B\r\n", true}, {"A;B", "", false},
      {"A|B", "B", true},     {"A|B", "xBx", true},  {"A|B", "B\r\n", true}, {"A|B", "", false},
      {"OK", "NOT OK", true}, {"A;;B", "A", true},   {";", "", false},       {"A|B", "A|B", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(onlineAnswerAccepted(c.answer, c.flag), c.accepted) << c.flag << " / " << c.answer;
  EXPECT_TRUE(inSemicolonList("b", "a;b"));
  EXPECT_FALSE(inSemicolonList("", "a;;b"));
  EXPECT_TRUE(containsAnyToken("a||b", "xbx"));
  EXPECT_FALSE(containsAnyToken("", "x"));
}

TEST(TextTemplate, OnlyPercentSTakesATextAndPercentPercentIsOnePercent) {
  // Two places and one text: the second %s becomes empty, and %2F is not taken for a place.
  EXPECT_EQ(fillTemplate("http://h/a%2Fb?c=%s&d=%s", {"1"}), "http://h/a%2Fb?c=1&d=");
  // Read from the left, %d stays, %% gives one percent sign, %s takes x, and the single percent
  // sign at the end is kept. The surplus y is ignored.
  EXPECT_EQ(fillTemplate("%d%%%s%", {"x", "y"}), "%d%x%");
  EXPECT_EQ(fillTemplate("", {"x"}), "");
}

}  // namespace
