/*
 * Binds the Mifare library's exported names to the members of MasterRdEntryPoints through one
 * constant table, which the shared look-up walks row by row, stopping at the first required name
 * that is missing.
 */
#include "utility/devices/MasterRdEntryPoints.h"

#include "utility/devices/EntryPointTable.h"

namespace tavok {

namespace {

using Symbol = EntryPointSymbol<MasterRdEntryPoints>;

// Gives each row a plain function that casts the looked-up address to its member's own type.
// Nothing checks that type against the library, so the signatures in the header must match it.
template <auto Member>
constexpr auto assign = assignEntryPoint<Member, MasterRdEntryPoints>;

// The flag decides whether a missing name fails the whole look-up or just leaves its pointer null.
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
  return lookUpEntryPoints(library, kSymbols, out);
}

}  // namespace tavok
