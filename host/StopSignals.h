#pragma once

// SIGINT, SIGTERM and SIGHUP as requests to stop: each writes a byte into a
// pipe that the waits of the host program watch, so a signal never ends the
// program while the service runs (a closed terminal or session sends
// SIGHUP; the service must still store what it acknowledged). SIGPIPE is
// ignored: a reader of the output that went away must not end the program
// either.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The descriptor that becomes readable once a stop was asked for; -1 when
  // no pipe could be made (the signals then keep their default action).
  int descriptor() const;
  bool requested() const;
  // Waits until a stop is asked for.
  void wait() const;
  // While the service stops: a second Ctrl-C or SIGTERM ends the program at
  // once, as they would without a host; a hang-up is ignored.
  void releaseForStop() const;
};
