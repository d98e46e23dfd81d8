#include "sdk/AdminReply.h"

// Replies are matched to waiting commands by the administration commands;
// until they exist, replies are dropped here.
void processAdminReply(const uint8_t* data, int length, const std::string& sender) {}
