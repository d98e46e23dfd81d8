// Test double of the ID-card reader's vendor library: the ten entry points
// the driver calls, over scripted ports (which open, which answer a SAM id)
// and a queue of cards laid on the reader one after the other. Every call is
// logged with its arguments. Tests script it through the control functions;
// a process that cannot (a host program) names a script file in
// SDTAPI_DOUBLE_SCRIPT, with lines
//   port <number> <opens 0|1> <sam 0|1>
//   document <find attempts> <text block in hex> <photo in hex>
// read at the first call; the double then stays loaded for the process, so
// the cards read survive the driver's unloading.
#include "SdtapiDouble.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kSuccess = 144;
constexpr int kFound = 159;
constexpr char kSamId[] = "05.01-20101010-0012345678";

struct Port {
  bool opens = false;
  bool sam = false;
};

struct Card {
  std::vector<unsigned char> text, photo, app;
  int reportedText = -1, reportedPhoto = -1;
  int appResult = 0;
  int findAttempts = 1;
  int attempts = 0;
  bool found = false, selected = false, read = false;
};

std::mutex gMutex;
std::map<int, Port> gPorts;
std::set<int> gOpen;
std::deque<Card> gCards;
Card gLastRead;
std::string gLog;

void log(const char* name, std::initializer_list<long long> args) {
  gLog += name;
  gLog += '(';
  bool first = true;
  for (long long a : args) {
    if (!first) gLog += ',';
    gLog += std::to_string(a);
    first = false;
  }
  gLog += ")\n";
}

// The reader answers on a port it was opened on, or on any port it opens
// itself in open-in-call mode.
bool reachable(int port, int open) {
  auto it = gPorts.find(port);
  if (it == gPorts.end() || !it->second.opens) return false;
  return open == 1 || gOpen.count(port) != 0;
}

Card* current() {
  while (!gCards.empty() && gCards.front().read) gCards.pop_front();
  return gCards.empty() ? nullptr : &gCards.front();
}

std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<unsigned char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

void readScript(const char* path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "port") {
      int port = 0, opens = 0, sam = 0;
      words >> port >> opens >> sam;
      gPorts[port] = {opens != 0, sam != 0};
    } else if (kind == "document") {
      Card card;
      std::string text, photo;
      words >> card.findAttempts >> text >> photo;
      card.text = fromHex(text);
      card.photo = fromHex(photo);
      gCards.push_back(card);
    }
  }
}

// Loaded by a process that cannot script it: the script is read at the
// first call, and the double stays loaded until the process ends. Called
// with gMutex held.
void loadScriptOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* script = std::getenv("SDTAPI_DOUBLE_SCRIPT");
  if (script == nullptr || *script == '\0') return;
  readScript(script);
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&loadScriptOnce), &self) != 0 && self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Every entry point holds the lock for its whole call.
struct Call {
  std::lock_guard<std::mutex> lock{gMutex};
  Call() { loadScriptOnce(); }
};

}  // namespace

EXPORT int SDT_OpenPort(int port) {
  Call call;
  log("SDT_OpenPort", {port});
  auto it = gPorts.find(port);
  if (it == gPorts.end() || !it->second.opens) return kSdtDoubleOpenFailed;
  gOpen.insert(port);
  return kSuccess;
}

EXPORT int SDT_ClosePort(int port) {
  Call call;
  log("SDT_ClosePort", {port});
  gOpen.erase(port);
  return kSuccess;
}

EXPORT int SDT_ResetSAM(int port, int open) {
  Call call;
  log("SDT_ResetSAM", {port, open});
  return kSuccess;
}

EXPORT int SDT_GetSAMIDToStr(int port, char* text, int open) {
  Call call;
  log("SDT_GetSAMIDToStr", {port, open});
  if (!reachable(port, open) || !gPorts[port].sam) return kSdtDoubleNoSam;
  std::memcpy(text, kSamId, sizeof kSamId);
  return kSuccess;
}

