#pragma once
// One HTTP reply and its bytes on the wire. Every reply closes its connection and carries
// "Cache-Control: no-store" and "X-Content-Type-Options: nosniff".

#include <string>
#include <string_view>

namespace vindle::remote {

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The reply {"error": message} as application/json.
HttpReply json_error(int status, std::string_view message);

// Status line, headers and, unless the request was a HEAD, the body.
std::string reply_bytes(const HttpReply& reply, bool head_only);

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view CONTINUE_BYTES = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace vindle::remote
