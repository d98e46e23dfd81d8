#pragma once
#include <cstdint>

namespace tavok {

// The entry points of the desktop Mifare reader's vendor library. Every call
// that takes a device number gets 0; a result of 0 means success.
extern "C" {
using RfInitComFn = int (*)(int port, long baud);
using RfClosePortFn = int (*)();
using RfBeepFn = int (*)(uint16_t device, int units10ms);
using RfRequestFn = int (*)(uint16_t device, uint8_t mode, uint16_t* cardType);
using RfAnticollFn = int (*)(uint16_t device, uint8_t bitCount, uint8_t* serial,
                             uint8_t* serialLength);
using RfSelectFn = int (*)(uint16_t device, uint8_t* serial, uint8_t serialLength, uint8_t* size);
using RfAuthenticationFn = int (*)(uint16_t device, uint8_t mode, uint8_t block, uint8_t* key);
using RfReadFn = int (*)(uint16_t device, uint8_t block, uint8_t* data, uint8_t* length);
using RfWriteFn = int (*)(uint16_t device, uint8_t block, uint8_t* data);
// Looked up (some of them required) but never called.
using RfUncalledFn = void (*)();
}

struct MasterRdEntryPoints {
  RfInitComFn initCom = nullptr;
  RfUncalledFn initType = nullptr;
  RfBeepFn beep = nullptr;
  RfUncalledFn atqb = nullptr;
  RfUncalledFn antennaSta = nullptr;
  RfRequestFn request = nullptr;
  RfAnticollFn anticoll = nullptr;
  RfSelectFn select = nullptr;
  RfUncalledFn halt = nullptr;
  RfAuthenticationFn authentication = nullptr;
  RfReadFn read = nullptr;
  RfWriteFn write = nullptr;
  RfClosePortFn closePort = nullptr;
  RfUncalledFn getSnr = nullptr;
};

// Looks up the 14 entry points in a loaded library. False, with every
// pointer null, when one of the ten required ones is missing (rf_init_type,
// rf_beep, rf_atqb and rf_get_snr are optional).
bool lookUpMasterRd(void* library, MasterRdEntryPoints& out);

}  // namespace tavok
