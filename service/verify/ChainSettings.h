#pragma once
#include <set>
#include <span>
#include <string>

#include "service/verify/ChainDecisions.h"
#include "utility/config/SettingKey.h"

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

// What chainSettings reads, once, as the files hold it; the card set and
// the windows are made from it.
struct ChainFileSettings {
  int idProcMode = 15;
  int icProcMode = 15;
  int idEffect1 = 0;
  int idExpire1 = 86400;
  int idEffect2 = 0;
  int idExpire2 = 86400;
  std::string securityCards;  // cards separated by ";"
  int checkAddiWhenDevOpened = 0;
  int enableCountIn = 1;
  int enableServiceSound = 1;
};
std::span<const SettingKey<ChainFileSettings>> chainSettingKeys();

// Read on first use (safe when two workers reach it together); the run
// context hands it to the chains.
const ChainSettings& chainSettings();

}  // namespace tavok
