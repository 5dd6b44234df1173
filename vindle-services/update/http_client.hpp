#pragma once
// The updater's HTTP client on libcurl: one new handle per request, the system's CA store
// (or a test CA), the proxy variables libcurl reads itself, bounded redirects, times and sizes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/byte_buffer.hpp"
#include "vindle_core/result.hpp"

namespace vindle::update {

struct ClientSettings {
  std::string user_agent;  // "auravindle-updater/{version}"
  std::string ca_file;     // empty: the system's certificate store
};

inline constexpr long MAX_REDIRECTS = 10;
inline constexpr long CONNECT_TIMEOUT_MS = 15'000;
inline constexpr long FEED_TIMEOUT_MS = 30'000;
inline constexpr std::size_t FEED_BODY_LIMIT = 1024 * 1024;

// What one request to a feed endpoint came to.
struct FeedAnswer {
  // No response (name, connection, TLS or redirect failure): the sentence to remember.
  std::optional<std::string> no_response;
  long status = 0;
  std::string url;  // the address that answered, after redirects
  std::string body;
  bool body_unreadable = false;  // a success status whose body failed or passed FEED_BODY_LIMIT
};

// GET with "Accept: application/json" over https only (redirects included), connect within
// 15 s and done within 30 s. Fails only when no client can be set up ("builder error").
vindle_core::Result<FeedAnswer> fetch_feed(const std::string& url, const ClientSettings& settings);

struct DownloadLimits {
  std::uint64_t max_bytes = 256ull * 1024 * 1024;
  long low_speed_bytes = 1024;  // a transfer slower than this per second ...
  long low_speed_seconds = 60;  // ... for this long fails
};

// Called for every chunk before it is kept: its length and the announced total (0: none).
using ChunkSink = std::function<void(std::size_t length, std::uint64_t total)>;

// GET with "Accept: application/octet-stream" over http or https. A status outside 2xx, a
// larger announced or real size than the limit, and transfer failures end it with a sentence.
vindle_core::Result<ByteBuffer> download_package(const std::string& url, const ClientSettings& settings,
                                                 const ChunkSink& on_chunk, const DownloadLimits& limits = {});

// The updater's two requests as one seam, so that the simulation can stand in for the network
// under the real updater.
class FeedClient {
 public:
  virtual ~FeedClient() = default;
  virtual vindle_core::Result<FeedAnswer> fetch_feed(const std::string& url, const ClientSettings& settings) = 0;
  virtual vindle_core::Result<ByteBuffer> download_package(const std::string& url, const ClientSettings& settings,
                                                           const ChunkSink& on_chunk) = 0;
};

// The requests above over libcurl, with the default download limits.
std::unique_ptr<FeedClient> make_http_feed_client();

// "404 Not Found"; "599 <unknown status code>".
std::string status_text(long status);

// The announced total of a Content-Length value: visible ASCII digits, an optional leading "+".
std::optional<std::uint64_t> read_content_length(std::string_view value);

}  // namespace vindle::update
