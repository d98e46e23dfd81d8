// tavok-sim: simulated door controllers that talk to the door service over
// loopback, for trying the service without hardware.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AdminResponder.h"
#include "AreaCommandLine.h"
#include "DeviceFrame.h"
#include "HttpTextCommand.h"
#include "IdCardRecord.h"
#include "LoopbackAddress.h"
#include "RecordServerCommand.h"
#include "ReportText.h"
#include "SimFleet.h"
#include "SimText.h"

using namespace tavoksim;

namespace {

// Set by the signal handler and polled by the sending and waiting loops, so an interrupted run
// still closes the fleet and prints its summary. A handler may do little more than write a flag of
// this type.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

constexpr const char* kUsage =
    "usage: tavok-sim [options] COMMAND [command options]\n"
    "options:\n"
    "  --server ADDR:PORT     door service, inside 127.0.0.0/8 (default 127.0.0.1:50000)\n"
    "  --controllers N        simulated controllers, 1..5000 (default 1)\n"
    "  --first-address ADDR   address of the first controller (default 127.0.0.2)\n"
    "  --udp                  datagrams instead of TCP\n"
    "  --admin                also receive on each controller's port 65534 and answer\n"
    "                         administration commands there and over the connection\n"
    "  --admin-delay MS       answer administration commands MS late, 0..60000\n"
    "  --admin-fail           answer them with a failure status\n"
    "  --admin-silent         never answer them\n"
    "  --count N              messages per controller, 0..1000000 (default 1)\n"
    "  --rate R               messages per second over all controllers, 1..100000 (default 100)\n"
    "  --duration S           stop sending after S seconds, 1..3600 (default 60)\n"
    "  --wait S               keep receiving S seconds after the last send, 0..600 (default 2)\n"
    "  --quiet                print the summary only\n"
    "commands:\n"
    "  listen                 connect and print what arrives\n"
    "  keepalive              keep-alive byte\n"
    "  heartbeat [--device-id ID]            connection check (kind 4)\n"
    "  log [--kind 1|2|3|7] [--card C] [--text REPORT] [--flag F]   log report\n"
    "  frame --type T [--payload TEXT] [--flag F]                   any report frame\n"
    "  swipe [--card C] [--text REPORT] [--not-opened]   card-swipe text\n"
    "  idcard [--name N] [--number N] [--ext REPORT] [--bare]       identity-card reader record\n"
    "  http TEXT              text command in an HTTP GET (e.g. .gettime.123)\n"
    "  area COMMAND [...]     ask an area server: verify, add, delete, clear, search, save, time\n"
    "                         (tavok-sim area --help)\n"
    "  record-server [...]    a record server on loopback (tavok-sim record-server --help)\n"
    "--not-opened (swipe, log): the controller did not open the door itself (result\n"
    "field 1), so the service opens it when its checks let the card pass.\n"
    "texts are UTF-8 here and GBK on the wire; a report text's field 2 {n} becomes the controller "
    "number.\n";

struct Settings {
  Endpoint server{0x7F000001, 50000};
  std::uint32_t firstAddress = 0x7F000002;
  long controllers = 1;
  bool udp = false;
  bool admin = false;
  long adminDelay = 0;
  bool adminFail = false;
  bool adminSilent = false;
  long count = 1;
  long rate = 100;
  long duration = 60;
  long wait = 2;
  bool quiet = false;
  std::string command;
  std::string commandText;  // http TEXT
  long kind = 2;
  long type = -1;
  std::optional<std::uint32_t> flag;
  std::string card;
  std::string text;
  std::string payload;
  std::string deviceId;
  std::string name;  // empty: a sample name
  std::string number = "110101199001011234";
  std::string extension;
  bool bare = false;
  bool notOpened = false;  // result field 1 instead of 0
};

// Accepts the text only if all of it is a decimal number within the limits, so "12x" and an empty
// text fail. Leaves out unchanged on failure, which keeps the default in place.
bool readLong(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// Parses the command line; prints the reason and returns false when wrong.
bool parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](long low, long high, long& out) {
      const char* v = value();
      if (v && readLong(v, low, high, out)) return true;
      std::fprintf(stderr, "tavok-sim: %s needs a number from %ld to %ld\n", arg.c_str(), low,
                   high);
      return false;
    };
    auto text = [&](std::string& out) {
      const char* v = value();
      if (!v) std::fprintf(stderr, "tavok-sim: %s needs a value\n", arg.c_str());
      if (v) out = v;
      return v != nullptr;
    };
    if (arg == "--server") {
      const char* v = value();
      const auto server = v ? parseLoopbackEndpoint(v) : std::nullopt;
      if (!server) {
        std::fprintf(stderr,
                     "tavok-sim: refusing server \"%s\": give ADDR:PORT inside 127.0.0.0/8\n",
                     v ? v : "");
        return false;
      }
      s.server = *server;
    } else if (arg == "--first-address") {
      const char* v = value();
      const auto address = v ? parseLoopback(v) : std::nullopt;
      if (!address) {
        std::fprintf(stderr, "tavok-sim: refusing controller address \"%s\": outside 127.0.0.0/8\n",
                     v ? v : "");
        return false;
      }
      s.firstAddress = *address;
    } else if (arg == "--controllers") {
      if (!number(1, 5000, s.controllers)) return false;
    } else if (arg == "--count") {
      if (!number(0, 1000000, s.count)) return false;
    } else if (arg == "--rate") {
      if (!number(1, 100000, s.rate)) return false;
    } else if (arg == "--duration") {
      if (!number(1, 3600, s.duration)) return false;
    } else if (arg == "--wait") {
      if (!number(0, 600, s.wait)) return false;
    } else if (arg == "--kind") {
      if (!number(1, 7, s.kind)) return false;
    } else if (arg == "--type") {
      if (!number(0, 255, s.type)) return false;
    } else if (arg == "--flag") {
      long flag = 0;
      if (!number(0, 0xFFFFFFFFL, flag)) return false;
      s.flag = static_cast<std::uint32_t>(flag);
    } else if (arg == "--udp") {
      s.udp = true;
    } else if (arg == "--admin") {
      s.admin = true;
    } else if (arg == "--admin-delay") {
      if (!number(0, 60000, s.adminDelay)) return false;
    } else if (arg == "--admin-fail") {
      s.adminFail = true;
    } else if (arg == "--admin-silent") {
      s.adminSilent = true;
    } else if (arg == "--quiet") {
      s.quiet = true;
    } else if (arg == "--bare") {
      s.bare = true;
    } else if (arg == "--not-opened") {
      s.notOpened = true;
    } else if (arg == "--card") {
      if (!text(s.card)) return false;
    } else if (arg == "--text") {
      if (!text(s.text)) return false;
    } else if (arg == "--payload") {
      if (!text(s.payload)) return false;
    } else if (arg == "--device-id") {
      if (!text(s.deviceId)) return false;
    } else if (arg == "--name") {
      if (!text(s.name)) return false;
    } else if (arg == "--number") {
      if (!text(s.number)) return false;
    } else if (arg == "--ext") {
      if (!text(s.extension)) return false;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] != '-' && s.command.empty()) {
      s.command = arg;
      if (arg == "http" && !text(s.commandText)) return false;
    } else {
      std::fprintf(stderr, "tavok-sim: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
      return false;
    }
  }
  static const char* const kCommands[] = {"listen", "keepalive", "heartbeat", "log",
                                          "frame",  "swipe",     "idcard",    "http"};
  for (const char* known : kCommands) {
    if (s.command == known) {
      if (s.command == "frame" && s.type < 0) {
        std::fprintf(stderr, "tavok-sim: frame needs --type\n");
        return false;
      }
      return true;
    }
  }
  std::fprintf(stderr, "tavok-sim: %s\n%s",
               s.command.empty() ? "no command given" : "unknown command", kUsage);
  return false;
}

