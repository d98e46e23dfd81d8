#pragma once
#include <string>

namespace tavok {

// The HTTP client: three calls, each with its own connection, over libcurl.
// "https://" addresses go over TLS with the certificate checked; proxies
// come from http_proxy / https_proxy / no_proxy.

// GET; 0 on status 200 with the body appended to out, -1 otherwise (out then
// holds whatever had been appended). Prints "getHttpString return =<result>,
// remote=<url>" to standard output.
int getHttpString(const std::string& url, std::string& out);

// GET into a file. The body goes to a temporary file beside localPath, which
// replaces localPath only after a complete 200 transfer; on any failure the
// old file stays as it was. 0 or -1.
int saveHttpFile(const std::string& url, const std::string& localPath);

// POST of body to url (host[:port] after "//", the path from the next "/",
// "/" when none). timeoutMs bounds the connect and every wait for data;
// connectRetries is the number of connect attempts. headers replace the
// default "Content-Type: application/x-www-form-urlencoded" when not empty
// (one header a line). The answer is every line of the body followed by
// "\r\n"; "" on any failure and on a status outside 2xx.
std::string postHttpString(const std::string& url, const std::string& body, int timeoutMs,
                           int connectRetries, const std::string& headers = "");

// The URL as console lines show it: a password in user:password@ is "***".
std::string urlForDisplay(const std::string& url);

// Test hook, not exported: CA file for TLS verification (empty = system).
void setHttpCaFileForTests(const std::string& path);

}  // namespace tavok
