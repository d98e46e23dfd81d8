#pragma once
#include <cstdint>

#include "utility/wire/DeviceFrame.h"

namespace tavok {

// Cutting an endpoint's receive buffer into units. One pass looks at the
// head of the buffer and handles one unit: keep-alives are answered (a run
// of them gets one answer), controller answer frames go to a waiting
// command, and every other complete unit (DeviceFrame, identity-card
// record, HTTP text command, card-swipe text) is dispatched. A unit that
// can never complete, or a head that parses as nothing, resets the buffer.

// What a pass does with the units it finds; implemented by the endpoint
// side (and by the tests).
class FramingSink {
 public:
  virtual ~FramingSink() = default;
  // Data were seen from the peer (last-receive time).
  virtual void touch() = 0;
  // Answers one keep-alive run (0xC9, or 0xCB when rights are waiting).
  virtual void answerKeepAlive() = 0;
  // True while an administration command waits for an answer frame.
  virtual bool isAwaitingReply() = 0;
  // An answer frame of length bytes for the waiting command.
  virtual void queueAnswer(const uint8_t* frame, int length) = 0;
  // One complete unit for the message processor, valid for the call only;
  // unit[length] is a zero byte, as BizHandler::processMessage promises.
  virtual void dispatch(const uint8_t* unit, int length, bool isHttp) = 0;
};

constexpr int kMaxAnswerFrame = 2000;
constexpr int kIdCardRecordSize = 1295;
constexpr int kMaxIdCardExtension = 1024;

// What one pass did. A receive runs passes until one says kNeedMore.
enum class FrameOutcome {
  // Nothing can be done until more bytes arrive: the buffer is empty, holds
  // only keep-alives (now answered and taken), or its head is an incomplete
  // unit, which stays in place.
  kNeedMore,
  // One unit was handled (an answer frame queued or dropped, any other unit
  // dispatched) and taken off the head; more may follow behind it.
  kUnitTaken,
  // The head could never become a unit (a length that does not fit, or
  // bytes that parse as nothing), so the whole buffer was emptied.
  kBufferReset,
};

// One pass over buffer[0..length); length is updated as bytes are taken.
// (frameMessage: frameOnce is one pass of it, frameBuffer the loop.)
FrameOutcome frameOnce(uint8_t* buffer, int& length, bool isUdp, FramingSink& sink);

using FramePass = FrameOutcome (*)(uint8_t* buffer, int& length, bool isUdp, FramingSink& sink);

// The passes of one receive: they run until one says kNeedMore, so every
// complete unit held is handled, however many there are. The limit is there
// for a loop that makes no progress: a pass that asks for another but took
// nothing off the buffer counts against idlePassLimit, a pass that took
// bytes clears the count. Past the limit the buffer is emptied with the
// warning line and true is returned.
bool frameBuffer(uint8_t* buffer, int& length, bool isUdp, FramingSink& sink, int idlePassLimit,
                 FramePass pass = frameOnce);

}  // namespace tavok
