/*
 * Interprets a complete reply held in memory. read_pc_reply first makes the bytes valid UTF-8,
 * splits head from body, reads the status and then lets that status decide what the body means.
 * Anything outside the expected framing gives the same NOT_OURS failure.
 */
#include "pcs/pc_reply.hpp"

#include <fmt/format.h>

#include "vindle_core/utf8.hpp"

namespace vindle::pcs {

namespace {

constexpr std::string_view NOT_OURS = "not an Auravindle reply";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// Three digits, or "+" and two digits, at offsets 9 to 11 of a head that begins "HTTP/1.".
std::optional<int> status_code(std::string_view head) {
  // In "HTTP/1.1 200 OK" the code starts at offset 9; the size check makes all three characters
  // readable.
  if (head.size() < 12 || !head.starts_with("HTTP/1.")) return std::nullopt;
  const std::string_view code = head.substr(9, 3);
  if (code[0] == '+' && digit(code[1]) && digit(code[2])) return (code[1] - '0') * 10 + (code[2] - '0');
  if (digit(code[0]) && digit(code[1]) && digit(code[2])) {
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_http_head(std::string_view reply) {
  const std::size_t blank = reply.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  return std::pair{reply.substr(0, blank), reply.substr(blank + 4)};
}

bool has_transfer_encoding(std::string_view head) {
  constexpr std::string_view NAME = "transfer-encoding:";
  // A line keeps its trailing CR, which does not matter as only its beginning is compared.
  // Stepping past the LF, or past the end, finishes the loop.
  for (std::size_t start = 0; start <= head.size();) {
    const std::size_t end = std::min(head.find('\n', start), head.size());
    const std::string_view line = head.substr(start, end - start);
    if (line.size() >= NAME.size() &&
        std::equal(NAME.begin(), NAME.end(), line.begin(), [](char want, char got) { return want == ascii_lower(got); })) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::optional<std::string> error_member(const vindle_core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto error = value.find("error");
  if (error == value.end() || !error->is_string()) return std::nullopt;
  const std::string& text = error->get_ref<const std::string&>();
  // Count characters, not bytes: a character is its lead byte and the continuation bytes after it.
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    // Stops at the lead byte of character 201, so the continuation bytes of character 200 are
    // kept: 250 two-byte characters are cut to 400 bytes, never inside one.
    if (characters == MAX_ERROR_CHARACTERS) break;
    ++characters;
  }
  return text.substr(0, end);
}

vindle_core::Result<vindle_core::Json> read_pc_reply(std::string_view reply_bytes) {
  // head and body are views into this string, so it has to live until the function returns.
  const std::string reply = vindle_core::replace_invalid_utf8(reply_bytes);
  const auto parts = split_http_head(reply);
  if (!parts) return vindle_core::fail(std::string(NOT_OURS));
  const auto [head, body] = *parts;
  const std::optional<int> status = status_code(head);
  // A body in transfer coding would carry extra framing that the JSON parser cannot read, so it is
  // refused before the status is considered.
  if (!status || has_transfer_encoding(head)) return vindle_core::fail(std::string(NOT_OURS));
  switch (*status) {
    case 200: {
      auto value = vindle_core::parse_json(body);
      if (!value) return vindle_core::fail(std::string(NOT_OURS));
      return value;
    }
    case 204: return vindle_core::Json();
    case 401: return vindle_core::fail("wrong code: copy the link again from that PC's Phone remote");
    default: {
      // A body that is not JSON, or has no error text, is no failure of its own; the bare status
      // is reported instead.
      if (auto value = vindle_core::parse_json(body)) {
        if (auto error = error_member(value.value())) return vindle_core::fail(std::move(*error));
      }
      return vindle_core::fail(fmt::format("that PC answered {}", *status));
    }
  }
}

}  // namespace vindle::pcs
