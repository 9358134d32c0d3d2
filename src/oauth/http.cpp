/*
 * Runs HTTP exchanges through libcurl and builds the texts that go with them. A call to send
 * copies the shared time-outs, configures a fresh easy handle, blocks the calling thread until the
 * transfer ends and returns the status with the whole body in memory. An HTTP error status still
 * counts as a completed exchange, so callers have to check the status themselves.
 */
#include "oauth/http.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net.hpp"

namespace dovrelan::oauth {

namespace {

// Guards timeouts, which is read and replaced as a whole, so a request cannot pair the connect
// limit of one setting with the total limit of another.
std::mutex timeouts_mutex;
HttpTimeouts timeouts;

// libcurl calls this for each piece of the body as it arrives, so one response may take several
// calls. Returning any other number than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpTimeouts http_timeouts() {
  std::lock_guard lock(timeouts_mutex);
  return timeouts;
}

void set_http_timeouts(HttpTimeouts t) {
  std::lock_guard lock(timeouts_mutex);
  timeouts = t;
}

std::expected<HttpResponse, std::string> send(const HttpRequest& request) {
  net::ensure_provider();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot create an HTTP client"));
  // Working on a copy keeps the lock free during the transfer; a later change of the time-outs
  // does not affect this request.
  auto limits = http_timeouts();
  std::string user_agent(kUserAgent);
  struct curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // libcurl would otherwise announce "Expect: 100-continue" on larger bodies and wait for it.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl stores only a pointer to the list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as its 3xx status, so the Authorization header and a posted secret go
  // only to the address in the request.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  // Any method text other than exactly "POST" goes out as libcurl's default GET, and its body is
  // ignored.
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS keeps the pointer without copying, which works because request outlives the
    // transfer. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  // The error buffer holds the more specific text but can stay empty; the general text of the code
  // then takes its place.
  if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{}", status);
}

std::string percent_encode(std::string_view value) {
  std::string out;
  // The bytes are read as unsigned so that those from 0x80 up format as two hex digits: "é" in
  // UTF-8 becomes "%C3%A9". A space becomes "%20", not "+".
  for (unsigned char ch : value) {
    bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                 ch == '.' || ch == '_' || ch == '~';
    if (plain) out += char(ch);
    else out += fmt::format("%{:02X}", ch);
  }
  return out;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  // Only names and values are encoded, so the separators stay unambiguous: a = "1 2" and b = "x&y"
  // give "a=1%202&b=x%26y".
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

}  // namespace dovrelan::oauth
