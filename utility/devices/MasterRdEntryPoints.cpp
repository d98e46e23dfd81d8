#include "utility/devices/MasterRdEntryPoints.h"

#include <dlfcn.h>

#include <type_traits>

namespace tavok {

namespace {

struct Symbol {
  const char* name;
  bool required;
  void (*assign)(MasterRdEntryPoints& entry, void* address);
};

template <auto Member>
void assign(MasterRdEntryPoints& entry, void* address) {
  using Pointer = std::remove_reference_t<decltype(entry.*Member)>;
  entry.*Member = reinterpret_cast<Pointer>(address);
}

constexpr Symbol kSymbols[] = {
    {"rf_init_com", true, assign<&MasterRdEntryPoints::initCom>},
    {"rf_init_type", false, assign<&MasterRdEntryPoints::initType>},
    {"rf_beep", false, assign<&MasterRdEntryPoints::beep>},
    {"rf_atqb", false, assign<&MasterRdEntryPoints::atqb>},
    {"rf_antenna_sta", true, assign<&MasterRdEntryPoints::antennaSta>},
    {"rf_request", true, assign<&MasterRdEntryPoints::request>},
    {"rf_anticoll", true, assign<&MasterRdEntryPoints::anticoll>},
    {"rf_select", true, assign<&MasterRdEntryPoints::select>},
    {"rf_halt", true, assign<&MasterRdEntryPoints::halt>},
    {"rf_M1_authentication2", true, assign<&MasterRdEntryPoints::authentication>},
    {"rf_M1_read", true, assign<&MasterRdEntryPoints::read>},
    {"rf_M1_write", true, assign<&MasterRdEntryPoints::write>},
    {"rf_ClosePort", true, assign<&MasterRdEntryPoints::closePort>},
    {"rf_get_snr", false, assign<&MasterRdEntryPoints::getSnr>},
};

}  // namespace

bool lookUpMasterRd(void* library, MasterRdEntryPoints& out) {
  MasterRdEntryPoints found;
  for (const Symbol& symbol : kSymbols) {
    void* address = library != nullptr ? dlsym(library, symbol.name) : nullptr;
    if (address == nullptr && symbol.required) {
      out = MasterRdEntryPoints{};
      return false;
    }
    symbol.assign(found, address);
  }
  out = found;
  return true;
}

}  // namespace tavok
