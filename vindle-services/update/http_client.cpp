/*
 * Runs the updater's two GET requests on libcurl, one for the feed and one for the package. Both
 * start from the same handle setup and then add their own body callback and time rules. While
 * curl_easy_perform runs, the header callback keeps the current response's status and announced
 * length in a Transfer, and the body callback consults them to keep or refuse each chunk. A
 * callback that refuses sets a flag and stops the transfer, so after the call the flags are read
 * before libcurl's own result code, which would only report a write error.
 */
#include "update/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

constexpr long DOWNLOAD_BUFFER_BYTES = 256 * 1024;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The state one transfer keeps across libcurl's callbacks.
struct Transfer {
  std::unique_ptr<CURL, EasyFree> easy;
  std::unique_ptr<curl_slist, ListFree> headers;
  // libcurl writes its detailed message here during the transfer; the text stays empty if it has
  // nothing to add.
  char error[CURL_ERROR_SIZE] = {};

  // The response whose headers are being read or were read last.
  long status = 0;
  bool headers_done = false;
  std::optional<std::uint64_t> content_length;

  std::string url() const {
    char* effective = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
    return effective ? effective : "";
  }
  // Tells a body that broke off midway from a request that never got a usable response; both leave
  // a failing result code.
  bool in_success_body() const { return headers_done && is_success(status); }

  // The sentence of a transfer that ended before a final response: a redirect that failed, or
  // a request that got no answer.
  std::string no_response_text(CURLcode code) const {
    long redirects = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    // A refused protocol counts as a redirect failure only if a redirect was counted. With a count
    // of 0 it is reported as a request that could not be sent.
    const bool redirect = code == CURLE_TOO_MANY_REDIRECTS || (redirects > 0 && code == CURLE_UNSUPPORTED_PROTOCOL);
    return fmt::format("{} for url ({})", redirect ? "error following redirect" : "error sending request", url());
  }
  std::string detail(CURLcode code) const { return error[0] ? error : curl_easy_strerror(code); }
};

// libcurl calls this once per header line, for every response in a redirect chain. A new status
// line therefore clears what the previous response left, so that a redirect's length is not taken
// for the package's. Returning anything but the given length would abort the transfer.
size_t on_header(char* text, size_t, size_t length, void* raw) {
  auto& transfer = *static_cast<Transfer*>(raw);
  const std::string_view line(text, length);
  if (line.starts_with("HTTP/")) {
    const auto blank = line.find(' ');
    // In "HTTP/1.1 302 Found" the first space is at 8, so the three characters from 9 give 302. A
    // line without a space gives 0, which is no success.
    transfer.status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    transfer.headers_done = false;
    transfer.content_length.reset();
  } else if (trimmed(line).empty()) {
    transfer.headers_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(trimmed(line.substr(0, colon)));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A value that cannot be read leaves no length, and the response then counts as one that
    // announced none.
    if (name == "content-length") transfer.content_length = read_content_length(trimmed(line.substr(colon + 1)));
  }
  return length;
}

