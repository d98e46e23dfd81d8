#include "service/receive/HttpTextCommand.h"

#include <cstring>
#include <vector>

#include "utility/text/TextHelpers.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

struct CommandWord {
  const char* word;
  uint8_t type;  // 0: decided by field 10 (".sendlog.")
};

constexpr CommandWord kWords[] = {
    {".signal.", 6},   {".heartbeat.", 4}, {".getright.", 8},
    {".ackright.", 9}, {".gettime.", 10},  {".sendlog.", 0},
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ".sendlog." record kinds: field 10 is 1 for an event, 3 for an operation log.
uint8_t sendLogType(const std::string& command) {
  std::vector<std::string> fields = splitText(command, "|", false, true);
  // Pads a short command so that index 10 exists. Fields count from 0 over the whole command, so
  // field 0 still holds the word.
  if (fields.size() < 11) fields.resize(11);
  switch (toInt(fields[10])) {
    case 1:
      return 1;
    case 3:
      return 7;
    default:
      return 2;
  }
}

}  // namespace

std::string urlUnescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoded output is not scanned again, so "%2541" becomes "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool httpCommandToDeviceFrame(const std::string& command, std::string& frame) {
  for (const CommandWord& w : kWords) {
    const std::size_t wordLength = std::strlen(w.word);
    if (command.compare(0, wordLength, w.word) != 0) continue;
    std::string payload;
    uint32_t flag = 0;
    uint8_t type = w.type;
    if (type == 0) {
      type = sendLogType(command);
      flag = static_cast<uint32_t>(toInt(command.substr(wordLength)));
      std::size_t bar = command.find('|');
      payload = bar == std::string::npos ? std::string() : command.substr(bar + 1);
    } else {
      payload = command.substr(wordLength);
    }
    // The payload length keeps its low 16 bits, as the frame's field does.
    frame.assign(kDeviceFrameHeader, '\0');
    writeDeviceFrameHeader(reinterpret_cast<uint8_t*>(frame.data()), type, uint16_t(payload.size()),
                           flag);
    frame += payload;
    return true;
  }
  return false;
}

}  // namespace tavok
