#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "utility/config/SettingKey.h"

namespace tavok {

// Wave playback on one player thread: the caller never waits, a new sound
// cuts off the one still playing, and a missing file or a missing sound
// device is a logged failure.

struct SoundClip {
  std::vector<int16_t> samples;  // interleaved
  int rate = 0;
  int channels = 0;
};

// Reads a sound file (system path) with libsndfile.
bool loadSoundFile(const std::string& systemPath, SoundClip& clip, std::string& error);

// Where the samples go. play() returns early, output stopped, when cancel
// becomes true.
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  virtual bool play(const SoundClip& clip, const std::atomic<bool>& cancel, std::string& error) = 0;
};

// ALSA output on the given PCM device ("default", "null", ...).
std::unique_ptr<SoundSink> makeAlsaSoundSink(const std::string& device = "default");

class SoundPlayer {
 public:
  explicit SoundPlayer(std::unique_ptr<SoundSink> sink);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Queues the file (a GBK path, resolved against the current folder now)
  // and returns at once.
  void play(const std::string& path);
  // Cuts off the current sound, drops a queued one and joins the thread; a
  // later play() starts it again.
  void stop();

 private:
  void run();
  void playOne(const std::string& systemPath, const std::string& name);

  std::unique_ptr<SoundSink> sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;      // system path
  std::string pendingName_;  // as the caller gave it, for the log
  bool hasPending_ = false;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

// A player made at the first play with a sink of makeSink, and ended by
// stop() until the next play. Any thread.
class SoundOutput {
 public:
  using SinkMaker = std::function<std::unique_ptr<SoundSink>()>;
  // The production output plays on ALSA "default".
  explicit SoundOutput(SinkMaker makeSink = [] { return makeAlsaSoundSink(); });
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  void play(const std::string& path);
  // Ends the player's thread.
  void stop();

 private:
  const SinkMaker makeSink_;
  std::mutex m_;
  std::unique_ptr<SoundPlayer> player_;  // Guarded by m_.
};

// [data] enable-sound of the module folder's config.ini, read by the
// player's owner (readSoundSettings) and handed in with each sound.
struct SoundFileSettings {
  int enableSound = 1;
};
std::span<const SettingKey<SoundFileSettings>> soundSettingKeys();
SoundFileSettings readSoundSettings();

// Plays a wave file on output unless settings.enableSound is 0. Always 0.
int playSound(const std::string& path, const SoundFileSettings& settings, SoundOutput& output);
// The same on the process's output, which the service plays on.
int playSound(const std::string& path, const SoundFileSettings& settings);
// Ends the process output's thread (service stop; again at unload).
void stopSoundPlayer();

}  // namespace tavok
