#pragma once
#include <cstdint>
#include <string>

#include "utility/net/HttpLimits.h"

namespace tavok {

// The HTTP client: three calls, each with its own connection, over libcurl.
// "https://" addresses go over TLS with the certificate checked; proxies
// come from http_proxy / https_proxy / no_proxy.
//
// An answer counts only when it is complete: its header section ended and
// its body is whole (the Content-Length reached, the chunked coding's end
// seen, or, when the header promised neither, a non-empty body ended by
// the close). A cut answer is a failed exchange like any other.

// GET; 0 on a complete status-200 answer with its body appended to out, -1
// otherwise (out then holds whatever had been appended). Prints
// "getHttpString return =<result>, remote=<url>" to standard output.
int getHttpString(const std::string& url, std::string& out, const HttpLimits& limits = {});

// GET into a file. The body goes to a temporary file beside localPath, which
// replaces localPath only after a complete status-200 answer; on any failure
// the old file stays as it was and the temporary file is removed. 0 or -1.
int saveHttpFile(const std::string& url, const std::string& localPath,
                 const HttpLimits& limits = {});

// POST of body to url (host[:port] after "//", the path from the next "/",
// "/" when none). timeoutMs bounds the whole call, connect, send and
// receive together, every attempt included; connectRetries is the number
// of connect attempts. headers replace the default "Content-Type:
// application/x-www-form-urlencoded" when not empty (one header a line).
// The answer is every line of the body followed by "\r\n"; "" on any
// failure, on a status outside 2xx and on a body over maxAnswerBytes
// (0: no bound).
std::string postHttpString(const std::string& url, const std::string& body, int timeoutMs,
                           int connectRetries, const std::string& headers = "",
                           uint64_t maxAnswerBytes = 0);

// The URL as console lines show it: a password in user:password@ is "***".
std::string urlForDisplay(const std::string& url);

}  // namespace tavok
