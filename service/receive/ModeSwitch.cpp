#include "service/receive/ModeSwitch.h"

#include <ace/SOCK_Dgram.h>

#include "utility/config/ReadOnceSettings.h"
#include "utility/wire/LegacyCommandPacket.h"

namespace tavok {

namespace {

constexpr int kDay = 86400;
constexpr int kUtc8Offset = 28800;
constexpr u_short kControllerAdminPort = 65534;

constexpr SettingAt kOnce{SettingMoment::Once, SettingFile::Module};
constexpr SettingKey<ModeSwitchSettings> kRows[] = {
    intKey(kOnce, "common", "mode-switch-begin1", 0, &ModeSwitchSettings::begin1),
    intKey(kOnce, "common", "mode-switch-end1", kDay, &ModeSwitchSettings::end1),
    intKey(kOnce, "common", "mode-switch-begin2", 0, &ModeSwitchSettings::begin2),
    intKey(kOnce, "common", "mode-switch-end2", kDay, &ModeSwitchSettings::end2),
    intKey(kOnce, "common", "mode-switch1", -1, &ModeSwitchSettings::mode1),
    intKey(kOnce, "common", "mode-switch2", -1, &ModeSwitchSettings::mode2),
    intKey(kOnce, "common", "mode-switch3", -1, &ModeSwitchSettings::mode3),
};

ModeSwitchSettings loadModeSwitchSettings() {
  ModeSwitchSettings s;
  readSettings(modeSwitchSettingKeys(), s);
  return s;
}

ReadOnceSettings<ModeSwitchSettings>& modeSwitchSettings() {
  static ReadOnceSettings<ModeSwitchSettings> settings(loadModeSwitchSettings);
  return settings;
}

}  // namespace

std::span<const SettingKey<ModeSwitchSettings>> modeSwitchSettingKeys() { return kRows; }

// Both ends of a window are inclusive, and window 1 wins an overlap unless its mode is -1. With
// windows 0..30000 (mode 2) and 20000..40000 (mode 5), second 25000 gives 2, 35000 gives 5 and
// 50000 gives mode3.
int chooseMode(const ModeSwitchSettings& s, int seconds) {
  const bool inWindow1 = s.begin1 <= seconds && seconds <= s.end1;
  const bool inWindow2 = s.begin2 <= seconds && seconds <= s.end2;
  if (inWindow1 && s.mode1 != -1) return s.mode1;
  if (inWindow2 && s.mode2 != -1) return s.mode2;
  if (inWindow1 || inWindow2) return -1;
  return s.mode3;
}

// 57600 (16:00 UTC) plus 28800 is 86400, which wraps to 0, midnight at UTC+8.
int secondsOfDayUtc8(std::time_t utc) {
  return static_cast<int>((static_cast<long long>(utc) + kUtc8Offset) % kDay);
}

void sendModeSwitch(const ACE_INET_Addr& peer) {
  const int mode = chooseMode(modeSwitchSettings().get(), secondsOfDayUtc8(std::time(nullptr)));
  if (mode == -1) return;
  LegacyCommandPacket packet = LegacyCommandPacket::modeSwitch(static_cast<uint8_t>(mode));
  ACE_INET_Addr to(kControllerAdminPort, peer.get_ip_address());
  // Port 0 lets the system pick a free local port.
  ACE_INET_Addr any(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY));
  ACE_SOCK_Dgram socket;
  if (socket.open(any, PF_INET) != 0) return;
  socket.send(packet.bytes(), packet.size(), to, MSG_NOSIGNAL);
  socket.close();
}

}  // namespace tavok
