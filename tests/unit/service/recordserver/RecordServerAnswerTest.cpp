// The record server's answers: element names in any case, the user scan,
// the ID number, server errors, refused users and the end of an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/recordserver/RecordServerAnswer.h"

using namespace tavok;

namespace {

std::string user(int id, const std::string& name, const std::string& certSn,
                 const std::string& cid) {
  return "<USER><USERID>" + std::to_string(id) + "</USERID><USERNAME>" + name +
         "</USERNAME><CERTSN>" + certSn + "</CERTSN><CID>" + cid + "</CID></USER>";
}

std::string download(const std::string& head, const std::string& users) {
  return "<xml version=\"1.0\" encoding=\"utf-8\"><DownloadUserInfoResponse>" + head + users +
         "</DownloadUserInfoResponse>";
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<int> idsOf(const RecordServerAnswer& answer) {
  std::vector<int> ids;
  for (const DownloadedUser& u : answer.users) ids.push_back(u.userId);
  return ids;
}

TEST(RecordServerAnswer, DownloadPages) {
  const std::string head20 =
      "<ERRORCODE>0</ERRORCODE><RECORDCOUNT>2</RECORDCOUNT><TOTALRECORD>20</TOTALRECORD>";
  struct Case {
    const char* what;
    std::string text;
    bool isResponse;
    int errorCode;
    std::string errorMessage;
    std::vector<int> ids;
    int largest;
  };
  const std::string page = download(head20, user(5, "A", "", "C5") + user(9, "B", "", "C9"));
  const Case cases[] = {
      {"users 5 and 9", page, true, 0, "", {5, 9}, 9},
      {"small letters", lowered(page), true, 0, "", {5, 9}, 9},
      {"mixed letters",
       "<downloadUserInfoResponse><ErrorCode>0</ErrorCode><UserId>4</UserId><userName>A</USERNAME>"
       "<certsn></CertSn><Cid>c</cid>",
       true,
       0,
       "",
       {4},
       4},
      {"no user", download(head20, ""), true, 0, "", {}, -1},
      // Each element is looked for after the one before, so a user without
      // CID would take the next user's; the last one ends the scan.
      {"a last user without CID ends the scan",
       download(head20, user(5, "A", "", "C5") +
                            "<USER><USERID>6</USERID><USERNAME>B</USERNAME><CERTSN></CERTSN>"
                            "</USER>"),
       true,
       0,
       "",
       {5},
       5},
      {"a page cut inside a user",
       (download(head20, user(5, "A", "", "C5")) + user(9, "B", "", "C9")).substr(0, 280),
       true,
       0,
       "",
       {5},
       5},
      {"a user without its closing USERNAME ends the scan",
       download(head20, "<USERID>6</USERID><USERNAME>B<CERTSN></CERTSN><CID>x</CID>"),
       true,
       0,
       "",
       {},
       -1},
      {"a server error reads no user",
       download("<ERRORCODE>3</ERRORCODE><ERRORMESSAGE>busy</ERRORMESSAGE>", user(5, "A", "", "")),
       true,
       3,
       "busy",
       {},
       -1},
      {"no response element",
       "<xml><ERRORCODE>0</ERRORCODE>" + user(5, "A", "", "") + "</xml>",
       false,
       0,
       "",
       {},
       -1},
      {"nothing", "", false, 0, "", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordServerAnswer a = parseDownloadAnswer(c.text);
    EXPECT_EQ(a.isResponse, c.isResponse);
    EXPECT_EQ(a.errorCode, c.errorCode);
    EXPECT_EQ(a.errorMessage, c.errorMessage);
    EXPECT_EQ(idsOf(a), c.ids);
    EXPECT_EQ(a.largestUserId, c.largest);
  }
}

TEST(RecordServerAnswer, NumbersAndTextsOfAPage) {
  const RecordServerAnswer a = parseDownloadAnswer(
      download("<ERRORCODE>0</ERRORCODE><RECORDCOUNT>1</RECORDCOUNT><TOTALRECORD>20</"
               "TOTALRECORD><ERRORMESSAGE></ERRORMESSAGE>",
               user(21, "张三", "1101011990010", "12345678")));
  EXPECT_EQ(a.recordCount, 1);
  EXPECT_EQ(a.totalRecord, 20);
  ASSERT_EQ(a.users.size(), 1u);
  EXPECT_EQ(a.users[0], (DownloadedUser{21, "张三", "110101199001000001", "12345678"}));
}

TEST(RecordServerAnswer, TheIdNumberOfACertSn) {
  EXPECT_EQ(downloadedIdNumber("1101011990010"),
            "110101199001000001");  // 13 digits -> 18 characters
  EXPECT_EQ(downloadedIdNumber("3201021990011"), "320102199001100008");
  EXPECT_EQ(downloadedIdNumber(""), "") << "not \"00001\": a card-only user files no ID number";
  EXPECT_EQ(downloadedIdNumber("110101199001011234"), "11010119900101123400007");
}

TEST(RecordServerAnswer, UsersWithControlBytesAreRefusedButCounted) {
  const std::string head = "<ERRORCODE>0</ERRORCODE><TOTALRECORD>99</TOTALRECORD>";
  const std::string bad[] = {"Eve\n123=Mallory#1", std::string("Eve\0x", 5), "a\rb", "a\x7f"};
  for (const std::string& name : bad) {
    const RecordServerAnswer a =
        parseDownloadAnswer(download(head, user(3, "Al", "", "C3") + user(8, name, "", "C8")));
    EXPECT_EQ(idsOf(a), std::vector<int>{3});
    EXPECT_EQ(a.refusedUserIds, std::vector<int>{8});
    EXPECT_EQ(a.largestUserId, 8);
  }
  const RecordServerAnswer cid = parseDownloadAnswer(download(head, user(4, "Al", "", "C4\n9999")));
  EXPECT_EQ(cid.refusedUserIds, std::vector<int>{4});
  const RecordServerAnswer cert = parseDownloadAnswer(download(head, user(4, "Al", "11\t01", "")));
  EXPECT_EQ(cert.refusedUserIds, std::vector<int>{4});
}

TEST(RecordServerAnswer, UploadAnswers) {
  const RecordServerAnswer ok = parseUploadAnswer(
      "<UploadPassRecordResponse><ERRORCODE>0</ERRORCODE></UploadPassRecordResponse>");
  EXPECT_TRUE(ok.isResponse);
  EXPECT_EQ(ok.errorCode, 0);
  const RecordServerAnswer refused = parseUploadAnswer(
      "<uploadpassrecordresponse><errorcode>2</errorcode><errormessage>满</errormessage>");
  EXPECT_TRUE(refused.isResponse);
  EXPECT_EQ(refused.errorCode, 2);
  EXPECT_EQ(refused.errorMessage, "满");
  EXPECT_FALSE(parseUploadAnswer("<DownloadUserInfoResponse><ERRORCODE>0</ERRORCODE>").isResponse);
  EXPECT_EQ(
      parseUploadAnswer("<UploadPassRecordResponse><ERRORCODE>99999999999</ERRORCODE>").errorCode,
      2147483647);
}

TEST(RecordServerAnswer, TheEndOfAnAnswer) {
  EXPECT_TRUE(answerComplete("...</DownloadUserInfoResponse>"));
  EXPECT_TRUE(answerComplete("x</uploadpassrecordRESPONSE>tail"));
  EXPECT_TRUE(answerComplete(reinterpret_cast<const char*>(u8"中</UPLOADPASSRECORDRESPONSE>")));
  EXPECT_FALSE(answerComplete("<DownloadUserInfoResponse><ERRORCODE>0</ERRORCODE>"));
  EXPECT_FALSE(answerComplete("</DownloadUserInfoResponse"));
  EXPECT_FALSE(answerComplete("</ DownloadUserInfoResponse>"));
  EXPECT_FALSE(answerComplete(""));
}

}  // namespace
