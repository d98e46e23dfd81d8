#pragma once

namespace tavok {

// The entry points of the ID-card reader's vendor library and of the photo
// decoder, as the driver calls them. "open" is the open-in-call flag: when
// it is 1 the library opens and closes the port itself inside the call.
extern "C" {
using SdtOpenPortFn = int (*)(int port);
using SdtClosePortFn = int (*)(int port);
using SdtResetSamFn = int (*)(int port, int open);
using SdtGetSamIdToStrFn = int (*)(int port, char* text, int open);
using SdtStartFindIdCardFn = int (*)(int port, unsigned char* buffer, int open);
using SdtSelectIdCardFn = int (*)(int port, unsigned char* buffer, int open);
using SdtReadBaseMsgFn = int (*)(int port, unsigned char* text, unsigned int* textLength,
                                 unsigned char* photo, unsigned int* photoLength, int open);
using SdtReadNewAppMsgFn = int (*)(int port, unsigned char* buffer, unsigned int* length, int open);
using SdtGetComBaudFn = int (*)(int port, unsigned int* baud);
using SdtSetComBaudFn = int (*)(int port, unsigned int currentBaud, unsigned int newBaud);
// Looked up but never called.
using SdtUncalledFn = void (*)();
// The decoder: writes <same name>.bmp beside the WLT file; 1 on success.
// portKind is 1 for a serial port, 2 for a USB port.
using WltGetBmpFn = int (*)(char* wltPath, int portKind);
}

// In the order the library's table lists them.
struct SdtEntryPoints {
  SdtGetComBaudFn getComBaud = nullptr;
  SdtSetComBaudFn setComBaud = nullptr;
  SdtOpenPortFn openPort = nullptr;
  SdtClosePortFn closePort = nullptr;
  SdtUncalledFn getSamStatus = nullptr;
  SdtResetSamFn resetSam = nullptr;
  SdtUncalledFn setMaxRfByte = nullptr;
  SdtUncalledFn getSamId = nullptr;
  SdtGetSamIdToStrFn getSamIdToStr = nullptr;
  SdtStartFindIdCardFn startFindIdCard = nullptr;
  SdtSelectIdCardFn selectIdCard = nullptr;
  SdtReadBaseMsgFn readBaseMsg = nullptr;
  SdtUncalledFn readMngInfo = nullptr;
  SdtReadNewAppMsgFn readNewAppMsg = nullptr;
  SdtUncalledFn readIinsndn = nullptr;
  SdtUncalledFn readIinsndnToAscii = nullptr;
  SdtUncalledFn readFpMsg = nullptr;
};

// Looks up the 17 entry points in a loaded library. False, with every
// pointer null, when one of the ten the driver calls is missing; the seven
// it never calls are optional.
bool lookUpSdtApi(void* library, SdtEntryPoints& out);

}  // namespace tavok
