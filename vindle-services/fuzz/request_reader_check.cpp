/*
 * Feeds the same bytes to the request reader twice, once as a whole and once in small pieces, and
 * aborts when the two outcomes differ. A completed request is then checked for its form, its
 * limits and its body size. read drives the reader and summary makes the outcomes comparable.
 */
#include "request_reader_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "remote/http_request.hpp"

namespace vindle_fuzz {

namespace {

using vindle::remote::HttpRequest;
using vindle::remote::RequestReader;
using Step = RequestReader::Step;

[[noreturn]] void request_reader_broken(const char* what) {
  std::fprintf(stderr, "request reader property broken: %s\n", what);
  std::abort();
}

// Everything the reader concluded, as one text to compare.
std::string summary(const RequestReader& reader) {
  const HttpRequest& request = reader.request();
  std::string text = std::to_string(static_cast<int>(reader.step())) + '|' +
                     std::to_string(static_cast<int>(reader.refusal())) + '|' + request.method + '|' +
                     request.target + '|' + (reader.expects_continue() ? "continue|" : "|");
  for (const auto& [name, value] : request.headers) text += name + ':' + value + '|';
  return text + request.body;
}

// Plays the connection's part: it asks the reader for its room, feeds a piece and stops when the
// reader wants nothing more or the bytes run out.
RequestReader read(std::string_view bytes, bool want_body, std::size_t piece_size) {
  RequestReader reader;
  std::size_t at = 0;
  for (;;) {
    // Once the head is in, the reader is told whether the body is wanted before it is asked for
    // room again.
    if (reader.step() == Step::HeadReady) reader.read_body(want_body);
    const std::size_t room = reader.room();
    if (room > vindle::remote::MAX_HEAD_BYTES && room > vindle::remote::MAX_BODY_BYTES) request_reader_broken("room beyond the bounds");
    if (room == 0 || at >= bytes.size()) break;
    // A piece may be longer than the room: the reader must ignore the rest.
    const std::size_t piece = std::min(piece_size, bytes.size() - at);
    reader.feed(bytes.substr(at, piece));
    // Advances only by what the reader had room for. With a piece of 64 and room for 10, at moves
    // by 10 and the other 54 bytes are offered again.
    at += std::min(piece, room);
  }
  return reader;
}

// Not empty, visible ASCII only, and no colon when it is a name.
bool visible_text(std::string_view text, bool name) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [name](char c) {
    return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F || (name && c == ':');
  });
}

}  // namespace

void check_request_reader(std::string_view input) {
  if (input.empty()) return;
  // The low bit chooses the body, the other bits a piece size from 1 to 64: 0x07 wants the body
  // and gives 1 + 3 = 4 bytes.
  const auto control = static_cast<unsigned char>(input.front());
  const bool want_body = control & 1;
  const std::size_t piece_size = 1 + (control >> 1) % 64;
  const std::string_view bytes = input.substr(1);

  // This piece size exceeds what is left, so each feed offers the whole rest.
  const RequestReader whole = read(bytes, want_body, bytes.size() + 1);
  const RequestReader pieces = read(bytes, want_body, piece_size);
  // How the bytes were cut must not change what was read.
  if (summary(whole) != summary(pieces)) request_reader_broken("pieces read differently from the whole");

  // A wanted body over the limit is refused, never cut and read as another, shorter one.
  const bool too_large = want_body && whole.content_length() > vindle::remote::MAX_BODY_BYTES;
  // Without a wanted body too_large is false, so refusing as too large is then an error whatever
  // length was declared.
  if (whole.step() == Step::Refused && whole.refusal() == RequestReader::Refusal::TooLarge && !too_large) {
    request_reader_broken("a body within the limit refused as too large");
  }
  // Refused or unfinished requests end here; the checks below hold only for a complete one.
  if (whole.step() != Step::Complete) return;
  if (too_large) request_reader_broken("a body over the limit was read");
  const HttpRequest& request = whole.request();
  if (!visible_text(request.method, true)) request_reader_broken("method is not a token");
  if (!visible_text(request.target, false)) request_reader_broken("target is not visible text");
  if (request.headers.size() > vindle::remote::MAX_HEADER_LINES) request_reader_broken("too many headers");
  for (const auto& [name, value] : request.headers) {
    if (!visible_text(name, true)) request_reader_broken("header name is not a token");
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
    // it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      request_reader_broken("control character in a header value");
    }
  }
  // An unwanted body must stay empty even when the head declares a length.
  const std::size_t expected_body = want_body ? static_cast<std::size_t>(whole.content_length()) : 0;
  if (request.body.size() != expected_body) request_reader_broken("body size is not the wanted part of its length");
}

}  // namespace vindle_fuzz
