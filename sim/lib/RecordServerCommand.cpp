/*
 * Runs the record-server subcommand. parse fills RecordServerOptions from the arguments and stops
 * at the first wrong one with a message on stderr, before a server exists. The server then
 * listens, its real endpoint is printed, and run serves with printLine as its output and the
 * interrupted flag as its sign to stop.
 */
#include "RecordServerCommand.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SimRecordServer.h"

namespace tavoksim {

const char* const kRecordServerUsage =
    "usage: tavok-sim record-server [options]\n"
    "  --listen ADDR:PORT     listen inside 127.0.0.0/8; port 0 picks a free one (default "
    "127.0.0.1:3000)\n"
    "  --user ID,NAME,CERTSN,CID   a user of the list (repeat; fields may be empty)\n"
    "  --total N              TOTALRECORD of the download answers (default the number of users)\n"
    "  --error-code N         ERRORCODE of every download answer (default 0)\n"
    "  --error-message TEXT   its ERRORMESSAGE, and that of a refused upload\n"
    "  --fail-upload N        refuse the N-th upload with ERRORCODE 1\n"
    "  --silent               take requests and never answer\n"
    "  --split-ms MS          send each answer in two pieces MS apart, 0..10000\n"
    "  --lower-case           element names in small letters\n"
    "  --answer TEXT          send TEXT as every answer\n"
    "  --count N              requests answered before ending, 1..100000 (default 100)\n"
    "  --duration S           end after S seconds, 1..3600 (default 60)\n"
    "prints each request it takes (control bytes as \\xHH) and what it answered; texts are "
    "UTF-8.\n";

namespace {

// A signal handler may do very little, so onInterrupt only sets this flag, and run gets its
// address.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

bool readNumber(std::string_view text, long low, long high, long& out) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number inside the range. On failure out keeps its old value, so
  // defaults survive.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return false;
  out = value;
  return true;
}

bool parseListen(std::string_view text, Endpoint& out) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const auto address = parseLoopback(text.substr(0, colon));
  long port = 0;
  // Port 0 is allowed here, unlike in parseLoopbackEndpoint, because it asks for a free port.
  if (!address || !readNumber(text.substr(colon + 1), 0, 65535, port)) return false;
  out = Endpoint{*address, static_cast<std::uint16_t>(port)};
  return true;
}

bool parseUser(std::string_view text, SimUser& out) {
  std::string fields[4];
  std::size_t field = 0;
  for (char c : text) {
    // Only the first three commas separate, so later ones stay in the last field: "7,Li,A1,9,8"
    // gives the CID "9,8". Fields that are not given stay empty.
    if (c == ',' && field < 3) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  // The id must be a number in the 32-bit range; an empty one fails because no digit is found. The
  // lower limit is written as a subtraction because 2147483648 may not fit in a long.
  if (!readNumber(fields[0], -2147483647L - 1, 2147483647L, out.id)) return false;
  out.name = fields[1];
  out.certSn = fields[2];
  out.cid = fields[3];
  return true;
}

bool parse(int argc, char** argv, RecordServerOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // This only looks ahead. An option that takes a value must advance i itself, or the value
    // would be read as the next option.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](long low, long high, long& out) {
      // The comma expression steps over the value and then returns true.
      if (value && readNumber(value, low, high, out)) return ++i, true;
      std::fprintf(stderr, "tavok-sim: %s needs a number from %ld to %ld\n", arg.c_str(), low,
                   high);
      return false;
    };
    auto text = [&](std::string& out) {
      if (!value) std::fprintf(stderr, "tavok-sim: %s needs a value\n", arg.c_str());
      // The next argument is taken whatever it looks like, so "--error-message --silent" sets the
      // message to "--silent".
      if (value) out = argv[++i];
      return value != nullptr;
    };
    long n = 0;
    std::string t;
    if (arg == "--listen") {
      if (!value || !parseListen(value, o.listen)) {
        std::fprintf(stderr, "tavok-sim: refusing \"%s\": give ADDR:PORT inside 127.0.0.0/8\n",
                     value ? value : "");
        return false;
      }
      ++i;
    } else if (arg == "--user") {
      SimUser user;
      if (!value || !parseUser(value, user)) {
        std::fprintf(stderr, "tavok-sim: --user needs ID,NAME,CERTSN,CID with a numeric ID\n");
        return false;
      }
      o.users.push_back(user);
      ++i;
    } else if (arg == "--total") {
      if (!number(-2147483647L - 1, 2147483647L, n)) return false;
      // The total is assigned only when the option is given, which leaves the default in place
      // otherwise.
      o.total = n;
    } else if (arg == "--error-code") {
      if (!number(-2147483647L - 1, 2147483647L, o.errorCode)) return false;
    } else if (arg == "--error-message") {
      if (!text(o.errorMessage)) return false;
    } else if (arg == "--fail-upload") {
      if (!number(0, 100000, o.failUpload)) return false;
    } else if (arg == "--silent") {
      o.silent = true;
    } else if (arg == "--split-ms") {
      if (!number(0, 10000, o.splitMs)) return false;
    } else if (arg == "--lower-case") {
      o.lowerCase = true;
    } else if (arg == "--answer") {
      if (!text(t)) return false;
      o.answer = t;
    } else if (arg == "--count") {
      if (!number(1, 100000, o.count)) return false;
    } else if (arg == "--duration") {
      if (!number(1, 3600, o.duration)) return false;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kRecordServerUsage, stdout);
      // Help ends the process at once with status 0, so arguments behind it are not looked at.
      std::exit(0);
    } else {
      std::fprintf(stderr, "tavok-sim: unknown argument \"%s\"\n%s", arg.c_str(),
                   kRecordServerUsage);
      return false;
    }
  }
  return true;
}

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe or file is normally buffered in blocks; flushing lets a reader see each line
  // as it happens.
  std::fflush(stdout);
}

}  // namespace

int runRecordServerCommand(int argc, char** argv) {
  RecordServerOptions options;
  if (!parse(argc, argv, options)) return 2;
  // The handlers are installed before listening, so a signal that arrives during the start is kept
  // in the flag instead of ending the process.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  SimRecordServer server(options);
  std::string error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "tavok-sim: %s\n", error.c_str());
    return 1;
  }
  // The port comes from the server, not from the options, because with port 0 the real one is
  // known only after listen.
  printLine("record server listening on " + endpointText(options.listen.address, server.port()));
  server.run(printLine, &interrupted);
  return 0;
}

}  // namespace tavoksim
