#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/Paths.h"
#include "support/TestFiles.h"
#include "utility/config/Config.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/log/RunLog.h"

using namespace tavok;

namespace {

using namespace std::chrono_literals;
using testfiles::TempFolder;

// Records what it is asked to play; "hold" makes it play until cancelled.
class RecordingSink : public SoundSink {
 public:
  // Held by shared_ptr because the player owns the sink, while the test must reach the events and
  // the flag from outside and after the player has stopped.
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool hold = false;
  };
  explicit RecordingSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool play(const SoundClip& clip, const std::atomic<bool>& cancel, std::string&) override {
    // Read the hold flag before telling the test the sound started, so the
    // test's clearing of it never races this read.
    bool hold;
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      hold = log_->hold;
    }
    // The sample count identifies the file: 800 for ok.wav, 8000 for long.wav.
    record("start " + std::to_string(clip.samples.size()));
    if (hold) {
      // The limit keeps a player that never cancels from hanging the test. It then shows up as a
      // timeout event, which no expected list contains.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!cancel.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      record(cancel.load() ? "cancelled" : "timeout");
    }
    return true;
  }

 private:
  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->events.push_back(event);
    log_->changed.notify_all();
  }
  std::shared_ptr<Log> log_;
};

// Returns true once at least count events exist, including those recorded before the call, and
// false after ten seconds. The predicate is evaluated with the mutex held.
bool waitForEvents(RecordingSink::Log& log, std::size_t count) {
  std::unique_lock<std::mutex> lock(log.mutex);
  return log.changed.wait_for(lock, 10s, [&] { return log.events.size() >= count; });
}

void writeWave(const std::string& path, int frames) {
  // For writing, libsndfile needs rate, channels and format set beforehand. At 8000 Hz, 800 frames
  // last a tenth of a second and 8000 a full one.
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<short> samples(frames);
  // A sawtooth that rises from -8000 to 7600 in steps of 400 and repeats every 40 frames, well
  // inside the range of a short.
  for (int i = 0; i < frames; ++i) samples[i] = static_cast<short>((i % 40) * 400 - 8000);
  sf_writef_short(file, samples.data(), frames);
  sf_close(file);
}

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeWave(dir_.file("ok.wav"), 800);
    writeWave(dir_.file("long.wav"), 8000);
    // The log file is opened and closed with logMutex held, because the player's thread may write
    // to the same log.
    std::lock_guard<std::mutex> lock(logMutex());
    ASSERT_EQ(openLogFile(dir_.file("run.txt")), 0);
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(logMutex());
    closeLogFile();
  }
  std::string runLog() const { return testfiles::readAll(dir_.file("run.txt")); }
  // Polls the file for up to about five seconds (500 times 10 ms), since the line is written some
  // time after play has returned.
  bool waitForLog(const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (runLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  TempFolder dir_;
  std::shared_ptr<RecordingSink::Log> log_ = std::make_shared<RecordingSink::Log>();
};

TEST_F(SoundPlayerTest, ANewSoundCutsOffTheOnePlayingWithoutBlockingTheCaller) {
  SoundPlayer player(std::make_unique<RecordingSink>(log_));
  log_->hold = true;
  player.play(dir_.file("long.wav"));  // returns while the sink holds it
  // Waits until the first sound has really started. Otherwise the second call could replace it
  // before it produced any event.
  ASSERT_TRUE(waitForEvents(*log_, 1));
  {
    std::lock_guard<std::mutex> lock(log_->mutex);
    // The sink has already read the flag for long.wav and goes on waiting for its cancel, while
    // ok.wav will see false and return at once.
    log_->hold = false;
  }
  player.play(dir_.file("ok.wav"));
  ASSERT_TRUE(waitForEvents(*log_, 3));
  player.stop();
  std::vector<std::string> expected = {"start 8000", "cancelled", "start 800"};
  EXPECT_EQ(log_->events, expected);
}

TEST_F(SoundPlayerTest, AMissingFileIsLoggedAndNotPlayed) {
  SoundPlayer player(std::make_unique<RecordingSink>(log_));
  player.play(dir_.file("none.wav"));
  EXPECT_TRUE(waitForLog("错误：播放声音失败，文件=" + dir_.file("none.wav")));
  // A valid file after the missing one shows that the player still works, and the single event at
  // the end that the missing file never reached the sink.
  player.play(dir_.file("ok.wav"));
  ASSERT_TRUE(waitForEvents(*log_, 1));
  player.stop();
  EXPECT_EQ(log_->events, std::vector<std::string>{"start 800"});
}

TEST_F(SoundPlayerTest, RelativePathsResolveAgainstTheCurrentFolderAtCallTime) {
  std::string before = platform::currentFolder();
  ASSERT_TRUE(platform::setCurrentFolder(dir_.path()));
  SoundPlayer player(std::make_unique<RecordingSink>(log_));
  player.play(".\\ok.wav");
  // Changed straight after play: a path resolved later, on the player's thread, would be looked
  // for in /tmp and no event would come.
  platform::setCurrentFolder("/tmp");
  ASSERT_TRUE(waitForEvents(*log_, 1));
  platform::setCurrentFolder(before);
  player.stop();
  EXPECT_EQ(log_->events, std::vector<std::string>{"start 800"});
}

TEST_F(SoundPlayerTest, AlsaWithoutADeviceFailsPromptlyAndIsLogged) {
  SoundPlayer player(makeAlsaSoundSink("tavok_no_such_device"));
  auto start = std::chrono::steady_clock::now();
  player.play(dir_.file("ok.wav"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(waitForLog("cannot open sound device tavok_no_such_device"));
  player.stop();
}

TEST_F(SoundPlayerTest, AlsaNullDevicePlaysTheFile) {
  SoundClip clip;
  std::string error;
  ASSERT_TRUE(loadSoundFile(dir_.file("ok.wav"), clip, error));
  std::atomic<bool> cancel{false};
  // The sink is called directly on this thread, without a player. A machine without ALSA's null
  // device skips the test instead of failing it.
  if (!makeAlsaSoundSink("null")->play(clip, cancel, error)) GTEST_SKIP() << error;
}

// The settings as an owner reads them from the module folder's config.ini,
// then handed in with each sound.
TEST_F(SoundPlayerTest, EnableSoundZeroPlaysNothing) {
  std::string before = moduleDir();
  testfiles::writeAll(dir_.file("config.ini"), "[data]\nenable-sound=0\n");
  setModuleDir(dir_.path());
  const SoundFileSettings off = readSoundSettings();
  testfiles::writeAll(dir_.file("config.ini"), "[data]\nenable-sound=1\n");
  const SoundFileSettings on = readSoundSettings();
  setModuleDir(before);

  SoundOutput output([this] { return std::make_unique<RecordingSink>(log_); });
  EXPECT_EQ(playSound(dir_.file("ok.wav"), off, output), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(log_->events.empty());

  EXPECT_EQ(playSound(dir_.file("ok.wav"), on, output), 0);
  EXPECT_TRUE(waitForEvents(*log_, 1));
  output.stop();
}

}  // namespace
