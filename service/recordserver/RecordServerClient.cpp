#include "service/recordserver/RecordServerClient.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "service/recordserver/RecordServerAnswer.h"
#include "service/recordserver/RecordServerConnection.h"
#include "service/recordserver/RecordServerRequest.h"
#include "service/recordserver/RecordServerSettings.h"
#include "utility/db/WideText.h"
#include "utility/db/db.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

namespace {

using Clock = RecordServerConnection::Clock;

// The longest closing element an answer ends with, for the search over
// what arrived since the last read.
constexpr std::size_t kClosingRoom = sizeof("</DownloadUserInfoResponse>");

bool connectTo(RecordServerConnection& connection, const RecordServerSettings& settings) {
  const int seconds = std::max(1, settings.timeouts);
  if (connection.open(settings.ip, settings.port, std::chrono::seconds(seconds))) return true;
  writeLogLine("failed to connect updown server\n");
  return false;
}

// Sends one request (UTF-8) and receives its answer: until the answer's
// closing element, the peer's close, the room or the receive time-out.
// The answer in GBK; none when the request did not go out or nothing came
// back in time.
std::optional<std::string> updownExchange(RecordServerConnection& connection,
                                          const std::string& request, int receiveSeconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(receiveSeconds);
  const ssize_t sent = connection.send(request, deadline);
  writeLogLine("updown send return %d\n", static_cast<int>(sent));
  if (sent != static_cast<ssize_t>(request.size())) return std::nullopt;
  std::string answer(kRecordServerTextLimit, '\0');
  std::size_t received = 0;
  bool failed = false;
  while (received < answer.size()) {
    const ssize_t n = connection.receive(&answer[received], answer.size() - received, deadline);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    const std::size_t from = received > kClosingRoom ? received - kClosingRoom : 0;
    received += static_cast<std::size_t>(n);
    if (answerComplete(std::string_view(answer).substr(from, received - from))) break;
  }
  if (received == 0 && failed) return std::nullopt;
  answer.resize(received);
  writeLogLine("updown recv return %d\n", static_cast<int>(received));
  std::string gbk = utf8ToGbkText(answer);
  if (gbk.size() > kRecordServerTextLimit) gbk.resize(kRecordServerTextLimit);
  return gbk;
}

// Puts the records from next on into the request, at most perBatch of
// them, and raises newest to each one's time; a record that would overfill
// the request opens the next batch instead. Returns where the next batch
// starts.
std::size_t fillBatch(UploadRequest& request, const std::vector<MsgRecord>& records,
                      std::size_t next, int perBatch, std::string& newest) {
  for (int taken = 0; next < records.size() && taken < perBatch; ++next, ++taken) {
    const MsgRecord& record = records[next];
    if (isUploaded(record) && !request.add(record)) {
      if (taken > 0) break;
      writeLogLine("上传记录过长，已跳过：%.40s\n", escapeControlBytes(record.timeText).c_str());
    }
    if (record.timeText >= newest) newest = record.timeText;
  }
  return next;
}

}  // namespace

int RecordServerClient::downloadUserInfo(std::vector<DownloadedUser>& users, std::string& error) {
  const RecordServerSettings settings = readRecordServerSettings();
  if (!settings.enabled) return 0;
  writeLogLine("从服务器下载白名单\n");
  RecordServerConnection connection;
  if (!connectTo(connection, settings)) return -1;
  std::this_thread::sleep_for(connectPause_);
  const std::optional<std::string> text = updownExchange(
      connection, downloadRequest(settings.index, settings.perCount), receiveSeconds_);
  // No answer and a server error fail the page with the index kept, so the
  // caller stops paging instead of asking again and again.
  if (!text) return -1;
  const RecordServerAnswer answer = parseDownloadAnswer(*text);
  if (!answer.isResponse) {
    writeLogLine("message format error\n");
    return -1;
  }
  if (answer.errorCode != 0) {
    error = answer.errorMessage;
    return -1;
  }
  // A USERID out of range would move the index anywhere (past every real
  // user, for one): the page is refused whole and the index stays.
  if (answer.badUserId) {
    writeLogLine("下载的用户编号无效，本页已拒绝：USERID=%s\n",
                 escapeControlBytes(answer.badUserIdText).c_str());
    return -1;
  }
  // A page that does not move past the index ends the paging, and its
  // users (sent before) are not taken again; the index never moves back.
  if (answer.largestUserId <= settings.index) return 0;
  for (int id : answer.refusedUserIds)
    writeLogLine("下载的用户含控制字符，已忽略：USERID=%d\n", id);
  users.insert(users.end(), answer.users.begin(), answer.users.end());
  // An index that cannot be written would bring the same page again.
  if (!writeDownloadIndex(answer.largestUserId)) return 0;
  return answer.largestUserId > answer.totalRecord ? 0 : 1;
}

int RecordServerClient::uploadPassRecords() {
  const RecordServerSettings settings = readRecordServerSettings();
  if (!settings.enabled) return 0;
  writeLogLine("向服务器上传记录\n");
  std::vector<MsgRecord> records;
  dbQueryRecordsWithPhotos(settings.lastUploadLog, nowText(), "", "", records, settings.loadstr,
                           photo_);
  RecordServerConnection connection;
  if (!connectTo(connection, settings)) return -1;
  std::this_thread::sleep_for(connectPause_);
  const int perBatch = std::max(1, settings.uploadPerCount);
  std::string newest = settings.lastUploadLog;
  for (std::size_t next = 0; next < records.size();) {
    UploadRequest request(static_cast<int>(records.size()));
    next = fillBatch(request, records, next, perBatch, newest);
    const std::optional<std::string> text =
        updownExchange(connection, request.text(), receiveSeconds_);
    if (!text) {
      writeLogLine("上传记录失败，没有返回数据\n");
      return 0;
    }
    const RecordServerAnswer answer = parseUploadAnswer(*text);
    if (!answer.isResponse) {
      writeLogLine("message format error\n");
      return -1;
    }
    if (answer.errorCode != 0) {
      writeLogLine("上传记录失败，信息=%s\n", escapeControlBytes(answer.errorMessage).c_str());
      return 0;
    }
    writeLastUploadLog(newest);
  }
  return 0;
}

}  // namespace tavok
