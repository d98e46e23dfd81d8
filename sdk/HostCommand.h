#pragma once
#include <span>
#include <string>

#include "sdk/CommandParams.h"

namespace tavok {

// The command table behind `call`: each cmdcode with its handler and the
// handler's minimum number of "|"-separated fields.
//
// A handler family declares its functions in its own header (ReplyTimeout.h,
// ServiceControl.h, ...); HostCommand.cpp includes it and fills the row's
// handler. The two small commands only the table runs are declared here.
// A row whose handler is null answers "FAILED-NONE-Unknown cmdcode".

using CommandHandler = std::string (*)(const CommandParams& params);

inline constexpr int kNoMinimum = 0;

struct HostCommand {
  int cmdcode;
  const char* handlerName;
  int minFields;           // kNoMinimum: no check
  CommandHandler handler;  // null: not available in this build
};

// The library's table, in cmdcode order.
std::span<const HostCommand> hostCommands();
// The row of cmdcode, null when the table has none.
const HostCommand* findHostCommand(std::span<const HostCommand> table, int cmdcode);

// Selects the handler of cmdcode in table, checks the field count and runs
// it. An unknown cmdcode (or one without a handler) is answered before the
// fields are counted.
std::string dispatchCommand(std::span<const HostCommand> table, int cmdcode,
                            const std::string& params);
// dispatchCommand over the library's table; a null params is taken as "".
std::string runHostCommand(int cmdcode, const char* params);

// cmdcode 81: the controllers connected to the service, each record of the
// registry's list cut at its first ':' ("globalId,shortId,ip;"). No
// connection: "OK-NONE-Success"; else "OK-NONE-Success-" and the list.
std::string listConnectedDevices(const CommandParams& params);

// The list part from a registry list text.
std::string connectedDevicesText(const std::string& registryList);

// cmdcode 99: "<build number>,<build date>,<build time>" as the compiler
// gives them ("2065,Oct 23 2018,17:51:16"), whatever the parameters.
std::string buildText(const CommandParams& params);

}  // namespace tavok
