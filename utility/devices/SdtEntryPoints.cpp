/*
 * Binds the ID-card library's exported names to the members of SdtEntryPoints through a constant
 * table and the shared look-up template. The photo decoder's function is not among them.
 */
#include "utility/devices/SdtEntryPoints.h"

#include "utility/devices/EntryPointTable.h"

namespace tavok {

namespace {

using Symbol = EntryPointSymbol<SdtEntryPoints>;

// Turns a member pointer into the assign function a row needs, so a row pairs a name with its
// member directly and does not depend on its position.
template <auto Member>
constexpr auto assign = assignEntryPoint<Member, SdtEntryPoints>;

// A row marked false may leave its pointer null, so a member that starts being called must have
// its flag changed to true or be tested first.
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
  return lookUpEntryPoints(library, kSymbols, out);
}

}  // namespace tavok
