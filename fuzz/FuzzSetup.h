#pragma once
#include "utility/log/RunLog.h"
#include "utility/parsing/IdCardParser.h"
#include "utility/parsing/IdPhotoDecoder.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

// Settings that keep a fuzz run from writing files: no photo decoder, no
// bad-frame dumps, no debug text. Log lines go to standard output only.
inline void fuzzSettings(bool specialId, bool multiBlock) {
  static bool once = [] {
    closeLogFile();
    setIdParserSettingsForTests({1, 0, 0});
    PhotoDecoderSettings photo;
    photo.parseImage = 2;
    setPhotoDecoderSettingsForTests(photo);
    return true;
  }();
  (void)once;
  setRecordSettingsForTests({0, specialId ? 1 : 0, multiBlock ? 1 : 0});
}
