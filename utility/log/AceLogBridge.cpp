#include "utility/log/AceLogBridge.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>

#include <cstring>
#include <mutex>
#include <string>

#include "utility/log/RunLog.h"

namespace tavok {

namespace {

class RunLogBackend : public ACE_Log_Msg_Backend {
 public:
  int open(const ACE_TCHAR*) override { return 0; }
  int reset() override { return 0; }
  int close() override { return 0; }
  ssize_t log(ACE_Log_Record& record) override {
    const char* text = record.msg_data();
    if (!text) return 0;
    std::size_t length = std::strlen(text);
    if (length == 0) return 0;
    if (text[length - 1] == '\n')
      writeLogLine("%s", text);
    else
      writeLogLine("%s\n", text);
    return static_cast<ssize_t>(length);
  }
};

RunLogBackend gBackend;
std::mutex gBridgeMutex;
bool gInstalled = false;
ACE_Log_Msg_Backend* gPreviousBackend = nullptr;

// ACE outlives this library in the host's process: take the backend out
// before the library's code goes away.
struct RemoveAtUnload {
  ~RemoveAtUnload() { removeAceLogBridge(); }
} gRemoveAtUnload;

}  // namespace

void installAceLogBridge() {
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  if (gInstalled) return;
  gPreviousBackend = ACE_Log_Msg::msg_backend(&gBackend);
  ACE_Log_Msg* msg = ACE_LOG_MSG;
  msg->set_flags(ACE_Log_Msg::CUSTOM);
  msg->clr_flags(ACE_Log_Msg::STDERR);
  gInstalled = true;
}

void removeAceLogBridge() {
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  if (!gInstalled) return;
  ACE_Log_Msg* msg = ACE_LOG_MSG;
  msg->clr_flags(ACE_Log_Msg::CUSTOM);
  msg->set_flags(ACE_Log_Msg::STDERR);
  ACE_Log_Msg::msg_backend(gPreviousBackend);
  gInstalled = false;
}

}  // namespace tavok
