#pragma once
// Reading one HTTP/1.1 request from a connection's bytes, within fixed bounds: the head (request
// line and header lines) at most 8 KiB and 64 header lines, the body at most 64 KiB (what lies
// beyond is not read: a longer body is refused unread). Bytes are fed in as they arrive, in
// pieces of any size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::remote {

inline constexpr std::size_t MAX_HEAD_BYTES = 8 * 1024;
inline constexpr std::size_t MAX_HEADER_LINES = 64;
inline constexpr std::size_t MAX_BODY_BYTES = 64 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent, values trimmed
  std::string body;                                          // at most MAX_BODY_BYTES

  // The target up to, not including, its first "?".
  std::string_view path() const;
  // The value of the first header of that name (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

class RequestReader {
 public:
  enum class Step {
    Head,       // waiting for the rest of the head
    HeadReady,  // the head is read: call read_body to say whether the body is wanted
    Body,       // waiting for the rest of the wanted body
    Complete,   // request() is whole
    Refused,    // the request cannot be read: refusal() says why
  };
  enum class Refusal {
    BadRequest,      // a head that breaks the bounds or does not parse
    UnreadableBody,  // Transfer-Encoding, or a Content-Length that is not one plain number
    TooLarge,        // a wanted body longer than MAX_BODY_BYTES: none of it is read
  };

  Step step() const { return step_; }
  Refusal refusal() const { return refusal_; }
  // How many more bytes this reader takes in its present step (0 when it waits for nothing).
  std::size_t room() const;
  // Takes received bytes; beyond room() they are ignored.
  void feed(std::string_view bytes);
  // After HeadReady: read the body (its Content-Length, at most MAX_BODY_BYTES) or leave it unread.
  void read_body(bool wanted);

  // The sender asked for a "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }
  std::uint64_t content_length() const { return content_length_; }
  // The request as read so far: method, target and headers from HeadReady on, the body once Complete.
  const HttpRequest& request() const { return request_; }

 private:
  void scan_head();
  void parse_head(std::string_view head);
  void refuse(Refusal why);
  void take_body_bytes(std::string_view bytes);

  Step step_ = Step::Head;
  Refusal refusal_ = Refusal::BadRequest;
  std::string head_;               // bytes received while in the head
  std::size_t scanned_ = 0;        // head_ bytes already searched for line ends
  std::size_t line_start_ = 0;     // where the line being received starts
  std::size_t lines_ = 0;          // complete lines of the head so far
  std::size_t request_line_start_ = 0;
  std::string after_head_;         // bytes that came with the head but lie beyond it
  std::size_t body_wanted_ = 0;    // bytes of body to read
  std::uint64_t content_length_ = 0;
  bool expects_continue_ = false;
  HttpRequest request_;
};

}  // namespace vindle::remote
