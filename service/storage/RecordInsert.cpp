#include "service/storage/RecordInsert.h"

#include <algorithm>

#include "utility/db/DbStream.h"

namespace tavok {

namespace {

using RecordText = const std::string& (*)(const MsgRecord&);

// The texts after the time, in the statement's order.
constexpr RecordText kUsualLayout[] = {
    [](const MsgRecord& r) -> const std::string& { return r.name; },
    [](const MsgRecord& r) -> const std::string& { return r.gender; },
    [](const MsgRecord& r) -> const std::string& { return r.nation; },
    [](const MsgRecord& r) -> const std::string& { return r.birthday; },
    [](const MsgRecord& r) -> const std::string& { return r.address; },
    [](const MsgRecord& r) -> const std::string& { return r.cardNo; },
    [](const MsgRecord& r) -> const std::string& { return r.authority; },
    [](const MsgRecord& r) -> const std::string& { return r.validFrom; },
    [](const MsgRecord& r) -> const std::string& { return r.validUntil; },
    [](const MsgRecord& r) -> const std::string& { return r.info; },
    [](const MsgRecord& r) -> const std::string& { return r.result; },
    [](const MsgRecord& r) -> const std::string& { return r.doorAction; },
    [](const MsgRecord& r) -> const std::string& { return r.ctrl.resultCode; },
    [](const MsgRecord& r) -> const std::string& { return r.ctrl.direction; },
    [](const MsgRecord& r) -> const std::string& { return r.ctrl.reader; },
    [](const MsgRecord& r) -> const std::string& { return r.ctrl.door; },
    [](const MsgRecord& r) -> const std::string& { return r.ctrl.userField15; },
    [](const MsgRecord& r) -> const std::string& { return r.ctrl.userField9; },
    [](const MsgRecord& r) -> const std::string& { return r.remark; },
};

constexpr int kShortLayoutApp = 3;
constexpr std::size_t kRowsPerRun = 21;  // rows one run of the insert stores

// hexCard is given twice because this layout has two places for it, and the suffix is added even
// to an empty nation.
std::vector<std::string> shortLayout(const MsgRecord& r) {
  return {r.name, r.gender, r.nation + "族", r.address, r.cardNo, r.ctrl.hexCard, r.ctrl.hexCard};
}

bool writeRecord(DbStream& stream, const MsgRecord& record, const InsertSettings& settings,
                 RecordPhotoFolder& folder) {
  bool ok = true;
  if (settings.timeAsText)
    ok = stream.writeText(record.ctrl.logTime.empty() ? record.timeText : record.ctrl.logTime);
  else
    ok = stream.writeTime(record.time);
  if (settings.appId == kShortLayoutApp) {
    for (const std::string& text : shortLayout(record)) ok = ok && stream.writeText(text);
  } else {
    for (RecordText text : kUsualLayout) ok = ok && stream.writeText(text(record));
  }
  return ok && stream.writeBytes(recordPhoto(record.cardNo, settings.photo, folder));
}

// The statement as configured, each record's values run at once.
InsertFailure insertOneByOne(DbConnection& connection, const std::vector<MsgRecord>& records,
                             std::size_t from, std::size_t to, const InsertSettings& settings,
                             RecordPhotoFolder& folder, DbError& error) {
  DbStream stream;
  if (!stream.openKept(connection, settings.sql)) {
    error = stream.error();
    return InsertFailure::statement;
  }
  bool ok = true;
  for (std::size_t i = from; ok && i < to; ++i)
    ok = writeRecord(stream, records[i], settings, folder);
  ok = stream.close() && ok;
  if (ok) return InsertFailure::none;
  error = stream.error();
  return InsertFailure::row;
}

}  // namespace

std::vector<std::string> recordInsertTexts(const MsgRecord& record, int appId) {
  if (appId == kShortLayoutApp) return shortLayout(record);
  std::vector<std::string> texts;
  texts.reserve(std::size(kUsualLayout));
  for (RecordText text : kUsualLayout) texts.push_back(text(record));
  return texts;
}

InsertFailure insertRecords(DbConnection& connection, const std::vector<MsgRecord>& records,
                            std::size_t from, std::size_t to, const InsertSettings& settings,
                            DbError& error) {
  RecordPhotoFolder spare;  // settings without a folder
  RecordPhotoFolder& folder = settings.photoFolder ? *settings.photoFolder : spare;
  folder.refresh();
  const std::size_t count = to > from ? to - from : 0;
  if (count > 1) {
    // Runs of kRowsPerRun rows, then one run of the rest. Both statements
    // are prepared before any row goes in, so a driver that refuses the
    // form has stored nothing and the rows go one at a time instead.
    const std::size_t runs = std::min(count, kRowsPerRun);
    const std::size_t rest = count % runs;
    DbStream full;
    DbStream last;
    if (full.openKept(connection, settings.sql, runs) &&
        (rest == 0 || last.openKept(connection, settings.sql, rest))) {
      bool ok = true;
      const std::size_t split = to - rest;
      for (std::size_t i = from; ok && i < split; ++i)
        ok = writeRecord(full, records[i], settings, folder);
      ok = full.close() && ok;
      for (std::size_t i = split; ok && i < to; ++i)
        ok = writeRecord(last, records[i], settings, folder);
      ok = last.close() && ok;
      if (ok) return InsertFailure::none;
      error = full.failed() ? full.error() : last.error();
      return InsertFailure::row;
    }
  }
  return insertOneByOne(connection, records, from, to, settings, folder, error);
}

}  // namespace tavok