// Local time in 19 characters, such as "2031-02-03 04:05:06", which fits the buffer with its
// terminating zero.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// UTF-8 from the command line into GBK for the wire; {n} becomes the
// controller's number.
std::string wireText(std::string text, std::size_t index) {
  // Replaces each {n} and searches on from the same place; the inserted digits cannot form another
  // {n}, so the loop ends. Index 0 turns "SIM-{n}" into "SIM-1".
  for (auto at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at)) {
    text.replace(at, 3, std::to_string(index + 1));
  }
  // A text that cannot be converted goes out with its original bytes.
  return utf8ToGbk(text).value_or(text);
}

std::string reportFor(const Settings& s, std::size_t index, long kind) {
  if (!s.text.empty()) return wireText(s.text, index);
  ReportText r;
  r.cardNo = s.card.empty() ? std::to_string(10000000 + index) : wireText(s.card, index);
  r.deviceId = "SIM-" + std::to_string(index + 1);
  r.resultCode = s.notOpened ? "1" : "0";
  r.logTime = nowText();
  r.reader = "1";
  r.door = "1";
  r.direction = "1";
  r.deviceName = "模拟控制器" + std::to_string(index + 1);
  if (kind == 1) r.msgSubtype = "1";
  r.recordFlag = 1;
  return r.text();
}

