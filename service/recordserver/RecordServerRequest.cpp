#include "service/recordserver/RecordServerRequest.h"

#include "utility/db/WideText.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr char kProlog[] = "<xml version=\"1.0\" encoding=\"utf-8\">";
constexpr char kUploadClosing[] = "</RECORDS></VARNEK>";
constexpr std::size_t kUploadClosingLength = sizeof kUploadClosing - 1;

// A GBK value as it goes into a request.
std::string wireValue(const std::string& gbk) { return xmlEscaped(gbkToUtf8Text(gbk)); }

// The leading decimal digits of text as a number: 0 when there are none.
bool leadingNumberIsZero(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return true;
    if (c != '0') return false;
  }
  return true;
}

}  // namespace

std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string downloadRequest(int index, int perCount) {
  return std::string(kProlog) +
         formatString(
             "<VARNEK>  <COMMAND>DownloadUserInfo</COMMAND>  <USERID>%d</USERID>  "
             "<RECORDCOUNT>%d</RECORDCOUNT></VARNEK>",
             index, perCount);
}

UploadIds uploadIds(const std::string& cardNo) {
  if (cardNo.size() < 18 || leadingNumberIsZero(std::string_view(cardNo).substr(13, 4)))
    return {cardNo.substr(0, 13), ""};
  return {"", cardNo};
}

bool isUploaded(const MsgRecord& record) {
  return record.doorAction == "0" || record.doorAction == "1";
}

std::string uploadRecordElement(const MsgRecord& record) {
  const UploadIds ids = uploadIds(record.cardNo);
  return "<RECORD><USERID>" + wireValue(record.remark) + "</USERID><CERTSN>" +
         wireValue(ids.certSn) + "</CERTSN><CID>" + wireValue(ids.cid) + "</CID><PASSTIME>" +
         wireValue(record.timeText) + "</ PASSTIME ></RECORD>";
}

UploadRequest::UploadRequest(int recordCount)
    : text_(std::string(kProlog) +
            formatString("<VARNEK><COMMAND>UploadPassRecord</COMMAND><RECORDCOUNT>%d</"
                         "RECORDCOUNT><RECORDS>",
                         recordCount)) {}

bool UploadRequest::add(const MsgRecord& record) {
  const std::string element = uploadRecordElement(record);
  if (text_.size() + element.size() + kUploadClosingLength > kRecordServerTextLimit) return false;
  text_ += element;
  ++records_;
  return true;
}

std::string UploadRequest::text() const { return text_ + kUploadClosing; }

}  // namespace tavok
