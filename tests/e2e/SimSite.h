// Simulated controllers for a site's service: options that point a
// controller at the service port from its own loopback address.
#pragma once

#include <cstdint>

#include "SimController.h"

namespace site {

inline constexpr char kOk[] = "OK-NONE-Success";

inline tavoksim::SimControllerOptions controllerAt(int servicePort, std::uint32_t address,
                                                   tavoksim::Transport transport) {
  tavoksim::SimControllerOptions options;
  options.server = {0x7F000001, static_cast<std::uint16_t>(servicePort)};
  options.localAddress = address;
  options.transport = transport;
  return options;
}

}  // namespace site
