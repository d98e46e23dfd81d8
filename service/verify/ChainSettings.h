#pragma once
#include <set>
#include <string>

#include "service/verify/ChainDecisions.h"

namespace tavok {

// What the card-swipe chain reads of the configuration once per process,
// besides the service object's settings.
struct ChainSettings {
  int idProcMode = 15;                  // module folder [common] id-proc-mode
  int icProcMode = 15;                  // module folder [common] ic-proc-mode
  std::set<std::string> securityCards;  // host folder [common] security-cards
  int checkAddiWhenDevOpened = 0;       // host folder
  int enableCountIn = 1;                // host folder
  int enableServiceSound = 1;           // current folder [data]
  TimeWindows windows;                  // module folder id-effect1 ...
};

// Read on first use (safe when two workers reach it together); the run
// context hands it to the chains.
const ChainSettings& chainSettings();

}  // namespace tavok
