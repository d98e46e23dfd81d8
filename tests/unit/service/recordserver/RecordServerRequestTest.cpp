// The record-server requests: fixed texts, the CERTSN/CID split, escaping
// and the room of one request.
#include <gtest/gtest.h>

#include <string>

#include "service/recordserver/RecordServerRequest.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

void PrintTo(const UploadIds& ids, std::ostream* out) {
  *out << "{CERTSN \"" << ids.certSn << "\", CID \"" << ids.cid << "\"}";
}

namespace {

MsgRecord recordOf(const std::string& card, const std::string& remark, const std::string& time) {
  MsgRecord record;
  record.cardNo = card;
  record.remark = remark;
  record.timeText = time;
  record.doorAction = "1";
  return record;
}

TEST(RecordServerRequest, TheDownloadRequestByteForByte) {
  EXPECT_EQ(
      downloadRequest(-1, 100),
      "<xml version=\"1.0\" encoding=\"utf-8\"><VARNEK>  <COMMAND>DownloadUserInfo</COMMAND>  "
      "<USERID>-1</USERID>  <RECORDCOUNT>100</RECORDCOUNT></VARNEK>");
}

TEST(RecordServerRequest, CardNumbersSplitIntoCertSnAndCid) {
  struct Case {
    std::string card;
    UploadIds ids;
  };
  const Case cases[] = {
      {"", {"", ""}},
      {"1234567890", {"1234567890", ""}},
      {"12345678901234567", {"1234567890123", ""}},        // 17 characters
      {"11010119900100000X", {"1101011990010", ""}},       // "0000" from the 14th character on
      {"1101011990010ab23X", {"1101011990010", ""}},       // no leading digit reads as 0
      {"11010119900100000123", {"1101011990010", ""}},     // 20 digits
      {"11010119900100012X", {"", "11010119900100012X"}},  // "0012": 12
      {"110101199001011234", {"", "110101199001011234"}},
      {"11010119900100123456", {"", "11010119900100123456"}},
  };
  for (const Case& c : cases) EXPECT_EQ(uploadIds(c.card), c.ids) << c.card;
}

TEST(RecordServerRequest, ValuesAreEscapedAndConvertedToUtf8) {
  EXPECT_EQ(xmlEscaped("a<&b>\"'"), "a&lt;&amp;b&gt;\"'");
  EXPECT_EQ(xmlEscaped("2024-03-01 10:00:00"), "2024-03-01 10:00:00");
  EXPECT_EQ(uploadRecordElement(recordOf("110101199001011234", "张<三>", "2024-03-01 10:00:00")),
            std::string("<RECORD><USERID>") + reinterpret_cast<const char*>(u8"张&lt;三&gt;") +
                "</USERID><CERTSN></CERTSN><CID>110101199001011234</CID>"
                "<PASSTIME>2024-03-01 10:00:00</ PASSTIME ></RECORD>");
}

TEST(RecordServerRequest, OnlyOpenedDoorsAreUploaded) {
  MsgRecord record;
  for (const char* action : {"0", "1"}) {
    record.doorAction = action;
    EXPECT_TRUE(isUploaded(record)) << action;
  }
  for (const char* action : {"", "2", "9", "01", "1 "}) {
    record.doorAction = action;
    EXPECT_FALSE(isUploaded(record)) << action;
  }
}

TEST(RecordServerRequest, AnUploadNeverOutgrowsItsRoom) {
  UploadRequest empty(3);
  EXPECT_EQ(empty.text(),
            "<xml version=\"1.0\" encoding=\"utf-8\"><VARNEK><COMMAND>UploadPassRecord</COMMAND>"
            "<RECORDCOUNT>3</RECORDCOUNT><RECORDS></RECORDS></VARNEK>");

  // Each '<' of the remark takes four bytes on the wire.
  const MsgRecord big = recordOf("1", std::string(1000, '<'), "t");
  UploadRequest request(10);
  int added = 0;
  while (request.add(big)) ++added;
  EXPECT_EQ(added, 2);
  EXPECT_LE(request.text().size(), kRecordServerTextLimit);
  EXPECT_GT(request.text().size() + uploadRecordElement(big).size(), kRecordServerTextLimit);

  // Exactly full is still allowed.
  UploadRequest exact(1);
  const std::size_t fixed =
      exact.text().size() + uploadRecordElement(recordOf("1", "", "t")).size();
  EXPECT_TRUE(exact.add(recordOf("1", std::string(kRecordServerTextLimit - fixed, 'r'), "t")));
  EXPECT_EQ(exact.text().size(), kRecordServerTextLimit);
  EXPECT_FALSE(UploadRequest(1).add(
      recordOf("1", std::string(kRecordServerTextLimit - fixed + 1, 'r'), "t")));
}

}  // namespace
}  // namespace tavok
