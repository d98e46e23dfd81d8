#include "sdk/reports/HostReports.h"

#include <string>

#include "sdk/reports/HostCallbacks.h"
#include "sdk/reports/ReportTexts.h"
#include "service/messages/ParsedRecord.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/net/InetAddressText.h"
#include "utility/parsing/ReportParser.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

// The payload bytes a frame of length bytes really holds: its header's P,
// never more than length - 8.
int payloadLength(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kDeviceFrameHeader) return 0;
  const int announced = framePayloadLength(frame);
  // The smaller of the two lengths wins: with the 8-byte header, a frame of 20 bytes that
  // announces 30 payload bytes gives 12, and one that announces 5 gives 5.
  return announced < length - kDeviceFrameHeader ? announced : length - kDeviceFrameHeader;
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

// Rows are the message type, then the callback kind. No kind is 0, so syncKind can return 0 for a
// type without a row.
constexpr int kSyncKinds[][2] = {{6, kSyncSignalChange},
                                 {4, kSyncConnectionCheck},
                                 {5, kSyncDeviceApplication},
                                 {0, kSyncCardSwipe}};

bool forced(const LoadTimeSettings& loadTime) { return loadTime.forceCallbackReturn0 != 0; }

// The record of a report: the processor's when it parsed these bytes for
// this sender (its parse's log lines written again, as a parse here would
// write them), else a parse of its own, with the user table of the
// processor's parse (the service passes one for every record kind).
template <typename MakeText>
std::string textOfRecord(const char* bytes, std::size_t length, const std::string& sender,
                         int isHttp, const ReportParser& parser, const ParsedRecord* parsed,
                         MakeText makeText) {
  if (parsed != nullptr && parsed->sameParse(length, sender, isHttp != 0)) {
    parsed->writeParseLines();
    return makeText(parsed->record());
  }
  static const UserLookupFn noUsers;
  const MsgRecord record(parser, bytes, length, sender,
                         parsed != nullptr ? parsed->users() : noUsers, isHttp != 0);
  return makeText(record);
}

std::string recordText(const RecordKind& k, const uint8_t* frame, int length,
                       const std::string& sender, int isHttp, const ReportParser& parser,
                       const ParsedRecord* parsed) {
  const std::size_t n = static_cast<std::size_t>(payloadLength(frame, length));
  const uint32_t flag = frameRecordFlag(frame);
  return textOfRecord(reinterpret_cast<const char*>(frame + kDeviceFrameHeader), n, sender, isHttp,
                      parser, parsed, [&](const MsgRecord& record) {
                        return k.kind == CBC_LOG_2ND ? identityReportText(flag, record, sender)
                                                     : eventOrCardReportText(flag, record, sender);
                      });
}

int syncKind(int type) {
  for (const auto& row : kSyncKinds)
    if (row[0] == type) return row[1];
  return 0;
}

}  // namespace

int reportRecord(const LoadTimeSettings& loadTime, const ACE_INET_Addr& remote,
                 const uint8_t* frame, int length, int isHttp, const ReportParser& parser,
                 const ParsedRecord* parsed) {
  if (frame == nullptr || length < kDeviceFrameHeader) return 0;
  const RecordKind* kind = nullptr;
  for (const RecordKind& k : kRecordKinds)
    if (k.frameType == frameKind(frame)) kind = &k;
  if (kind == nullptr) return 0;
  const std::string sender = addressText(remote);
  const std::string text = recordText(*kind, frame, length, sender, isHttp, parser, parsed);
  CallbackOutcome outcome = runCallbackSequence(kind->kind, kind->reportName, text);
  return forced(loadTime) ? 0 : outcome.lastValue;
}

int reportSyncMessage(const LoadTimeSettings& loadTime, int type, const uint8_t* frame, int length,
                      const char* peer, bool /*isUdp*/, int isHttp, const ReportParser& parser,
                      const ParsedRecord* parsed) {
  const int kind = syncKind(type);
  if (kind == 0 || frame == nullptr) return forced(loadTime) ? 0 : -1;
  const std::string sender = peer != nullptr ? peer : "";
  std::string text;
  if (kind == kSyncCardSwipe) {
    text = textOfRecord(
        reinterpret_cast<const char*>(frame), length > 0 ? static_cast<std::size_t>(length) : 0,
        sender, isHttp, parser, parsed,
        [&](const MsgRecord& record) { return cardSwipeReportText(record, sender); });
  } else {
    text = payloadReportText(frame + (length >= kDeviceFrameHeader ? kDeviceFrameHeader : 0),
                             payloadLength(frame, length), sender);
  }
  CallbackOutcome outcome = runCallbackSequence(kind, "SyncMsg", text);
  if (forced(loadTime)) return 0;
  return outcome.called ? outcome.lastValue : -1;
}

}  // namespace tavok
