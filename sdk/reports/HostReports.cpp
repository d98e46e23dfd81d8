#include "sdk/reports/HostReports.h"

#include <string>

#include "sdk/reports/HostCallbacks.h"
#include "sdk/reports/ReportTexts.h"
#include "service/lists/UserTableField.h"
#include "utility/base/Config.h"
#include "utility/net/InetAddressText.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

constexpr int kHeader = 8;

// The payload bytes a frame of length bytes really holds: its header's P,
// never more than length - 8.
int payloadLength(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kHeader) return 0;
  int announced = (frame[2] << 8) | frame[3];
  return announced < length - kHeader ? announced : length - kHeader;
}

uint32_t frameFlag(const uint8_t* frame) {
  return uint32_t(frame[4]) | uint32_t(frame[5]) << 8 | uint32_t(frame[6]) << 16 |
         uint32_t(frame[7]) << 24;
}

struct RecordKind {
  int frameType;
  int kind;
  const char* reportName;
};

constexpr RecordKind kRecordKinds[] = {
    {1, CBC_LOG_EVENT, "CBC_LOG_EVENT"},
    {2, CBC_LOG_CARD, "CBC_LOG_CARD"},
    {3, CBC_LOG_2ND, "CBC_LOG_2ND"},
};

constexpr int kSyncKinds[][2] = {
    {6, kSyncSignalChange}, {4, kSyncConnectionCheck}, {5, kSyncDeviceApplication}, {0, kSyncCardSwipe}};

bool forced() { return loadTimeSettings().forceCallbackReturn0 != 0; }

std::string recordText(const RecordKind& k, const uint8_t* frame, int length,
                       const std::string& sender, int isHttp) {
  const int n = payloadLength(frame, length);
  MsgRecord record(reinterpret_cast<const char*>(frame + kHeader), static_cast<std::size_t>(n),
                   sender, userTableLookup(), isHttp != 0);
  return k.kind == CBC_LOG_2ND ? identityReportText(frameFlag(frame), record, sender)
                               : eventOrCardReportText(frameFlag(frame), record, sender);
}

int syncKind(int type) {
  for (const auto& row : kSyncKinds)
    if (row[0] == type) return row[1];
  return 0;
}

}  // namespace

int reportRecord(const ACE_INET_Addr& remote, const uint8_t* frame, int length, int isHttp) {
  if (frame == nullptr || length < kHeader) return 0;
  const RecordKind* kind = nullptr;
  for (const RecordKind& k : kRecordKinds)
    if (k.frameType == frame[1]) kind = &k;
  if (kind == nullptr) return 0;
  const std::string sender = addressText(remote);
  const std::string text = recordText(*kind, frame, length, sender, isHttp);
  CallbackOutcome outcome = runCallbackSequence(kind->kind, kind->reportName, text);
  return forced() ? 0 : outcome.lastValue;
}

int reportSyncMessage(int type, const uint8_t* frame, int length, const char* peer, bool /*isUdp*/,
                      int isHttp) {
  const int kind = syncKind(type);
  if (kind == 0 || frame == nullptr) return forced() ? 0 : -1;
  const std::string sender = peer != nullptr ? peer : "";
  std::string text;
  if (kind == kSyncCardSwipe) {
    MsgRecord record(reinterpret_cast<const char*>(frame),
                     length > 0 ? static_cast<std::size_t>(length) : 0, sender, userTableLookup(),
                     isHttp != 0);
    text = cardSwipeReportText(record, sender);
  } else {
    text = payloadReportText(frame + (length >= kHeader ? kHeader : 0), payloadLength(frame, length),
                             sender);
  }
  CallbackOutcome outcome = runCallbackSequence(kind, "SyncMsg", text);
  if (forced()) return 0;
  return outcome.called ? outcome.lastValue : -1;
}

}  // namespace tavok
