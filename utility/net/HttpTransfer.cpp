#include "utility/net/HttpTransfer.h"

namespace tavok {

long responseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void BoundedTransfer::attach(std::chrono::milliseconds left) {
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  if (left.count() > 0) curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, long(left.count()));
  if (limits_.maxBodyBytes != 0)
    curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.maxBodyBytes));
}

size_t BoundedTransfer::onHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<BoundedTransfer*>(user)->head_.addLine(std::string_view(data, size * count));
  return size * count;
}

size_t BoundedTransfer::onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<BoundedTransfer*>(user);
  const std::size_t n = size * count;
  const uint64_t bound = transfer->limits_.maxBodyBytes;
  if (bound != 0 && transfer->bodyBytes_ + n > bound) return 0;
  if (!transfer->sink_.take(transfer->curl_, data, n)) return 0;
  transfer->bodyBytes_ += n;
  return n;
}

// libcurl calls this at least once a second, waiting or not.
int BoundedTransfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const BoundedTransfer*>(user);
  return transfer->limits_.keepGoing && !transfer->limits_.keepGoing() ? 1 : 0;
}

}  // namespace tavok
