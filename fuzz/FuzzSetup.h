#pragma once
#include "utility/log/RunLog.h"
#include "utility/parsing/ReportParser.h"

using namespace tavok;

// Parsers whose settings keep a fuzz run from writing files: no photo
// decoder, no bad-frame dumps, no debug text. Log lines go to standard
// output only.
inline const ReportParser& fuzzParser(bool specialId, bool multiBlock) {
  static const bool logClosed = [] {
    closeLogFile();
    return true;
  }();
  (void)logClosed;
  auto settings = [](int specialIdValue, int multiBlockValue) {
    ParseSettings s;
    s.record = {0, specialIdValue, multiBlockValue};
    s.idCard = {1, 0, 0};
    s.photo.parseImage = 2;
    return s;
  };
  static const ReportParser parsers[4] = {
      ReportParser(settings(0, 0)), ReportParser(settings(0, 1)), ReportParser(settings(1, 0)),
      ReportParser(settings(1, 1))};
  return parsers[(specialId ? 2 : 0) + (multiBlock ? 1 : 0)];
}
