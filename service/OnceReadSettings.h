#pragma once
#include "utility/db/db.h"
#include "utility/devices/CCardReader_SDT.h"
#include "utility/devices/SoundPlayer.h"

namespace tavok {

// What the service's sounds, record uploads and local reader read once per
// process: at the first start, once the module folder and the current
// folder are fixed, and kept over later starts. Const once read; Any thread.
struct OnceReadSettings {
  SoundFileSettings sound;
  PhotoFileSettings photo;
  bool resetSam = false;  // [common] reset
};

inline OnceReadSettings readOnceReadSettings() {
  return {readSoundSettings(), readPhotoFileSettings(), readIdReaderResetSetting()};
}

}  // namespace tavok
