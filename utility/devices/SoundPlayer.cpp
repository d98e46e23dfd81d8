#include "utility/devices/SoundPlayer.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include "platform/Paths.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

constexpr unsigned kLatencyMicros = 200000;

class AlsaSoundSink : public SoundSink {
 public:
  explicit AlsaSoundSink(std::string device) : device_(std::move(device)) {}

  bool play(const SoundClip& clip, const std::atomic<bool>& cancel, std::string& error) override {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
      error = "cannot open sound device " + device_ + ": " + snd_strerror(rc);
      return false;
    }
    // The argument 1 lets ALSA resample in software, so a clip whose rate the device lacks can
    // still play.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                            static_cast<unsigned>(clip.channels), static_cast<unsigned>(clip.rate),
                            1, kLatencyMicros);
    if (rc < 0) {
      error = std::string("cannot set sound parameters: ") + snd_strerror(rc);
      snd_pcm_close(pcm);
      return false;
    }
    bool ok = writeAll(pcm, clip, cancel, error);
    // A cancelled clip throws away what ALSA has buffered, so the next sound need not wait for it.
    // A finished clip is drained first, because closing at once would cut off its buffered tail.
    // Cancelling is no failure: writeAll returns true for it and nothing is logged.
    if (cancel.load())
      snd_pcm_drop(pcm);
    else if (ok)
      snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return ok;
  }

 private:
  static bool writeAll(snd_pcm_t* pcm, const SoundClip& clip, const std::atomic<bool>& cancel,
                       std::string& error) {
    // A twentieth of a second per write, 2205 frames at 44100 Hz, so cancel is looked at often.
    // Rates below 20 would give 0 and the loop would never advance, hence the minimum of 1.
    const snd_pcm_uframes_t chunk =
        static_cast<snd_pcm_uframes_t>(clip.rate / 20 > 0 ? clip.rate / 20 : 1);
    const std::size_t frames = clip.samples.size() / static_cast<std::size_t>(clip.channels);
    std::size_t done = 0;
    while (done < frames && !cancel.load()) {
      snd_pcm_uframes_t count = frames - done < chunk ? frames - done : chunk;
      // Counts are in frames but the samples are interleaved: frame 2205 of a stereo clip starts
      // at sample 4410.
      snd_pcm_sframes_t written =
          snd_pcm_writei(pcm, clip.samples.data() + done * clip.channels, count);
      // After an underrun or a suspend, recovery returns 0, so done does not move and the same
      // chunk is written again. Only an error it cannot clear stays negative.
      if (written < 0) written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
      if (written < 0) {
        error = std::string("sound output failed: ") + snd_strerror(static_cast<int>(written));
        return false;
      }
      done += static_cast<std::size_t>(written);
    }
    return true;
  }

  std::string device_;
};

}  // namespace

bool loadSoundFile(const std::string& systemPath, SoundClip& clip, std::string& error) {
  // sf_open expects the format field to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(systemPath.c_str(), SFM_READ, &info);
  if (!file) {
    error = sf_strerror(nullptr);
    return false;
  }
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(file);
    error = "no sound data";
    return false;
  }
  clip.rate = info.samplerate;
  clip.channels = info.channels;
  clip.samples.resize(static_cast<std::size_t>(info.frames) *
                      static_cast<std::size_t>(info.channels));
  sf_count_t frames = sf_readf_short(file, clip.samples.data(), info.frames);
  // Trims the clip to the frames really read: a stereo header promising 1000 frames with 900
  // present goes from 2000 samples to 1800.
  clip.samples.resize(static_cast<std::size_t>(frames < 0 ? 0 : frames) *
                      static_cast<std::size_t>(info.channels));
  sf_close(file);
  return true;
}

std::unique_ptr<SoundSink> makeAlsaSoundSink(const std::string& device) {
  return std::make_unique<AlsaSoundSink>(device);
}

SoundPlayer::SoundPlayer(std::unique_ptr<SoundSink> sink) : sink_(std::move(sink)) {}

SoundPlayer::~SoundPlayer() { stop(); }

void SoundPlayer::play(const std::string& path) {
  std::string systemPath = platform::systemPath(path);
  std::lock_guard<std::mutex> lock(mutex_);
  // There is one slot and no queue: a request the thread has not yet taken is replaced by the
  // newer one.
  pending_ = systemPath;
  pendingName_ = path;
  hasPending_ = true;
  cancel_.store(true);  // cuts off a sound still playing
  // thread_ is empty before the first request and after stop(), so this also restarts playback
  // after a stop.
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void SoundPlayer::stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    hasPending_ = false;
    cancel_.store(true);
    wake_.notify_one();
    // The thread is moved out under the lock but joined outside it, because run() needs mutex_ to
    // see stopping_ and joining with it held would deadlock. A second stop() finds no thread and
    // just returns.
    ending = std::move(thread_);
  }
  if (ending.joinable()) ending.join();
}

void SoundPlayer::run() {
  for (;;) {
    std::string path;
    std::string name;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return hasPending_ || stopping_; });
      if (stopping_) return;
      path = pending_;
      name = pendingName_;
      hasPending_ = false;
      // Cleared under the same lock that empties the slot, so a play() or stop() arriving later,
      // even while the file is still being decoded, raises it again and the sink sees it.
      cancel_.store(false);
    }
    playOne(path, name);
  }
}

void SoundPlayer::playOne(const std::string& systemPath, const std::string& name) {
  SoundClip clip;
  std::string error;
  if (!loadSoundFile(systemPath, clip, error)) {
    writeLogLine("错误：播放声音失败，文件=%s，原因=%s\n", name.c_str(), error.c_str());
    return;
  }
  if (!sink_->play(clip, cancel_, error))
    writeLogLine("错误：播放声音失败，文件=%s，原因=%s\n", name.c_str(), error.c_str());
}

SoundOutput::SoundOutput(SinkMaker makeSink) : makeSink_(std::move(makeSink)) {}

SoundOutput::~SoundOutput() { stop(); }

void SoundOutput::play(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_);
  if (!player_) player_ = std::make_unique<SoundPlayer>(makeSink_());
  player_->play(path);
}

void SoundOutput::stop() {
  std::unique_ptr<SoundPlayer> player;
  {
    std::lock_guard<std::mutex> lock(m_);
    player = std::move(player_);
  }
  if (player) player->stop();
}

namespace {

// Made when the library is loaded, so it outlives everything a run makes
// (the stop at process end still plays it out); its destructor joins the
// player's thread before the library's code goes away.
SoundOutput gProcessOutput;

}  // namespace

int playSound(const std::string& path, const SoundFileSettings& settings, SoundOutput& output) {
  if (settings.enableSound == 0) return 0;
  try {
    output.play(path);
  } catch (...) {
  }
  return 0;
}

int playSound(const std::string& path, const SoundFileSettings& settings) {
  return playSound(path, settings, gProcessOutput);
}

void stopSoundPlayer() { gProcessOutput.stop(); }

namespace {
constexpr SettingKey<SoundFileSettings> kSoundRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Module}, "data", "enable-sound", 1,
           &SoundFileSettings::enableSound),
};
}  // namespace

std::span<const SettingKey<SoundFileSettings>> soundSettingKeys() { return kSoundRows; }

SoundFileSettings readSoundSettings() {
  SoundFileSettings settings;
  readSettings(soundSettingKeys(), settings);
  return settings;
}

}  // namespace tavok