// Builds the sample identity card, in which only the name and number can be chosen. A chosen text
// that is not valid UTF-8 becomes empty and does not fall back to the sample.
IdCardDocument documentFor(const Settings& s) {
  IdCardDocument d;
  d.name = s.name.empty() ? u"张三" : utf8ToUtf16(s.name).value_or(u"");
  d.nationCode = u"01";
  d.birthDate = u"19900101";
  d.address = u"北京市东城区";
  d.number = utf8ToUtf16(s.number).value_or(u"");
  d.authority = u"北京市公安局";
  d.validFrom = u"20200101";
  d.validUntil = u"20400101";
  return d;
}

// Sends the command's message number `seq` from one controller.
bool sendOne(const Settings& s, SimController& c, std::size_t index, std::uint32_t seq) {
  // Without --flag the flag equals the message number, starting at 1. All controllers use the same
  // number in one round, so it tells messages apart only within one controller.
  const std::uint32_t flag = s.flag.value_or(seq);
  const std::string& cmd = s.command;
  if (cmd == "keepalive") return c.sendKeepAlive();
  if (cmd == "heartbeat") {
    const std::string id =
        s.deviceId.empty() ? "SIM-" + std::to_string(index + 1) : wireText(s.deviceId, index);
    return c.sendDeviceFrame(DeviceFrameKind::Heartbeat, flag,
                             heartbeatText(std::to_string(index + 1), id));
  }
  // Must come before the general log case: a kind 3 report is not sent as plain text but as an
  // encoded identity card with the report attached.
  if (cmd == "log" && s.kind == 3) {
    const Bytes record = encodeIdCardFrame(documentFor(s), reportFor(s, index, 3));
    return c.sendDeviceFrame(3, flag, record);
  }
  if (cmd == "log")
    return c.sendDeviceFrame(static_cast<std::uint8_t>(s.kind), flag,
                             toBytes(reportFor(s, index, s.kind)));
  if (cmd == "frame")
    return c.sendDeviceFrame(static_cast<std::uint8_t>(s.type), flag,
                             toBytes(wireText(s.payload, index)));
  // Asks for a kind 2 report whatever --kind says, so the text has no message subtype.
  if (cmd == "swipe") return c.sendCardSwipe(reportFor(s, index, 2));
  if (cmd == "idcard") {
    const std::string ext =
        s.extension.empty() ? reportFor(s, index, 3) : wireText(s.extension, index);
    return c.sendIdCardRecord(documentFor(s), ext, s.bare);
  }
  if (cmd == "http") return c.sendHttpCommand(wireText(s.commandText, index));
  // Nothing to send counts as success; main does not call sendAll for listen anyway.
  return true;  // listen
}

std::string describe(const Received& r) {
  switch (r.kind) {
    case ReceivedKind::Greeting:
      return "greeting 0xCA";
    case ReceivedKind::KeepAliveAnswer:
      return "keep-alive answer 0xC9";
    case ReceivedKind::RightsWaiting:
      return "keep-alive answer 0xCB (rights waiting)";
    // Relies on a command frame arriving with its frame set. The description may hold GBK text
    // from the wire, so it is converted for the terminal, or printed as it is when that fails.
    case ReceivedKind::CommandFrame: {
      const std::string line = describeCommandFrame(*r.frame);
      return gbkToUtf8(line).value_or(line);
    }
    case ReceivedKind::Other:
      break;
  }
  // The full size is given but only the first 64 bytes are listed, so a 200-byte message prints
  // "200 bytes:" and 64 hex pairs.
  return std::to_string(r.bytes.size()) +
         " bytes: " + hexText(r.bytes.data(), std::min<std::size_t>(r.bytes.size(), 64));
}

const char* channelName(Channel channel) {
  switch (channel) {
    case Channel::Stream:
      return "tcp";
    case Channel::Datagram:
      return "udp";
    case Channel::Admin:
      return "admin";
  }
  return "";
}

// Messages skipped because their controller was closed count in neither number.
struct Totals {
  std::size_t sent = 0;
  std::size_t failed = 0;
};

