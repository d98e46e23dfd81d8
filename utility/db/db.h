#pragma once
#include <span>
#include <string>
#include <vector>

#include "utility/config/SettingKey.h"
#include "utility/db/ConnectionPool.h"
#include "utility/db/DbConnection.h"
#include "utility/db/DbStatus.h"

namespace tavok {

// The process-wide connection pool (ConnectionPool.h) over unixODBC, made on
// first use and kept until the library is unloaded. Every database access
// of the door service borrows its connection here:
//
//   DbConnection* c = dbGetConnection(index, __FILE__, __LINE__);
//   if (!c) { writeLogLine("错误：获取数据库连接失败！\n"); ... }
//   DbStream s; bool ok = s.open(*c, sql) && ... && s.close();
//   if (!ok) writeLogLine("错误：%s", TAVOK_DB_ERROR_TEXT(s.error()).c_str());
//   DbStatus end = dbReleaseConnection(c, ok, index);
//
// The file and line a caller passes show only in the leak report. The index
// given back must be the one the connection was taken from.
ConnectionPool& connectionPool();

DbConnection* dbGetConnection(int index, const char* file, int line);
DbConnection* dbTakeFree(int index, const char* file, int line);
// Commit (true) or roll back; a failure comes back as the status (the
// connection is then free again or dropped, never left taken).
DbStatus dbReleaseConnection(DbConnection* connection, bool commit, int index);
void dbRetireConnection(DbConnection* connection, int index);
bool dbAllRetired(int index);
// -1: indexes 0 to 9 in turn. Waits for borrowed connections to come back.
void dbClosePool(int index);

// Runs sql on database index 0 with p1..p4 bound as texts in this order and
// appends one record per row: 20 texts (time, name, gender, nation,
// birthday, address, card number, authority, valid from, valid until, info,
// result, door action, then the controller's result code, direction,
// reader and door, then remark, user fields 15 and 9) and the photo, a long
// binary value written to ".\tmp\<card number>.<ext>" with the extension
// photo gives (replacing any file of that name; not written when the card
// number is not a safe file name).
// Reports on standard output only: "ERROR: failed to get connection" or
// "ERROR:" with the database error text. Rows read before an error stay.
//
// The records are of the caller's type (MsgRecord, utility/parsing): the
// database layer knows them only through photoQueryText(record, column),
// which gives the record's text for a column (0 to 19, in the order above).
struct PhotoFileSettings;
template <class Record>
void dbQueryRecordsWithPhotos(const std::string& p1, const std::string& p2, const std::string& p3,
                              const std::string& p4, std::vector<Record>& records,
                              const std::string& sql, const PhotoFileSettings& photo);

// What the photo query reads its rows into: clear() before each row,
// text(column) for each of its text columns, keep() once the row and its
// photo file are complete.
class PhotoQueryRows {
 public:
  virtual ~PhotoQueryRows() = default;
  virtual void clear() = 0;
  virtual std::string& text(int column) = 0;
  virtual void keep() = 0;
};
constexpr int kPhotoQueryTextColumns = 20;
constexpr int kPhotoQueryCardColumn = 6;  // names the photo file
// dbQueryRecordsWithPhotos for any row target.
void dbQueryPhotoRows(const std::string& p1, const std::string& p2, const std::string& p3,
                      const std::string& p4, PhotoQueryRows& rows, const std::string& sql,
                      const PhotoFileSettings& photo);

// [data] parse-image and convert-image of the current folder's config.ini,
// read by the query's caller (readPhotoFileSettings) and handed in.
struct PhotoFileSettings {
  int parseImage = 1;
  int convertImage = 1;
};
std::span<const SettingKey<PhotoFileSettings>> photoFileSettingKeys();
PhotoFileSettings readPhotoFileSettings();
// The photo file's extension: "wlt" when parse-image is 0, else "jpg" when
// convert-image is non-zero and "bmp" when it is 0.
std::string photoFileExtension(const PhotoFileSettings& settings);

template <class Record>
void dbQueryRecordsWithPhotos(const std::string& p1, const std::string& p2, const std::string& p3,
                              const std::string& p4, std::vector<Record>& records,
                              const std::string& sql, const PhotoFileSettings& photo) {
  struct Rows final : PhotoQueryRows {
    explicit Rows(std::vector<Record>& kept) : records(kept) {}
    void clear() override { record.clear(); }
    std::string& text(int column) override { return photoQueryText(record, column); }
    void keep() override { records.push_back(record); }
    std::vector<Record>& records;
    Record record;
  } rows(records);
  dbQueryPhotoRows(p1, p2, p3, p4, rows, sql, photo);
}

}  // namespace tavok
