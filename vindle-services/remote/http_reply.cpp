/*
 * Turns a reply into the full text of an HTTP/1.1 response and builds JSON error replies; nothing
 * here touches a socket, so sending the bytes is left to the caller.
 */
#include "remote/http_reply.hpp"

#include <fmt/format.h>

#include "vindle_core/json_write.hpp"

namespace vindle::remote {

namespace {

// A status not listed here still gets a complete status line: 418 goes out as "418 Unknown".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

HttpReply json_error(int status, std::string_view message) {
  return {status, "application/json", vindle_core::to_json_text(vindle_core::Json{{"error", message}})};
}

std::string reply_bytes(const HttpReply& reply, bool head_only) {
  std::string bytes = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n",
      reply.status, reason_phrase(reply.status), reply.content_type);
  // A 204 carries no length (it never has a body).
  if (reply.status != 204) bytes += fmt::format("Content-Length: {}\r\n", reply.body.size());
  bytes += "Connection: close\r\n\r\n";
  // A HEAD reply keeps the Content-Length of the body it leaves out, so its head matches that of
  // the same reply to a GET.
  if (!head_only) bytes += reply.body;
  return bytes;
}

}  // namespace vindle::remote
