#pragma once
#include <ace/INET_Addr.h>

#include <ctime>
#include <span>

#include "utility/config/SettingKey.h"

namespace tavok {

// The mode-switch datagram a TCP controller is sent after each of its
// messages, chosen by two daily windows (seconds of the day at UTC+8).
struct ModeSwitchSettings {
  int begin1 = 0;
  int end1 = 86400;
  int begin2 = 0;
  int end2 = 86400;
  int mode1 = -1;  // sent inside window 1; -1 none
  int mode2 = -1;  // sent inside window 2
  int mode3 = -1;  // sent outside both windows
};

// Its rows, read once per process from the module folder's config.ini.
std::span<const SettingKey<ModeSwitchSettings>> modeSwitchSettingKeys();

// The mode for that second of the day, or -1 when nothing is sent.
int chooseMode(const ModeSwitchSettings& settings, int secondsOfDay);
// (UTC seconds + 8 hours) modulo one day.
int secondsOfDayUtc8(std::time_t utc);

// Chooses the mode for now (settings read once from the module folder's
// config.ini) and sends it to the peer's address at the controllers'
// administration port 65534 from a throwaway UDP socket.
void sendModeSwitch(const ACE_INET_Addr& peer);

}  // namespace tavok
