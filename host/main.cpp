// tavok-host: a host program for libtavok.so. It loads the library with
// dlopen, prints every report the library makes ("kind<TAB>text"), runs
// commands given as --call arguments or as "cmdcode|params" lines on standard
// input, and prints each result, each on one line with its control bytes
// escaped ("\\", "\t", "\n", "\r", "\xHH"). End of input, Ctrl-C, SIGTERM or
// SIGHUP ends it; with --serve the door service is started first (cmdcode 0)
// and stopped last (cmdcode 1); with --until-signal standard input is not
// read and only a signal ends it. The exit status is 1 when the start or a
// --call command answers FAILED.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HostText.h"
#include "Library.h"
#include "Output.h"
#include "StopSignals.h"

namespace {

struct Options {
  std::string libraryPath;
  bool serve = false;
  bool untilSignal = false;
  bool quiet = false;
  std::vector<CommandInput> calls;
};

const char* kUsage =
    "usage: tavok-host [--library PATH] [--serve] [--until-signal] [--quiet]\n"
    "                  [--call CMDCODE PARAMS]...\n"
    "  --library PATH   the library to load (default: libtavok.so beside tavok-host,\n"
    "                   else in the library folder of the installed tree)\n"
    "  --serve          start the door service (cmdcode 0) first, stop it (cmdcode 1) last\n"
    "  --call CMD TEXT  run one command and print its result; may be repeated.\n"
    "                   Without --call, commands are read from standard input,\n"
    "                   one \"cmdcode|params\" per line (e.g. \"99|\", \"91|1500\").\n"
    "  --until-signal   read no standard input: after the --call commands, wait for\n"
    "                   SIGTERM, SIGINT or SIGHUP (for a service manager, nohup, cron)\n"
    "  --quiet          print reports and results only, not the run log's echo\n"
    "                   (the run-log file is written as ever)\n"
    "Results and reports (\"kind<TAB>text\") are printed one a line, with control\n"
    "bytes escaped: \\\\ \\t \\n \\r, others as \\xHH. Exit status 1 when the\n"
    "start (cmdcode 0) or a --call command answers FAILED, 2 for a wrong command line.\n";

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--library" && i + 1 < argc) {
      options.libraryPath = argv[++i];
    } else if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--until-signal") {
      options.untilSignal = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--call" && i + 2 < argc) {
      std::optional<int> cmdcode = parseCmdcode(argv[i + 1]);
      if (!cmdcode) return false;
      options.calls.push_back(CommandInput{*cmdcode, argv[i + 2]});
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Reports may come from several library threads at once; printLine
// serialises them. Control bytes are printed escaped, so a text from a
// controller is always one line and never looks like a line of its own.
// 0 lets the library go on as it would without a host decision
// (acknowledge and store the record).
int printReport(int kind, const char* text) {
  const std::string utf8 = gbkToUtf8(text != nullptr ? text : "");
  printLine(std::to_string(kind) + "\t" + escapeControlBytes(utf8));
  return 0;
}

bool isFailure(const std::string& result) { return result.rfind("FAILED", 0) == 0; }

// Runs one command, prints its result and returns it (UTF-8).
std::string runAndPrint(const Library& library, const CommandInput& input) {
  const std::string result = gbkToUtf8(library.call(input.cmdcode, utf8ToGbk(input.params)));
  printLine(escapeControlBytes(result));
  return result;
}

void runLine(const Library& library, const std::string& line) {
  if (line.empty() || line == "\r") return;
  std::optional<CommandInput> input = parseCommandLine(line);
  if (!input) {
    printError("not a command (cmdcode|params): " + line);
    return;
  }
  runAndPrint(library, *input);
}

// Reads lines from standard input until its end or a stop signal.
void readCommands(const Library& library, const StopSignals& signals) {
  const bool watchSignals = signals.descriptor() >= 0;
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.descriptor(), POLLIN, 0}};
    int ready = poll(fds, watchSignals ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watchSignals && (fds[1].revents & POLLIN)) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      runLine(library, line);
    }
  }
  if (!pending.empty()) runLine(library, pending);
}

// The --call commands in order, until a stop signal; true when none
// answered FAILED.
bool runCalls(const Library& library, const Options& options, const StopSignals& signals) {
  bool allDone = true;
  for (const CommandInput& input : options.calls) {
    if (signals.requested()) break;
    if (isFailure(runAndPrint(library, input))) allDone = false;
  }
  return allDone;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (options.libraryPath.empty()) options.libraryPath = defaultLibraryPath();
  if (options.quiet && !silenceLibraryEcho()) printError("--quiet: the run log's echo stays on");

  StopSignals signals;
  Library library;
  if (!library.open(options.libraryPath)) {
    printError("cannot load " + options.libraryPath + ": " + library.error());
    return 1;
  }
  library.setCallback(printReport);
  if (options.serve && isFailure(runAndPrint(library, CommandInput{0, ""}))) {
    library.setCallback(nullptr);
    return 1;
  }
  bool allDone = true;
  if (!options.calls.empty()) allDone = runCalls(library, options, signals);
  if (options.untilSignal) {
    signals.wait();
  } else if (options.calls.empty()) {
    readCommands(library, signals);
  }
  signals.releaseForStop();
  if (options.serve) runAndPrint(library, CommandInput{1, ""});
  library.setCallback(nullptr);
  return allDone ? 0 : 1;
}
