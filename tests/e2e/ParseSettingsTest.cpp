// The parsers' settings as a site gives them: read from the library
// folder's config.ini at the first start of the process and kept for it, so
// a restart with another value still parses as the first start did.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using site::controllerAt;
using site::kOk;
using site::replaceLine;
using site::sourceFile;
using tavoksim::SimController;
using tavoksim::Transport;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The sample configuration on the site's port with [common] special-id.
void writeSite(site::Site& s, int specialId) {
  std::string config = sourceFile("config/config.ini");
  replaceLine(config, "port=50000", "port=" + std::to_string(s.port()));
  replaceLine(config, "[common]", "[common]\nspecial-id=" + std::to_string(specialId));
  s.writeFile("config.ini", config);
}

// The special-id line of the swipe below, as the parse writes it (and the
// host report writes it again).
const std::string kSpecialIdLine = "卡号 = 12345678, 有效时间 = 20260101";

// Sends the swipe and waits until the run log holds `lines` special-id
// lines (a text parsed otherwise writes none).
void swipe(site::Site& s, SimController& udp, std::size_t lines) {
  ASSERT_TRUE(udp.sendCardSwipe("EAST-x-12345678-20260101"));
  for (int i = 0; i < 400 && countOf(s.runLog(), kSpecialIdLine) < lines; ++i)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(countOf(s.runLog(), kSpecialIdLine), lines);
}

TEST(ParseSettings, AreTheFirstStartsSiteSettingsKeptOverRestarts) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  writeSite(s, 1);
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController udp(controllerAt(s.port(), 0x7F003104, Transport::Udp));
  ASSERT_TRUE(udp.open());
  ASSERT_NO_FATAL_FAILURE(swipe(s, udp, 2));

  ASSERT_EQ(s.call(1, ""), kOk);
  writeSite(s, 0);
  ASSERT_EQ(s.call(0, ""), kOk);
  ASSERT_NO_FATAL_FAILURE(swipe(s, udp, 4));
  ASSERT_EQ(s.call(1, ""), kOk);
}

}  // namespace