// Sends in rounds, one message from each open controller before any sends its next. With 3
// controllers and --count 2 the order is 1 2 3 1 2 3. Ends early on an interrupt or at the
// deadline and returns what was counted so far.
Totals sendAll(const Settings& s, SimFleet& fleet, std::size_t open) {
  using Clock = std::chrono::steady_clock;
  Totals totals;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(s.duration);
  // The rate is at least 1, so the division is defined; 100 per second gives 10 ms between
  // messages across all controllers together.
  const auto gap = std::chrono::nanoseconds(1000000000L / s.rate);
  std::size_t slot = 0;
  for (long k = 0; k < s.count && !interrupted; ++k) {
    for (std::size_t i = 0; i < open && !interrupted; ++i) {
      // Each time is reckoned from the start, not from the previous send, so delays do not add up:
      // at 100 per second slot 250 is due after 2.5 s. After a slow send the following ones go out
      // without sleeping until the schedule is met again.
      const auto due = start + gap * slot++;
      // The first test avoids sleeping towards a time past the end, the second stops a run that
      // has fallen behind its schedule.
      if (due > deadline || Clock::now() > deadline) return totals;
      std::this_thread::sleep_until(due);
      SimController& c = fleet.at(i);
      // A closed controller still uses up its slot, so the others do not send faster because of
      // it.
      if (!c.isOpen()) continue;
      if (sendOne(s, c, i, static_cast<std::uint32_t>(k + 1))) {
        ++totals.sent;
      } else {
        ++totals.failed;
      }
    }
  }
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  // The subcommand gets the arguments from its own name on, so that name takes the place of the
  // program name. This happens before the signal handlers below are installed.
  if (argc > 1 && std::string(argv[1]) == "area") return runAreaCommandLine(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "record-server") {
    return runRecordServerCommand(argc - 1, argv + 1);
  }
  Settings s;
  // Status 2 means a wrong command line; 1 means that no controller opened or that a send failed.
  if (!parse(argc, argv, s)) return 2;
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

  SimFleetOptions options;
  options.controller.server = s.server;
  options.controller.localAddress = s.firstAddress;
  options.controller.transport = s.udp ? Transport::Udp : Transport::Tcp;
  options.controller.listenAdmin = s.admin;
  // Nothing here reads stored messages later: printing works through the observer and the summary
  // through the counts.
  options.controller.keepReceived = false;
  options.count = static_cast<std::size_t>(s.controllers);
  SimFleet fleet(options);

  std::mutex printMutex;
  const SimController::Observer print = [&](const SimController& from, const Received& r) {
    if (s.quiet) return;
    // Keeps the lines of different controllers whole if they report at the same time; the summary
    // at the end takes the same lock.
    std::lock_guard lock(printMutex);
    std::printf("%s <- %s %s\n", from.managedKey().c_str(), channelName(r.channel),
                describe(r).c_str());
    std::fflush(stdout);
  };
  // With --admin each controller answers administration commands as a
  // controller would; the responders go after the fleet has closed.
  std::vector<std::unique_ptr<AdminResponder>> responders;
  const AdminBehaviour behaviour{std::chrono::milliseconds(s.adminDelay), s.adminFail,
                                 s.adminSilent, true};
  // Done before openAll, so that something received right after connecting already finds its
  // observer. With --admin the print function goes to the responder instead of being set on the
  // controller directly.
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    SimController& c = fleet.at(i);
    if (!s.admin) {
      c.setObserver(print);
      continue;
    }
    SearchIdentity id;
    id.name = "SIM-" + std::to_string(i + 1);
    // Fits 16 bits, as parse allows at most 5000 controllers.
    id.deviceNumber = static_cast<std::uint16_t>(i + 1);
    id.ip = c.localAddress();
    responders.push_back(std::make_unique<AdminResponder>(c, id, behaviour, print));
  }
  std::string error;
  const std::size_t open = fleet.openAll(&error);
  // An error does not end the run by itself; it goes on with the controllers that did open.
  if (!error.empty()) std::fprintf(stderr, "tavok-sim: %s\n", error.c_str());
  if (open == 0) return 1;
  if (!s.quiet)
    std::printf("%zu of %zu controllers ready, server %s\n", open, fleet.size(),
                endpointText(s.server.address, s.server.port).c_str());

  const Totals totals = s.command == "listen" ? Totals{} : sendAll(s, fleet, open);
  // Waits in steps of 100 ms so that an interrupt ends it quickly; --wait 2 makes 20 steps.
  for (long tenth = 0; tenth < s.wait * 10 && !interrupted; ++tenth) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Summed over all controllers by the numeric value of ReceivedKind. The summary picks the sums
  // by position, from 0 for greetings to 4 for other, so a change in the order of that enumeration
  // must be carried over there.
  std::size_t counts[kReceivedKinds] = {};
  for (const auto& c : fleet.controllers()) {
    for (std::size_t k = 0; k < kReceivedKinds; ++k)
      counts[k] += c->count(static_cast<ReceivedKind>(k));
  }
  // Closed before the print lock is taken, so an observer still waiting to print can finish and is
  // not held up by the summary.
  fleet.closeAll();
  std::lock_guard lock(printMutex);
  std::printf(
      "sent %zu, failed %zu; received greetings %zu, keep-alive answers %zu (rights waiting %zu), "
      "frames %zu, other %zu\n",
      totals.sent, totals.failed, counts[0], counts[1], counts[2], counts[3], counts[4]);
  // An interrupt alone does not make the run a failure.
  return totals.failed == 0 ? 0 : 1;
}
