// Any bytes as a datagram a controller answers an administration command
// with, handled as the receive thread hands it on: the bytes followed by a
// NUL, a command waiting under the reply's own sequence and code (or, when
// byte 24's low bit is set, under another sequence, which only an unechoed
// 0xFFFF reply reaches), search answers reported to a callback that reads
// the whole text, and the waiting command's result built by every rule.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/admin/AdminChannel.h"
#include "sdk/admin/AdminReply.h"
#include "sdk/admin/AdminResult.h"
#include "sdk/admin/PendingReplies.h"
#include "sdk/reports/HostCallbacks.h"
#include "utility/log/RunLog.h"
#include "utility/wire/CommandPacket.h"

using namespace tavok;

namespace {

volatile std::size_t gSink = 0;

int readWholeText(int kind, const char* text) {
  gSink = gSink + std::strlen(text) + std::size_t(kind);
  return 0;
}

bool setUp() {
  closeLogFile();
  setHostCallback(CallbackSlot::Cdecl, readWholeText);
  return true;
}

constexpr ResultRule kRules[] = {ResultRule::Success, ResultRule::StatusDeviceError,
                                 ResultRule::StatusFailure, ResultRule::Clock, ResultRule::Right};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size > std::size_t(kAdminReceiveSize)) return 0;  // dropped by the receive thread
  std::vector<uint8_t> datagram(data, data + size);
  datagram.push_back(0);

  PendingMatch match{0, 0x7F000002, {0x11}};
  if (size > frame::kCommandOffset) {
    match.sequence = uint16_t(data[frame::kSequenceOffset] | data[frame::kSequenceOffset + 1] << 8);
    if (data[frame::kDeviceOffset] & 1) ++match.sequence;
    match.codes = {data[frame::kCommandOffset]};
  }
  auto ticket = PendingReplies::instance().expect(match);
  const ReplyRoad road = size % 2 ? ReplyRoad::ServiceEndpoint : ReplyRoad::AdminSocket;
  handleAdminReply(datagram.data(), int(size), "127.0.0.2:65534", road);
  if (ticket->done()) {
    const AdminReplyData reply = ticket->reply();
    for (ResultRule rule : kRules)
      gSink = gSink + adminResultText(rule, reply, CommandFieldSettings{}).size();
  }
  return 0;
}
