#include "utility/devices/SpeechOutput.h"

#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <cstring>

#include "platform/TextCodec.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

constexpr int kBufferMs = 200;
// Tried in this order; the first name espeak-ng accepts is used.
constexpr const char* kVoices[] = {"cmn", "zh"};

// espeak-ng is one engine per process: one lock around every call.
std::mutex gEspeakMutex;
EspeakMemoryEngine* gMemoryTarget = nullptr;  // guarded by gEspeakMutex

// Returns with the engine running and a voice set, or with it not running. rate may be null and is
// written only on success.
bool startEspeak(espeak_AUDIO_OUTPUT output, int* rate) {
  int sampleRate = espeak_Initialize(output, kBufferMs, nullptr, 0);
  if (sampleRate <= 0) return false;
  for (const char* voice : kVoices) {
    if (espeak_SetVoiceByName(voice) == EE_OK) {
      if (rate) *rate = sampleRate;
      return true;
    }
  }
  // Without a voice the engine is shut down again, so the next attempt starts from the beginning.
  espeak_Terminate();
  return false;
}

bool speakWithEspeak(const std::string& utf8, bool async) {
  // The size is in bytes and includes the terminating zero, so an empty text is passed with size
  // 1.
  espeak_ERROR rc = espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, nullptr);
  if (rc != EE_OK) return false;
  // Blocks until the speech has ended. The caller holds gEspeakMutex meanwhile, so other engine
  // calls wait for that long.
  if (!async) return espeak_Synchronize() == EE_OK;
  return true;
}

int collectSamples(short* wave, int count, espeak_EVENT*) {
  // espeak-ng passes a null wave to mark the end of synthesis. Returning 0 tells it to carry on.
  if (wave && count > 0 && gMemoryTarget) gMemoryTarget->appendSamples(wave, count);
  return 0;
}

class EspeakPlaybackEngine : public SpeechEngine {
 public:
  bool initialize() override {
    std::lock_guard<std::mutex> lock(gEspeakMutex);
    return startEspeak(AUDIO_OUTPUT_PLAYBACK, nullptr);
  }
  bool setVolume(int volume) override {
    std::lock_guard<std::mutex> lock(gEspeakMutex);
    return espeak_SetParameter(espeakVOLUME, volume, 0) == EE_OK;
  }
  bool cancel() override {
    std::lock_guard<std::mutex> lock(gEspeakMutex);
    return espeak_Cancel() == EE_OK;
  }
  bool speak(const std::string& utf8, bool async) override {
    std::lock_guard<std::mutex> lock(gEspeakMutex);
    return speakWithEspeak(utf8, async);
  }
  void terminate() override {
    std::lock_guard<std::mutex> lock(gEspeakMutex);
    espeak_Terminate();
  }
};

struct ProcessSpeech {
  std::mutex mutex;
  std::unique_ptr<SpeechOutput> output;
  ~ProcessSpeech() { output.reset(); }
};

ProcessSpeech& processSpeech() {
  static ProcessSpeech speech;
  return speech;
}

constexpr SettingAt kOnce{SettingMoment::Once, SettingFile::Module};
constexpr SettingKey<SpeechSettings> kRows[] = {
    intKey(kOnce, "tts", "enabled", 1, &SpeechSettings::enabled),
    intKey(kOnce, "tts", "voice-volume", 100, &SpeechSettings::voiceVolume),
    intKey(kOnce, "tts", "sync-param", 1, &SpeechSettings::syncParam),
};

SpeechSettings readSpeechSettings() {
  SpeechSettings settings;
  readSettings(speechSettingKeys(), settings);
  return settings;
}

}  // namespace

std::span<const SettingKey<SpeechSettings>> speechSettingKeys() { return kRows; }

std::unique_ptr<SpeechEngine> makeEspeakPlaybackEngine() {
  return std::make_unique<EspeakPlaybackEngine>();
}

bool EspeakMemoryEngine::initialize() {
  std::lock_guard<std::mutex> lock(gEspeakMutex);
  if (!startEspeak(AUDIO_OUTPUT_SYNCHRONOUS, &sampleRate_)) return false;
  // In synchronous mode the samples go to this callback and not to a device, so it must be set
  // before the first speak.
  espeak_SetSynthCallback(collectSamples);
  return true;
}

bool EspeakMemoryEngine::setVolume(int volume) {
  std::lock_guard<std::mutex> lock(gEspeakMutex);
  return espeak_SetParameter(espeakVOLUME, volume, 0) == EE_OK;
}

bool EspeakMemoryEngine::cancel() {
  std::lock_guard<std::mutex> lock(gEspeakMutex);
  return espeak_Cancel() == EE_OK;
}

bool EspeakMemoryEngine::speak(const std::string& utf8, bool async) {
  std::lock_guard<std::mutex> lock(gEspeakMutex);
  // The callback finds its engine through this pointer. Synchronous output delivers the samples
  // before the synthesis call returns, so clearing it afterwards loses none, and the lock keeps a
  // second engine from redirecting it.
  gMemoryTarget = this;
  bool ok = speakWithEspeak(utf8, async);
  gMemoryTarget = nullptr;
  return ok;
}

void EspeakMemoryEngine::terminate() {
  std::lock_guard<std::mutex> lock(gEspeakMutex);
  espeak_Terminate();
}

void SpeechFailureLog::report() {
  if (!logged_.exchange(true)) writeLogLine("本机没有支持TTS的支持包！\n");
}

SpeechFailureLog& processSpeechFailureLog() {
  static SpeechFailureLog log;
  return log;
}

SpeechOutput::SpeechOutput(std::unique_ptr<SpeechEngine> engine, SpeechSettings settings,
                           SpeechFailureLog& failures)
    : engine_(std::move(engine)), settings_(settings), failures_(failures) {}

SpeechOutput::~SpeechOutput() { release(); }

void SpeechOutput::speak(const std::string& text, int volume, int flags, bool release) {
  if (settings_.enabled == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_) {
    if (!engine_->initialize()) return;
    ready_ = true;
  }
  int useFlags = flags == -1 ? settings_.syncParam : flags;
  bool ok = engine_->setVolume(volume == -1 ? settings_.voiceVolume : volume);
  if (ok && (useFlags & 2)) ok = engine_->cancel();
  if (ok) ok = engine_->speak(platform::gbkToUtf8(text), (useFlags & 1) != 0);
  if (!ok) {
    failures_.report();
    return;
  }
  if (release) {
    engine_->terminate();
    ready_ = false;
  }
}

void SpeechOutput::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // terminate() runs only for an engine that was started, so release() may be repeated and the
  // destructor may follow it.
  if (!ready_) return;
  engine_->terminate();
  ready_ = false;
}

void speakText(const std::string& text, int volume, int flags, bool release) {
  try {
    ProcessSpeech& speech = processSpeech();
    std::lock_guard<std::mutex> lock(speech.mutex);  // the engine is one per process anyway
    if (!speech.output)
      speech.output =
          std::make_unique<SpeechOutput>(makeEspeakPlaybackEngine(), readSpeechSettings());
    speech.output->speak(text, volume, flags, release);
  } catch (...) {
    processSpeechFailureLog().report();
  }
}

void shutdownSpeech() {
  ProcessSpeech& speech = processSpeech();
  std::lock_guard<std::mutex> lock(speech.mutex);
  // The destructor releases the engine. The lock makes this wait for a speakText in progress; a
  // later speakText builds a new object.
  speech.output.reset();
}

}  // namespace tavok