EXPORT int SDT_StartFindIDCard(int port, unsigned char* buffer, int open) {
  Call call;
  log("SDT_StartFindIDCard", {port, open});
  Card* card = current();
  if (!reachable(port, open) || card == nullptr) return kSdtDoubleNoCard;
  card->found = ++card->attempts >= card->findAttempts;
  if (!card->found) return kSdtDoubleNoCard;
  std::memset(buffer, 0, 4);
  return kFound;
}

EXPORT int SDT_SelectIDCard(int port, unsigned char* buffer, int open) {
  Call call;
  log("SDT_SelectIDCard", {port, open});
  Card* card = current();
  if (!reachable(port, open) || card == nullptr || !card->found) return kSdtDoubleNotSelected;
  card->selected = true;
  std::memset(buffer, 0, 8);
  return kSuccess;
}

EXPORT int SDT_ReadBaseMsg(int port, unsigned char* text, unsigned int* textLength,
                           unsigned char* photo, unsigned int* photoLength, int open) {
  Call call;
  log("SDT_ReadBaseMsg", {port, open});
  Card* card = current();
  if (!reachable(port, open) || card == nullptr || !card->selected) return kSdtDoubleReadFailed;
  if (!card->text.empty()) std::memcpy(text, card->text.data(), card->text.size());
  if (!card->photo.empty()) std::memcpy(photo, card->photo.data(), card->photo.size());
  *textLength =
      static_cast<unsigned int>(card->reportedText < 0 ? card->text.size() : card->reportedText);
  *photoLength =
      static_cast<unsigned int>(card->reportedPhoto < 0 ? card->photo.size() : card->reportedPhoto);
  card->read = true;
  gLastRead = *card;
  return kSuccess;
}

EXPORT int SDT_ReadNewAppMsg(int port, unsigned char* buffer, unsigned int* length, int open) {
  Call call;
  log("SDT_ReadNewAppMsg", {port, open});
  if (!gLastRead.app.empty()) std::memcpy(buffer, gLastRead.app.data(), gLastRead.app.size());
  *length = static_cast<unsigned int>(gLastRead.app.size());
  return gLastRead.appResult;
}

EXPORT int SDT_GetCOMBaud(int port, unsigned int* baud) {
  Call call;
  log("SDT_GetCOMBaud", {port});
  *baud = 115200;
  return kSuccess;
}

EXPORT int SDT_SetCOMBaud(int port, unsigned int currentBaud, unsigned int newBaud) {
  Call call;
  log("SDT_SetCOMBaud", {port, currentBaud, newBaud});
  return kSuccess;
}

EXPORT void sdtDoubleReset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gPorts.clear();
  gOpen.clear();
  gCards.clear();
  gLastRead = Card{};
  gLog.clear();
}

EXPORT void sdtDoubleSetPort(int port, int opens, int samOk) {
  std::lock_guard<std::mutex> lock(gMutex);
  gPorts[port] = {opens != 0, samOk != 0};
}

EXPORT void sdtDoubleAddDocument(const SdtDoubleDocument* d) {
  std::lock_guard<std::mutex> lock(gMutex);
  Card card;
  if (d->text) card.text.assign(d->text, d->text + d->textLength);
  if (d->photo) card.photo.assign(d->photo, d->photo + d->photoLength);
  if (d->app) card.app.assign(d->app, d->app + d->appLength);
  card.reportedText = d->reportedTextLength;
  card.reportedPhoto = d->reportedPhotoLength;
  card.appResult = d->appResult;
  card.findAttempts = d->findAttempts;
  gCards.push_back(card);
}

// The log, one call a line; returns its whole length, the buffer gets at
// most size - 1 bytes and a NUL.
EXPORT int sdtDoubleCallLog(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (buffer != nullptr && size > 0) {
    const std::size_t n = std::min(gLog.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, gLog.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(gLog.size());
}

EXPORT int sdtDoubleOpenPorts() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int>(gOpen.size());
}
