#include "utility/db/db.h"

#include <cstdio>

#include "platform/Files.h"
#include "platform/Profile.h"
#include "utility/base/BlockingCall.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnector.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kPhotoPiece = 65536;
constexpr std::size_t kLongestPhotoName = 64;

constexpr SettingAt kCurrent{SettingMoment::Once, SettingFile::CurrentFolder};
constexpr SettingKey<PhotoFileSettings> kPhotoRows[] = {
    intKey(kCurrent, "data", "parse-image", 1, &PhotoFileSettings::parseImage),
    intKey(kCurrent, "data", "convert-image", 1, &PhotoFileSettings::convertImage),
};

bool readPhotoRow(DbStream& stream, PhotoQueryRows& rows, std::string& photo) {
  rows.clear();
  for (int column = 0; column < kPhotoQueryTextColumns; ++column)
    if (!stream.readText(rows.text(column))) return false;
  return stream.readBytes(photo);
}

// The card number names the file, so one that could name another folder
// ("../x") gets no file; the row is kept, as when the file cannot be made.
void writePhotoFile(const std::string& cardNo, const std::string& photo,
                    const std::string& extension) {
  if (!isSafeNameComponent(cardNo) || cardNo.size() > kLongestPhotoName) return;
  std::FILE* file = platform::openFile(".\\tmp\\" + cardNo + "." + extension, "wb");
  if (!file) return;
  for (std::size_t at = 0; at < photo.size(); at += kPhotoPiece) {
    std::size_t piece = std::min(kPhotoPiece, photo.size() - at);
    if (std::fwrite(photo.data() + at, 1, piece, file) != piece) break;
  }
  std::fclose(file);
}

// The query's rows into records; false with the error text on failure.
bool readPhotoRecords(DbConnection& connection, const std::string (&values)[4],
                      PhotoQueryRows& rows, const std::string& sql, const std::string& extension,
                      std::string& errorText) {
  try {
    DbStream stream;
    bool ok = stream.open(connection, sql);
    for (const std::string& value : values) ok = ok && stream.writeText(value);
    std::string photo;
    while (ok && !stream.eof()) {
      ok = readPhotoRow(stream, rows, photo);
      if (!ok) break;
      writePhotoFile(rows.text(kPhotoQueryCardColumn), photo, extension);
      rows.keep();
    }
    ok = stream.close() && ok;
    if (!ok) errorText = TAVOK_DB_ERROR_TEXT(stream.error());
    return ok;
  } catch (...) {
    errorText = kUnknownDbException;
    return false;
  }
}

}  // namespace

ConnectionPool& connectionPool() {
  static OdbcConnector connector;  // made first, so the environment outlives the pool
  // Function statics are destroyed in reverse order, so the pool goes before the connector it was
  // given.
  static ConnectionPool pool(connector);
  return pool;
}

// Work the thread holds back (a message worker's answers) goes out before a
// request that can wait.
DbConnection* dbGetConnection(int index, const char* file, int line) {
  beforeBlocking();
  return connectionPool().getConnection(index, file, line);
}

DbConnection* dbTakeFree(int index, const char* file, int line) {
  beforeBlocking();
  return connectionPool().takeFree(index, file, line);
}

DbStatus dbReleaseConnection(DbConnection* connection, bool commit, int index) {
  return connectionPool().release(connection, commit, index);
}

void dbRetireConnection(DbConnection* connection, int index) {
  connectionPool().retire(connection, index);
}

bool dbAllRetired(int index) { return connectionPool().allRetired(index); }

void dbClosePool(int index) { connectionPool().close(index); }

std::string photoFileExtension(const PhotoFileSettings& settings) {
  if (settings.parseImage == 0) return "wlt";
  return settings.convertImage != 0 ? "jpg" : "bmp";
}

std::span<const SettingKey<PhotoFileSettings>> photoFileSettingKeys() { return kPhotoRows; }

PhotoFileSettings readPhotoFileSettings() {
  PhotoFileSettings settings;
  readSettings(photoFileSettingKeys(), settings);
  return settings;
}

void dbQueryPhotoRows(const std::string& p1, const std::string& p2, const std::string& p3,
                      const std::string& p4, PhotoQueryRows& rows, const std::string& sql,
                      const PhotoFileSettings& photo) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  if (!connection) {
    std::printf("ERROR: failed to get connection\n");
    std::fflush(stdout);
    return;
  }
  const std::string values[4] = {p1, p2, p3, p4};
  std::string errorText;
  bool ok = readPhotoRecords(*connection, values, rows, sql, photoFileExtension(photo), errorText);
  DbStatus end = dbReleaseConnection(connection, ok, 0);
  if (ok && !end.ok) errorText = TAVOK_DB_ERROR_TEXT(DbError(end));
  if (!errorText.empty()) {
    std::printf("ERROR:%s\n", errorText.c_str());
    std::fflush(stdout);
  }
}

}  // namespace tavok
