// Fakes for what the verification chains call (lists, counts, manual entry,
// the door, the sound, the storage) and the fixture the chains' tables
// share: a fixed clock, the fakes to build a chain with, each outcome's
// wave named after its kind.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/MessageServices.h"
#include "service/services.h"
#include "service/verify/ChainPorts.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/VerificationChain.h"
#include "utility/parsing/MsgRecord.h"

namespace chainfakes {

using tavok::BizHandler;
using tavok::MsgRecord;

struct FakePorts final : tavok::ChainPorts {
  bool black = false;
  bool white = false;
  std::string person;
  bool limitsPass = true;
  bool manualIn = false;
  // Counts black-list checks alone; the white checks are seen in peers.
  int listCalls = 0;
  int manualCalls = 0;
  std::vector<std::string> limitDirections;  // the direction text of each count check
  std::vector<std::string> limitCalls;       // direction/window/perCard/total
  std::vector<std::string> peers;            // ip:port/udp or /tcp of each white check
  std::vector<int> doors;                    // the door index of each open-door frame
  std::vector<int32_t> openMs;               // and its opening time
  std::vector<std::string> sounds;

  bool isBlack(const MsgRecord&) override {
    ++listCalls;
    return black;
  }
  bool isWhite(MsgRecord&, const ACE_INET_Addr& peer, bool isUdp) override {
    peers.push_back(std::to_string(peer.get_ip_address()) + ":" +
                    std::to_string(peer.get_port_number()) + (isUdp ? "/udp" : "/tcp"));
    return white;
  }
  std::string fillFromUserTable(MsgRecord&) override { return person; }
  bool checkPassLimits(const MsgRecord&, int window, int perCard, int total,
                       const std::string& direction) override {
    limitDirections.push_back(direction);
    limitCalls.push_back(direction + "/" + std::to_string(window) + "/" + std::to_string(perCard) +
                         "/" + std::to_string(total));
    return limitsPass;
  }
  bool checkManualInAutoOut(const MsgRecord&) override {
    ++manualCalls;
    return manualIn;
  }
  void openDoor(const ACE_INET_Addr&, uint8_t door, int32_t ms, int, int, int) override {
    doors.push_back(door);
    openMs.push_back(ms);
  }
  void playSound(const std::string& path) override { sounds.push_back(path); }
};

struct StoreSpy final : tavok::MessageServices {
  std::vector<MsgRecord> stored;
  void storeRecord(const MsgRecord& record) override { stored.push_back(record); }
  int getRights(const std::string&, std::vector<uint8_t>&) override { return 0; }
  int ackRights(const std::string&) override { return -1; }
  void learnGlobalId(const std::string&) override {}
  void speak(const std::string&) override {}
};

class ChainTable : public ::testing::Test {
 protected:
  explicit ChainTable(int64_t (*now)()) { options.clock = now; }
  void SetUp() override {
    auto& s = service;
    s.dataNormalWave = "normal.wav";
    s.dataBlackWave = "black.wav";
    s.dataUnknownWave = "unknown.wav";
    s.dataBadtimeWave = "badtime.wav";
    s.dataIntimesWave = "intimes.wav";
    s.dataOuttimesWave = "outtimes.wav";
  }

  // The chain of a run with these settings, fakes and options.
  tavok::VerificationChain chain() {
    return tavok::VerificationChain(service, settings, ports, store, options);
  }

  BizHandler::Settings service;
  FakePorts ports;
  StoreSpy store;
  tavok::ChainSettings settings;
  tavok::ChainOptions options;  // no module folder to go back to
};

}  // namespace chainfakes
