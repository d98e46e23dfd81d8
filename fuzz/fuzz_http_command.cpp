// Any bytes as what a controller sends the service port in an HTTP GET
// request. The first byte picks the road (bit 0: a datagram, else a TCP
// stream) and the form (bit 1: the rest is the command text, wrapped in
// "GET /door?cmd=" ... " HTTP/1.1"; else the rest follows "GET " as it
// stands). The framing cuts the buffer as a receive does, and every unit it
// dispatches is parsed as the message processor parses it: a DeviceFrame's
// payload as a report text, anything else as a card-swipe text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSetup.h"
#include "service/receive/Framing.h"
#include "utility/wire/DeviceFrame.h"

namespace {

struct Unit {
  std::vector<char> bytes;  // followed by a NUL
  bool isHttp;
};

class RecordingSink : public FramingSink {
 public:
  void touch() override {}
  void answerKeepAlive() override {}
  bool isAwaitingReply() override { return false; }
  void queueAnswer(const uint8_t*, int) override {}
  void dispatch(const uint8_t* unit, int length, bool isHttp) override {
    if (length < 0 || unit[length] != 0) std::abort();  // the framing's promise
    Unit u{std::vector<char>(unit, unit + length + 1), isHttp};
    units.push_back(std::move(u));
  }
  std::vector<Unit> units;
};

void parseLikeTheProcessor(const ReportParser& parser, const Unit& unit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(unit.bytes.data());
  const int length = int(unit.bytes.size()) - 1;
  UserLookupFn lookup = [](const std::string&, int) { return std::string(); };
  if (isDeviceFrame(bytes, length)) {
    MsgRecord record(parser, unit.bytes.data() + kDeviceFrameHeader,
                     std::size_t(length - kDeviceFrameHeader), "127.0.0.1:5000", lookup,
                     unit.isHttp);
    volatile std::size_t sink = record.toTabLine().size();
    (void)sink;
  } else {
    MsgRecord record(parser, unit.bytes.data(), std::size_t(length), "127.0.0.1:5000", lookup,
                     unit.isHttp);
    volatile std::size_t sink = record.toTabLine().size();
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const ReportParser& parser = fuzzParser(false, true);
  const bool isUdp = (data[0] & 1) != 0;
  std::string request = (data[0] & 2) != 0 ? "GET /door?cmd=" + std::string(data + 1, data + size) +
                                                 " HTTP/1.1\r\n\r\n"
                                           : "GET " + std::string(data + 1, data + size);
  if (request.size() > std::size_t(kReceiveBufferSize)) return 0;  // one receive's most

  std::vector<uint8_t> buffer(kReceiveBufferSize + 1, 0);
  std::memcpy(buffer.data(), request.data(), request.size());
  int length = int(request.size());
  RecordingSink sink;
  for (int pass = 0; pass < 200; ++pass)
    if (frameOnce(buffer.data(), length, isUdp, sink) == FrameOutcome::kNeedMore) break;
  for (const Unit& unit : sink.units) parseLikeTheProcessor(parser, unit);
  return 0;
}
