#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/TestFiles.h"
#include "utility/devices/SpeechOutput.h"
#include "utility/log/RunLog.h"

using namespace tavok;

namespace {

// Records every call; can fail its start or every later call, and notices
// being entered from two threads at once.
class EngineDouble : public SpeechEngine {
 public:
  // Lives outside the engine and is held by reference, so it must be declared before the
  // SpeechOutput that uses it and outlive it.
  struct State {
    std::vector<std::string> calls;
    int inits = 0;
    bool failInit = false;
    bool failCalls = false;
    std::atomic<int> inside{0};
    std::atomic<bool> reentered{false};
  };
  explicit EngineDouble(State& state) : s_(state) {}
  bool initialize() override {
    // The counter goes up for failed starts too, as enter runs the extra step whatever the result
    // is.
    return enter("init", !s_.failInit, [&] { ++s_.inits; });
  }
  bool setVolume(int v) override { return enter("volume " + std::to_string(v), !s_.failCalls); }
  bool cancel() override { return enter("cancel", !s_.failCalls); }
  bool speak(const std::string& text, bool async) override {
    return enter("speak '" + text + "' " + (async ? "async" : "sync"), !s_.failCalls);
  }
  void terminate() override { enter("terminate", true); }

 private:
  // The default type is needed because a default argument alone does not let the compiler deduce
  // F. The empty lambda converts to the plain function pointer.
  template <typename F = void (*)()>
  bool enter(
      const std::string& call, bool result, F extra = [] {}) {
    // fetch_add returns the value before the addition, so anything but 0 means that another call
    // is still inside.
    if (s_.inside.fetch_add(1) != 0) s_.reentered = true;
    // The vector has no lock of its own: the double relies on SpeechOutput letting one thread in
    // at a time.
    s_.calls.push_back(call);
    extra();
    // Gives other threads a chance to run while this call still counts as inside, which makes an
    // overlap more likely to be noticed.
    std::this_thread::yield();
    s_.inside.fetch_sub(1);
    return result;
  }
  State& s_;
};

using Calls = std::vector<std::string>;

TEST(SpeechOutputTest, ArgumentsAndSettingsMapOntoEngineCalls) {
  // These values stand in where a call passes -1: volume 70, and flags 1, which means async.
  SpeechSettings settings;
  settings.voiceVolume = 70;
  settings.syncParam = 1;
  struct Case {
    const char* text;
    int volume;
    int flags;
    Calls expected;
  };
  // Flags are bits: 1 speaks async and 2 cancels first, so 3 does both, while 0 and 4 speak sync.
  // The volume is set before either. An empty text is still spoken.
  const Case cases[] = {
      {"分配了10001",
       -1,
       -1,
       {"volume 70", "speak '" + testfiles::u8s(u8"分配了10001") + "' async"}},
      {"abc", 30, 0, {"volume 30", "speak 'abc' sync"}},
      {"abc", 100, 3, {"volume 100", "cancel", "speak 'abc' async"}},
      {"", -1, 4, {"volume 70", "speak '' sync"}},
  };
  for (const Case& c : cases) {
    EngineDouble::State state;
    SpeechOutput output(std::make_unique<EngineDouble>(state), settings);
    output.speak(c.text, c.volume, c.flags, false);
    Calls expected = {"init"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(state.calls, expected) << c.text;
  }
}

TEST(SpeechOutputTest, DisabledMakesNoCall) {
  EngineDouble::State state;
  SpeechSettings settings;
  settings.enabled = 0;
  SpeechOutput output(std::make_unique<EngineDouble>(state), settings);
  output.speak("abc", -1, -1, false);
  // Not even init is called, so a disabled output never starts the engine.
  EXPECT_TRUE(state.calls.empty());
}

TEST(SpeechOutputTest, ReleaseMakesTheNextCallStartAgain) {
  EngineDouble::State state;
  SpeechOutput output(std::make_unique<EngineDouble>(state), SpeechSettings{});
  // The last argument releases the engine after speaking: init, volume and speak are followed by
  // terminate at index 3. The second call has to start it again and the third reuses it, which
  // makes two starts.
  output.speak("a", -1, -1, true);
  output.speak("b", -1, -1, false);
  output.speak("c", -1, -1, false);
  EXPECT_EQ(state.inits, 2);
  EXPECT_EQ(state.calls[3], "terminate");
}

class SpeechFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(logMutex());
    ASSERT_EQ(openLogFile(dir_.file("run.txt")), 0);
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(logMutex());
    closeLogFile();
  }
  int failureLines() const {
    std::string log = testfiles::readAll(dir_.file("run.txt"));
    int count = 0;
    for (std::size_t at = log.find("本机没有支持TTS的支持包！"); at != std::string::npos;
         at = log.find("本机没有支持TTS的支持包！", at + 1))
      ++count;
    return count;
  }
  testfiles::TempFolder dir_;
  SpeechFailureLog failures_;
};

TEST_F(SpeechFailureTest, FailedStartIsSilentAndRetried) {
  EngineDouble::State state;
  state.failInit = true;
  SpeechOutput output(std::make_unique<EngineDouble>(state), SpeechSettings{}, failures_);
  output.speak("a", -1, -1, false);
  output.speak("a", -1, -1, false);
  EXPECT_EQ(state.calls, (Calls{"init", "init"}));
  EXPECT_EQ(failureLines(), 0);
}

// Outputs that share a failure log, as the process's do, log the line once.
TEST_F(SpeechFailureTest, FailingEngineIsLoggedOnceInTheProcess) {
  EngineDouble::State state;
  state.failCalls = true;
  SpeechOutput output(std::make_unique<EngineDouble>(state), SpeechSettings{}, failures_);
  for (int i = 0; i < 100; ++i) output.speak("a", -1, -1, false);
  SpeechOutput other(std::make_unique<EngineDouble>(state), SpeechSettings{}, failures_);
  other.speak("a", -1, -1, false);
  EXPECT_EQ(failureLines(), 1);
}

TEST(SpeechOutputTest, ConcurrentSpeakersNeverReenterTheEngine) {
  EngineDouble::State state;
  SpeechOutput output(std::make_unique<EngineDouble>(state), SpeechSettings{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each thread releases the engine four times, at 0, 50, 100 and 150, so stopping and
      // restarting compete with speaking as well. In all, 1600 requests run.
      for (int i = 0; i < 200; ++i) output.speak("x", -1, -1, i % 50 == 0);
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(state.reentered.load());
}

TEST(EspeakTest, MandarinVoiceSynthesisesAChineseText) {
  EspeakMemoryEngine engine;
  if (!engine.initialize()) GTEST_SKIP() << "espeak-ng or its Mandarin voice is not installed";
  EXPECT_TRUE(engine.setVolume(100));
  EXPECT_TRUE(engine.speak(testfiles::u8s(u8"分配了10001"), false));
  // The samples and their rate are read after terminate, so the engine has to keep them beyond its
  // own shutdown.
  engine.terminate();
  EXPECT_GT(engine.sampleRate(), 0);
  EXPECT_GT(engine.samples().size(),
            static_cast<std::size_t>(engine.sampleRate() / 2));  // over half a second
}

}  // namespace
