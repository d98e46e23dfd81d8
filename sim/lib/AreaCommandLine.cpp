/*
 * Runs one area-server command from the command line. The arguments are parsed into an
 * AreaSettings, requestFor turns that into a frame, and an AreaClient sends it and waits for one
 * answer, which is printed as a line of text. Everything is validated during parsing, so the later
 * steps use the settings without further checks. The exit code is 2 for wrong usage, 1 for a
 * failed socket, no answer or a refused verification, and 0 otherwise.
 */
#include "AreaCommandLine.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AreaClient.h"
#include "SimText.h"

namespace tavoksim {

namespace {

constexpr const char* kAreaUsage =
    "usage: tavok-sim area COMMAND [options]\n"
    "commands:\n"
    "  verify --card C [--direction 1|2] [--device N]   may the card pass (1 entry, 2 exit)\n"
    "  add --card C [--count N]     add a right with N passes (65535: unlimited)\n"
    "  delete --card C              delete the card's right\n"
    "  clear                        clear every right\n"
    "  search                       device search: the server's configuration\n"
    "  save [--name N] [--address IP] [--port P] [--device N]   store a configuration\n"
    "  time                         the server's clock\n"
    "options:\n"
    "  --area ADDR:PORT        the area server, inside 127.0.0.0/8 (default 127.0.0.1:65534)\n"
    "  --first-address ADDR    the asking controller's address (default 127.0.0.2)\n"
    "  --timeout MS            wait for the answer, 1..60000 (default 2000)\n"
    "cards: a number, fff,nnnnn, an 18-character ID number or 20 digits.\n";

// The defaults match those named in the usage text; addresses are in host order, so 0x7F000002 is
// 127.0.0.2. Numbers are held as long so that out-of-range input can be recognised before
// requestFor narrows them.
struct AreaSettings {
  std::string command;
  Endpoint server{0x7F000001, 65534};
  std::uint32_t local = 0x7F000002;
  long timeout = 2000;
  std::optional<AreaCard> card;
  long direction = 1;
  long device = 1;
  long count = 65535;
  std::string name = "SIM-AREA";
  std::uint32_t address = 0x7F000001;
  long port = 50000;
};

bool readNumber(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  const long value = text ? std::strtol(text, &end, 10) : 0;
  // Refuses a missing value, text without digits and trailing characters such as 12x. strtol
  // clamps an overflowing number to the limits of long, which the range check then refuses. On
  // failure `out` keeps its old value.
  if (!text || end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// Always returns false, so a parser can report and give up in one return statement.
bool fail(const std::string& why) {
  std::fprintf(stderr, "tavok-sim area: %s\n", why.c_str());
  return false;
}

// `value` is null when the option was the last argument, so each branch has to handle null before
// using it.
bool parseOption(const std::string& arg, const char* value, AreaSettings& s) {
  auto number = [&](long low, long high, long& out) {
    return readNumber(value, low, high, out) ||
           fail(arg + " needs a number from " + std::to_string(low) + " to " +
                std::to_string(high));
  };
  if (arg == "--area") {
    // Both this option and --first-address accept loopback addresses alone, which keeps the
    // traffic on this machine.
    const auto server = value ? parseLoopbackEndpoint(value) : std::nullopt;
    if (!server)
      return fail("refusing server \"" + std::string(value ? value : "") +
                  "\": give ADDR:PORT inside 127.0.0.0/8");
    s.server = *server;
    return true;
  }
  if (arg == "--first-address") {
    const auto address = value ? parseLoopback(value) : std::nullopt;
    if (!address)
      return fail("refusing address \"" + std::string(value ? value : "") +
                  "\": outside 127.0.0.0/8");
    s.local = *address;
    return true;
  }
  if (arg == "--address") {  // only written into the stored block
    in_addr address{};
    if (!value || ::inet_pton(AF_INET, value, &address) != 1)
      return fail("--address needs a dotted IPv4 address");
    // inet_pton delivers network order, while encodeConfigurationBlock shifts the bytes out of a
    // host-order value.
    s.address = ntohl(address.s_addr);
    return true;
  }
  if (arg == "--card") {
    s.card = value ? parseAreaCard(value) : std::nullopt;
    // An unreadable card leaves s.card empty, which triggers the message here.
    return s.card || fail("--card needs a number, fff,nnnnn, 18 characters or 20 digits");
  }
  if (arg == "--name") {
    if (!value) return fail("--name needs a value");
    // The configuration block carries GBK; if the conversion yields nothing, the bytes are used as
    // typed.
    s.name = utf8ToGbk(value).value_or(value);
    return true;
  }
  if (arg == "--timeout") return number(1, 60000, s.timeout);
  if (arg == "--direction") return number(0, 255, s.direction);
  if (arg == "--device") return number(0, 65535, s.device);
  if (arg == "--count") return number(0, 65535, s.count);
  if (arg == "--port") return number(1, 65535, s.port);
  return fail("unknown option \"" + arg + "\"");
}

bool parse(int argc, char** argv, AreaSettings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      // Help goes to stdout and ends the process with 0, whereas a usage error prints the same
      // text to stderr and returns 2.
      std::fputs(kAreaUsage, stdout);
      std::exit(0);
    }
    // Anything not starting with a dash is the command, which may stand before, between or after
    // the options. An empty argument is treated as an option and refused as unknown.
    if (!arg.empty() && arg[0] != '-') {
      if (!s.command.empty()) return fail("one command only");
      s.command = arg;
      continue;
    }
    // Every option takes the next argument as its value, even one that starts with a dash: in
    // "--card --device 5" the card text is "--device", which is then refused.
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (!parseOption(arg, value, s)) return false;
  }
  static const char* const kCommands[] = {"verify", "add",  "delete", "clear",
                                          "search", "save", "time"};
  bool known = false;
  for (const char* c : kCommands) known = known || s.command == c;
  if (!known)
    return fail(s.command.empty() ? "no command given" : "unknown command \"" + s.command + "\"");
  const bool needsCard = s.command == "verify" || s.command == "add" || s.command == "delete";
  // requestFor dereferences s.card for these three commands and relies on this check.
  if (needsCard && !s.card) return fail(s.command + " needs --card");
  return true;
}

// Expects settings that parse has accepted: the casts lose nothing because the option ranges fit
// the target types, and the last return can stand for "time" because every other known command has
// been handled.
Bytes requestFor(const AreaSettings& s) {
  const std::string& c = s.command;
  if (c == "verify")
    return encodeVerifyRequest(static_cast<std::uint16_t>(s.device), *s.card,
                               static_cast<std::uint8_t>(s.direction));
  if (c == "add") return encodeAddRight(*s.card, static_cast<std::uint16_t>(s.count));
  if (c == "delete") return encodeDeleteRight(*s.card);
  if (c == "clear") return encodeAreaRequest(area::kClear, {});
  if (c == "search") return encodeAreaRequest(area::kSearch, {});
  if (c == "save")
    return encodeAreaRequest(
        area::kSave, encodeConfigurationBlock(s.name, s.address, static_cast<std::uint16_t>(s.port),
                                              static_cast<std::uint16_t>(s.device)));
  return encodeAreaRequest(area::kTime, {});
}

}  // namespace

int runAreaCommandLine(int argc, char** argv) {
  AreaSettings s;
  if (!parse(argc, argv, s)) {
    std::fputs(kAreaUsage, stderr);
    return 2;
  }
  AreaClient client(s.server, s.local);
  std::string error;
  if (!client.open(&error)) {
    std::fprintf(stderr, "tavok-sim area: %s\n", error.c_str());
    return 1;
  }
  // Sends once without retrying; a lost request or answer ends as "no answer" after the timeout.
  const auto answer = client.exchange(requestFor(s), std::chrono::milliseconds(s.timeout));
  if (!answer) {
    std::printf("no answer from %s within %ld ms\n",
                endpointText(s.server.address, s.server.port).c_str(), s.timeout);
    return 1;
  }
  const std::string line = describeAreaAnswer(*answer);
  // The whole line is converted because a search answer may contain a GBK name; ASCII text is the
  // same in both encodings. If the conversion fails, the line is printed unconverted.
  std::printf("%s\n", gbkToUtf8(line).value_or(line).c_str());
  const auto frame = decodeCommandFrame(*answer);
  // For verify, an answer that cannot be decoded counts as a refusal, so a script sees 0 just when
  // the status was 0. For the other commands the exit code does not depend on what the answer
  // says.
  const bool refused = s.command == "verify" && (!frame || frame->status != 0);
  return refused ? 1 : 0;
}

}  // namespace tavoksim
