/*
 * Binds records to the configured insert statement as an ordered run of values. insertRecords
 * opens one stream for a range, and writeRecord feeds it the time, the texts from
 * recordInsertTexts and the photo. Values are matched by position, so a layout and the configured
 * statement must change together. Nothing is committed here; the caller commits or rolls back.
 */
#include "service/storage/RecordInsert.h"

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

// hexCard is given twice because this layout has two places for it, and the suffix is added even
// to an empty nation.
std::vector<std::string> shortLayout(const MsgRecord& r) {
  return {r.name, r.gender, r.nation + "族", r.address, r.cardNo, r.ctrl.hexCard, r.ctrl.hexCard};
}

// Writes 21 values in the usual layout (time, 19 texts, photo) and 9 in the short one; after a
// failed write the remaining ones are skipped.
bool writeRecord(DbStream& stream, const MsgRecord& record, const InsertSettings& settings) {
  bool ok = true;
  if (settings.timeAsText)
    ok = stream.writeText(record.ctrl.logTime.empty() ? record.timeText : record.ctrl.logTime);
  else
    ok = stream.writeTime(record.time);
  for (const std::string& text : recordInsertTexts(record, settings.appId))
    ok = ok && stream.writeText(text);
  // A record without a photo still writes an empty value, which keeps the next record's values in
  // step. The photo is not read when an earlier write failed.
  return ok && stream.writeBytes(recordPhoto(record.cardNo, settings.photo));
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
  DbStream stream;
  if (!stream.open(connection, settings.sql)) {
    error = stream.error();
    return InsertFailure::statement;
  }
  bool ok = true;
  for (std::size_t i = from; ok && i < to; ++i) ok = writeRecord(stream, records[i], settings);
  // close stands first so that it runs even after a failed write; its own failure counts too.
  ok = stream.close() && ok;
  if (ok) return InsertFailure::none;
  error = stream.error();
  // Rows before the refused one may already be in the open unit of work, so the caller must roll
  // back before inserting them again.
  return InsertFailure::row;
}

}  // namespace tavok
