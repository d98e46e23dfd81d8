#pragma once
#include <string>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

// What a verification chain builds up for one record: the result items
// written into the record, whether the person passes, and the sound of the
// outcome. Shared by the card-swipe chain and the local reader's reduced
// chain.
struct ChainOutcome {
  explicit ChainOutcome(MsgRecord& outcomeOf) : record(outcomeOf) {}

  MsgRecord& record;
  bool passed = true;
  bool wroteItem = false;
  std::string sound;

  void item(const std::string& text) {
    record.result += text;
    record.result += ";";
    wroteItem = true;
  }
  void refuse(const std::string& wave, const char* text) {
    sound = wave;
    passed = false;
    item(text);
  }
};

}  // namespace tavok
