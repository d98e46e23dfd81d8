#include "utility/devices/SdtEntryPoints.h"

#include <dlfcn.h>

#include <type_traits>

namespace tavok {

namespace {

struct Symbol {
  const char* name;
  bool required;
  void (*assign)(SdtEntryPoints& entry, void* address);
};

template <auto Member>
void assign(SdtEntryPoints& entry, void* address) {
  using Pointer = std::remove_reference_t<decltype(entry.*Member)>;
  entry.*Member = reinterpret_cast<Pointer>(address);
}

constexpr Symbol kSymbols[] = {
    {"SDT_GetCOMBaud", true, assign<&SdtEntryPoints::getComBaud>},
    {"SDT_SetCOMBaud", true, assign<&SdtEntryPoints::setComBaud>},
    {"SDT_OpenPort", true, assign<&SdtEntryPoints::openPort>},
    {"SDT_ClosePort", true, assign<&SdtEntryPoints::closePort>},
    {"SDT_GetSAMStatus", false, assign<&SdtEntryPoints::getSamStatus>},
    {"SDT_ResetSAM", true, assign<&SdtEntryPoints::resetSam>},
    {"SDT_SetMaxRFByte", false, assign<&SdtEntryPoints::setMaxRfByte>},
    {"SDT_GetSAMID", false, assign<&SdtEntryPoints::getSamId>},
    {"SDT_GetSAMIDToStr", true, assign<&SdtEntryPoints::getSamIdToStr>},
    {"SDT_StartFindIDCard", true, assign<&SdtEntryPoints::startFindIdCard>},
    {"SDT_SelectIDCard", true, assign<&SdtEntryPoints::selectIdCard>},
    {"SDT_ReadBaseMsg", true, assign<&SdtEntryPoints::readBaseMsg>},
    {"SDT_ReadMngInfo", false, assign<&SdtEntryPoints::readMngInfo>},
    {"SDT_ReadNewAppMsg", true, assign<&SdtEntryPoints::readNewAppMsg>},
    {"SDT_ReadIINSNDN", false, assign<&SdtEntryPoints::readIinsndn>},
    {"SDT_ReadIINSNDNToASCII", false, assign<&SdtEntryPoints::readIinsndnToAscii>},
    {"SDT_ReadFPMsg", false, assign<&SdtEntryPoints::readFpMsg>},
};

}  // namespace

bool lookUpSdtApi(void* library, SdtEntryPoints& out) {
  SdtEntryPoints found;
  for (const Symbol& symbol : kSymbols) {
    void* address = library != nullptr ? dlsym(library, symbol.name) : nullptr;
    if (address == nullptr && symbol.required) {
      out = SdtEntryPoints{};
      return false;
    }
    symbol.assign(found, address);
  }
  out = found;
  return true;
}

}  // namespace tavok