void ensure_curl_started() {
  // Global initialisation must come before the first handle and run once, even when several
  // threads make their first request together.
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A new handle with what every updater request has: no signals, the user agent, one Accept
// header, the CA store, redirects up to the limit on the allowed protocols, and the connect
// time limit. Null when libcurl cannot give a handle.
std::unique_ptr<Transfer> new_transfer(const std::string& url, const ClientSettings& settings, const char* accept,
                                       const char* protocols) {
  ensure_curl_started();
  // The handle stores the addresses of the error buffer and of the Transfer itself. Allocating it
  // on the heap keeps them valid when the pointer is returned to the caller.
  auto transfer = std::make_unique<Transfer>();
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return nullptr;
  transfer->headers.reset(curl_slist_append(nullptr, accept));
  if (!transfer->headers) return nullptr;
  CURL* easy = transfer->easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Without this libcurl may use signals for name-lookup timeouts, which does not suit a program
  // with threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.c_str());
  // libcurl does not copy the header list, so the Transfer owns it for as long as the request
  // runs.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get());
  if (!settings.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects get the same protocol list as the first address, so an https-only request cannot be
  // led to plain http.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  return transfer;
}

struct FeedRead {
  Transfer* transfer;
  std::string body;
  bool too_large = false;
  bool failure_status = false;
};

// Collects the feed's body. Returning 0 for a chunk that holds bytes makes curl_easy_perform fail
// with a write error, so the flag set just before is what tells the caller the real reason.
size_t on_feed_body(char* bytes, size_t, size_t length, void* raw) {
  auto& read = *static_cast<FeedRead*>(raw);
  if (!is_success(read.transfer->status)) {
    read.failure_status = true;  // its body is not wanted
    return 0;
  }
  // Tested before appending, so the kept body never grows past the limit; a body of exactly the
  // limit is accepted.
  if (read.body.size() + length > FEED_BODY_LIMIT) {
    read.too_large = true;
    return 0;  // stops the transfer
  }
  read.body.append(bytes, length);
  return length;
}

// The state of one package download. The pointers refer to the caller's objects and must stay
// valid until curl_easy_perform returns; at most one of the flags is set, because setting one ends
// the transfer.
struct DownloadRead {
  Transfer* transfer;
  const ChunkSink* on_chunk;
  const DownloadLimits* limits;
  ByteBuffer package;
  std::uint64_t received = 0;
  bool failed_status = false;
  bool too_large = false;
  bool out_of_memory = false;
};

size_t on_download_body(char* bytes, size_t, size_t length, void* raw) {
  auto& read = *static_cast<DownloadRead*>(raw);
  if (!is_success(read.transfer->status)) {
    read.failed_status = true;
    return 0;
  }
  const std::uint64_t total = read.transfer->content_length.value_or(0);
  // Runs on the first chunk only. Reserving the whole announced size up front makes a lack of
  // memory show before the download has gone on for long.
  if (read.received == 0 && total > 0) {
    // Refused before any byte is kept.
    if (total > read.limits->max_bytes) {
      read.too_large = true;
      return 0;
    }
    if (!read.package.reserve(static_cast<std::size_t>(total))) {
      read.out_of_memory = true;
      return 0;
    }
  }
  // The real size is checked as well, since the announced length may be absent or too small.
  if (read.received + length > read.limits->max_bytes) {
    read.too_large = true;
    return 0;
  }
  // Counted before the sink runs, so from here on the first-chunk branch is not entered again.
  read.received += length;
  (*read.on_chunk)(length, total);
  if (!read.package.append(bytes, length)) {
    read.out_of_memory = true;
    return 0;
  }
  return length;
}

}  // namespace

Result<FeedAnswer> fetch_feed(const std::string& url, const ClientSettings& settings) {
  auto transfer = new_transfer(url, settings, "Accept: application/json", "https");
  if (!transfer) return fail("builder error");
  FeedRead read{transfer.get(), {}, false, false};
  CURL* easy = transfer->easy.get();
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, FEED_TIMEOUT_MS);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_feed_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &read);
  const CURLcode code = curl_easy_perform(easy);

  FeedAnswer answer;
  // Copied out now, because libcurl owns the address and frees it together with the handle.
  answer.url = transfer->url();
  // Must come before the result code is tested: the callback's refusal makes the transfer fail,
  // yet the server did answer and its status is what the caller needs.
  if (read.failure_status) {
    answer.status = transfer->status;
    return answer;
  }
  // A failure after success headers is not caught here; it falls through and is reported as an
  // unreadable body.
  if (code != CURLE_OK && !transfer->in_success_body()) {
    answer.no_response = transfer->no_response_text(code);
    return answer;
  }
  // An error status with an empty body also ends here, because the body callback was never called.
  // A bare 404 thus gives status 404 and an empty body.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(read.body);
  // When this is set, the body may hold the part that arrived before the failure.
  answer.body_unreadable = code != CURLE_OK || read.too_large;
  return answer;
}

Result<ByteBuffer> download_package(const std::string& url, const ClientSettings& settings, const ChunkSink& on_chunk,
                                    const DownloadLimits& limits) {
  auto transfer = new_transfer(url, settings, "Accept: application/octet-stream", "http,https");
  if (!transfer) return fail("builder error");
  DownloadRead read{transfer.get(), &on_chunk, &limits, {}, 0, false, false, false};
  CURL* easy = transfer->easy.get();
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, DOWNLOAD_BUFFER_BYTES);
  // There is no limit on the total time, as a large package may take long on a slow line. Only a
  // stall ends it: with the defaults, under 1024 bytes a second for 60 seconds.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_download_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &read);
  const CURLcode code = curl_easy_perform(easy);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The second test catches an error response without a body, for which the callback never ran and
  // no flag was set.
  if (read.failed_status || (code == CURLE_OK && !is_success(status))) {
    return fail(fmt::format("`Download request failed with status: {}`", status_text(status)));
  }
  // The shift turns bytes into MiB: 268435456 >> 20 is 256.
  if (read.too_large) return fail(fmt::format("the update package is larger than {} MiB", limits.max_bytes >> 20));
  if (read.out_of_memory) return fail("there is not enough memory to hold the update package");
  // Reached only for failures that libcurl found itself, since the callback's own refusals have
  // returned above.
  if (code != CURLE_OK) {
    const std::string what = transfer->in_success_body() ? fmt::format("error reading the response body for url ({})", transfer->url())
                                                          : transfer->no_response_text(code);
    return fail(fmt::format("{}: {}", what, transfer->detail(code)));
  }
  // The explicit move is needed because a member of a local is not moved implicitly; without it
  // the whole package would be copied or the line would not compile.
  return std::move(read.package);
}

namespace {

class HttpFeedClient final : public FeedClient {
 public:
  // The "update::" qualifier selects the free function. Without it the call would find this method
  // again and recurse without end.
  Result<FeedAnswer> fetch_feed(const std::string& url, const ClientSettings& settings) override {
    return update::fetch_feed(url, settings);
  }
  Result<ByteBuffer> download_package(const std::string& url, const ClientSettings& settings,
                                      const ChunkSink& on_chunk) override {
    return update::download_package(url, settings, on_chunk);
  }
};

}  // namespace

std::unique_ptr<FeedClient> make_http_feed_client() { return std::make_unique<HttpFeedClient>(); }

// Gives a number only if the whole value is digits after at most one "+": "+12" is 12, while "",
// "+", "++1" and "1, 1" give none.
std::optional<std::uint64_t> read_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and is accepted, while 6 gives none.
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> REASONS[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear search is enough for a table this small, and its entries need no order.
  for (const auto& [code, reason] : REASONS) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace vindle::update
