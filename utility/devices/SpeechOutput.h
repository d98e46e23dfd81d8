#pragma once
#include <atomic>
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

// Writes "本机没有支持TTS的支持包！" at the first report only. The process has
// one, which every speech output of the service reports to, so the line is
// logged once per process; a test makes its own. Any thread.
class SpeechFailureLog {
 public:
  void report();

 private:
  std::atomic<bool> logged_{false};
};
SpeechFailureLog& processSpeechFailureLog();

// Flags: bit 0 returns at once (speaks in the background), bit 1 stops what
// is still being spoken first; other bits are ignored.
class SpeechOutput {
 public:
  SpeechOutput(std::unique_ptr<SpeechEngine> engine, SpeechSettings settings,
               SpeechFailureLog& failures = processSpeechFailureLog());
  ~SpeechOutput();
  SpeechOutput(const SpeechOutput&) = delete;
  SpeechOutput& operator=(const SpeechOutput&) = delete;

  // text is GBK. A failed engine start is silent and tried again next time;
  // a failing call after it is reported to the failure log.
  void speak(const std::string& text, int volume, int flags, bool release);
  void release();

 private:
  std::mutex mutex_;
  std::unique_ptr<SpeechEngine> engine_;
  SpeechSettings settings_;
  SpeechFailureLog& failures_;
  bool ready_ = false;
};

// The process-wide speech output; settings from the module config.ini, read
// on first use.
void speakText(const std::string& text, int volume, int flags, bool release);
// Stops the engine (and its thread) before the library is unloaded.
void shutdownSpeech();

}  // namespace tavok
