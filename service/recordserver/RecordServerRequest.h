#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The requests of the record-server protocol, as the bytes that go on the
// wire (UTF-8). The fixed texts are the server's, byte for byte: the prolog
// without "?", two blanks before each inner download element, the closing
// "</ PASSTIME >", no line breaks. Values are XML-escaped, so a card text
// or remark can never add or close an element.

// Room of one request, and of one answer.
constexpr std::size_t kRecordServerTextLimit = 10240;

// "&", "<" and ">" as entities; every other byte unchanged.
std::string xmlEscaped(std::string_view text);

// The download of the page after user index, perCount users long.
std::string downloadRequest(int index, int perCount);

// CERTSN and CID of an uploaded record, from its card number: a number
// shorter than 18 characters, or one whose four characters from the 14th on
// read as the number 0, goes as CERTSN (its first 13 characters) with an
// empty CID; any other number goes as CID with an empty CERTSN.
struct UploadIds {
  std::string certSn;
  std::string cid;
  bool operator==(const UploadIds&) const = default;
};
UploadIds uploadIds(const std::string& cardNo);

// True for the records an upload sends: door action "0" or "1".
bool isUploaded(const MsgRecord& record);

// One record's element: USERID the remark, CERTSN and CID from the card
// number, PASSTIME the time text (GBK texts, converted and escaped).
std::string uploadRecordElement(const MsgRecord& record);

// One upload request being put together: the opening with the record count
// of the whole upload, the records added, the closing. Never longer than
// kRecordServerTextLimit.
class UploadRequest {
 public:
  explicit UploadRequest(int recordCount);

  // Appends the record's element; false (nothing added) when the request
  // would then no longer fit.
  bool add(const MsgRecord& record);
  int records() const { return records_; }
  // The whole request, closed.
  std::string text() const;

 private:
  std::string text_;  // without the closing
  int records_ = 0;
};

}  // namespace tavok
