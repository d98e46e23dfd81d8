#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "utility/config/SettingKey.h"

namespace tavok {

// Text-to-speech through espeak-ng with the Mandarin voice.

// The speech engine behind speakText. Not thread-safe: SpeechOutput
// serialises every call.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual bool initialize() = 0;  // engine and voice; false when unavailable
  virtual bool setVolume(int volume) = 0;
  virtual bool cancel() = 0;
  // UTF-8 text, possibly empty; waits for the end unless async.
  virtual bool speak(const std::string& utf8, bool async) = 0;
  virtual void terminate() = 0;
};

// espeak-ng speaking to the sound device.
std::unique_ptr<SpeechEngine> makeEspeakPlaybackEngine();

// espeak-ng synthesising into memory (samples at sampleRate()).
class EspeakMemoryEngine : public SpeechEngine {
 public:
  bool initialize() override;
  bool setVolume(int volume) override;
  bool cancel() override;
  bool speak(const std::string& utf8, bool async) override;
  void terminate() override;
  const std::vector<int16_t>& samples() const { return samples_; }
  int sampleRate() const { return sampleRate_; }
  void appendSamples(const int16_t* data, int count) {
    samples_.insert(samples_.end(), data, data + count);
  }

 private:
  std::vector<int16_t> samples_;
  int sampleRate_ = 0;
};

struct SpeechSettings {
  int enabled = 1;        // [tts] enabled
  int voiceVolume = 100;  // [tts] voice-volume, used for volume -1
  int syncParam = 1;      // [tts] sync-param, used for flags -1
};
// The rows, read from the module folder's config.ini when the process's
// speech output is made (once).
std::span<const SettingKey<SpeechSettings>> speechSettingKeys();

// Flags: bit 0 returns at once (speaks in the background), bit 1 stops what
// is still being spoken first; other bits are ignored.
class SpeechOutput {
 public:
  SpeechOutput(std::unique_ptr<SpeechEngine> engine, SpeechSettings settings);
  ~SpeechOutput();
  SpeechOutput(const SpeechOutput&) = delete;
  SpeechOutput& operator=(const SpeechOutput&) = delete;

  // text is GBK. A failed engine start is silent and tried again next time;
  // a failing call after it logs "本机没有支持TTS的支持包！" once per process.
  void speak(const std::string& text, int volume, int flags, bool release);
  void release();

 private:
  std::mutex mutex_;
  std::unique_ptr<SpeechEngine> engine_;
  SpeechSettings settings_;
  bool ready_ = false;
};

// The process-wide speech output; settings from the module config.ini, read
// on first use.
void speakText(const std::string& text, int volume, int flags, bool release);
// Stops the engine (and its thread) before the library is unloaded.
void shutdownSpeech();

// Test hooks, not exported.
void resetSpeechFailureLogForTests();

}  // namespace tavok
