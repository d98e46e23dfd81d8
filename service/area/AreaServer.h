#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "service/AreaRequests.h"
#include "service/area/AreaCardFiles.h"
#include "service/area/AreaVerification.h"
#include "service/area/AreaWriteBack.h"
#include "service/area/DeviceRom.h"
#include "service/services.h"
#include "utility/config/SettingKey.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

// The area server (区域服务器): controllers ask it whether a card may pass
// (anti-passback and remaining passes), and it looks to them like one more
// controller: it answers the device search with its configuration block,
// stores a configuration sent to it, tells its time and takes the rights
// commands add, delete and clear. The protocol has no authentication: the
// port belongs on the controller network.
//
// Every request is a controller command frame: code at 28, data from 32.
// Each is read only within its datagram; one shorter than its command
// needs is logged and dropped, with no answer and no file change.
class AreaServer final : public AreaRequests {
 public:
  // What the server reads from outside, replaceable in tests.
  struct Environment {
    // The host's IPv4 addresses other than 127.0.0.1.
    std::function<std::vector<std::string>()> localAddresses;
    // Local time now as seven BCD bytes (yy mm dd hh mi ss weekday).
    std::function<void(uint8_t* out7)> clock;
    // [common] right-mode of the host program's config.ini, at every search.
    std::function<int32_t()> rightMode;
    // Where the verification answers take their sequence numbers from.
    CommandSequence* sequence = &processCommandSequence();
  };
  static Environment systemEnvironment();

  // The card tables are loaded from their files now and written back by a
  // thread of the server's own at most once every writeBackPace, and when
  // the server stops; a pace of 0 or less writes them back after every
  // datagram that changed them, before its answer.
  explicit AreaServer(
      PassCounting counting, Environment environment = systemEnvironment(),
      std::chrono::milliseconds writeBackPace = std::chrono::milliseconds(kAreaWriteBackMs));

  // The answer to one datagram of n bytes; empty when none is sent. Not
  // thread-safe: the endpoint serialises the datagrams.
  std::vector<uint8_t> handle(const uint8_t* datagram, std::size_t n) override;
  // Writes the card tables back a last time and ends the write-back thread
  // (also done when the server is destroyed). Any thread.
  void stopWriteBack() override;

 private:
  using Handler = std::vector<uint8_t> (AreaServer::*)(const uint8_t* datagram);
  struct Command {
    uint8_t code;
    std::size_t minLength;  // bytes the command reads, sum excluded
    const char* logLine;
    Handler handler;
  };
  static const Command kCommands[];

  std::vector<uint8_t> verify(const uint8_t* datagram);
  std::vector<uint8_t> command(const uint8_t* datagram, std::size_t n);
  std::vector<uint8_t> search(const uint8_t* datagram);
  std::vector<uint8_t> saveConfiguration(const uint8_t* datagram);
  std::vector<uint8_t> time(const uint8_t* datagram);
  std::vector<uint8_t> addRight(const uint8_t* datagram);
  std::vector<uint8_t> deleteRight(const uint8_t* datagram);
  std::vector<uint8_t> clearRights(const uint8_t* datagram);

  const PassCounting counting_;
  const Environment environment_;
  DeviceRom rom_;  // the built-in block until data/rom.bin is read
  AreaCardTables tables_;
  std::unique_ptr<AreaWriteBack> writeBack_;  // null: written after each datagram
};

// The area server of a run: it counts passes by the settings' [common]
// reduce-in and reduce-out and writes its card tables back at their
// [common] area-write-back-ms pace.
std::unique_ptr<AreaServer> areaServerFor(const BizHandler::Settings& settings);

// [common] right-mode of the host program's config.ini, read at each use.
struct AreaServerSettings {
  int rightMode = 2;
};
std::span<const SettingKey<AreaServerSettings>> areaServerSettingKeys();

}  // namespace tavok
