/*
 * Turns the bytes of one connection into a checked HttpRequest, step by step. While the head is
 * coming in, feed collects it and scan_head looks for the blank line that ends it; parse_head then
 * splits and checks the text. The reader stops at HeadReady and takes no more bytes until the
 * caller has called read_body, which sets how much body to collect and first uses up what arrived
 * along with the head. A failed check ends the reading for good through refuse.
 */
#include "remote/http_request.hpp"

#include <algorithm>
#include <charconv>

namespace vindle::remote {

namespace {

// The characters of a method or a header name (RFC 9110 "token").
bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), while '@' becomes
  // 0x60 and '[' becomes 0x7B, both just outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return token_char(c); });
}

// Visible ASCII only: no space, no control character, nothing beyond ASCII.
bool target_text(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// A field value: tabs, spaces, visible characters and bytes beyond ASCII; no control character.
bool value_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= ' ' && byte != 0x7F);
  });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; };
           return lower(x) == lower(y);
         });
}

bool http_version(std::string_view text) {
  return text.size() == 8 && text.substr(0, 7) == "HTTP/1." && text[7] >= '0' && text[7] <= '9';
}

}  // namespace

std::string_view HttpRequest::path() const {
  const std::string_view whole(target);
  return whole.substr(0, whole.find('?'));
}

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

std::size_t RequestReader::room() const {
  switch (step_) {
    case Step::Head: return MAX_HEAD_BYTES - head_.size();
    case Step::Body: return body_wanted_ - request_.body.size();
    default: return 0;
  }
}

void RequestReader::feed(std::string_view bytes) {
  bytes = bytes.substr(0, room());
  if (step_ == Step::Head) {
    head_.append(bytes);
    scan_head();
  } else if (step_ == Step::Body) {
    take_body_bytes(bytes);
  }
}

void RequestReader::scan_head() {
  // scanned_ and line_start_ outlive the call, so a line split over several feeds is picked up
  // where it stopped and no byte is searched twice.
  for (; scanned_ < head_.size(); ++scanned_) {
    if (head_[scanned_] != '\n') continue;
    std::size_t line_end = scanned_;
    if (line_end > line_start_ && head_[line_end - 1] == '\r') --line_end;
    const bool empty = line_end == line_start_;
    if (empty && lines_ == 0) {
      line_start_ = scanned_ + 1;  // blank lines before the request line are skipped
      continue;
    }
    if (empty) {
      // For "GET / HTTP/1.1\r\n\r\nabc" the last line starts at 16 and its LF is at 17: "abc" is
      // saved first, then head_ is cut to 16 bytes. That drops the blank line, which parse_head
      // would refuse as a header without a colon.
      after_head_ = head_.substr(scanned_ + 1);
      head_.resize(line_start_);
      parse_head(std::string_view(head_).substr(request_line_start_));
      return;
    }
    if (lines_++ == 0) request_line_start_ = line_start_;
    // The request line counts too: 64 headers make 65 lines, and the 66th is refused.
    if (lines_ > MAX_HEADER_LINES + 1) return refuse(Refusal::BadRequest);
    line_start_ = scanned_ + 1;
  }
  // A full buffer without its blank line can never be completed, as room() is now 0. A head that
  // ends exactly at byte 8192 has already returned above.
  if (head_.size() >= MAX_HEAD_BYTES) refuse(Refusal::BadRequest);
}

void RequestReader::parse_head(std::string_view head) {
  const auto next_line = [&head]() {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };

  const std::string_view request_line = next_line();
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return refuse(Refusal::BadRequest);
  }
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // Extra spaces fail here too: two after the method leave an empty target, and a third one
  // further on lands in the version text, which must be exactly 8 characters.
  if (!token(method) || !target_text(target) || !http_version(request_line.substr(second_space + 1))) {
    return refuse(Refusal::BadRequest);
  }
  request_.method = method;
  request_.target = target;

  bool has_length = false;
  bool body_unreadable = false;
  while (!head.empty()) {
    const std::string_view line = next_line();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(Refusal::BadRequest);
    const std::string_view name = line.substr(0, colon);  // also refuses a folded line and "name :"
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!token(name) || !value_text(value)) return refuse(Refusal::BadRequest);
    request_.headers.emplace_back(name, value);

    if (same_ignoring_case(name, "Transfer-Encoding")) {
      // Only noted for now, so the remaining lines are still checked: a malformed one later gives
      // BadRequest instead.
      body_unreadable = true;
    } else if (same_ignoring_case(name, "Content-Length")) {
      const char* end = value.data() + value.size();
      // Digits only: from_chars takes no sign, space or "0x" for an unsigned number.
      const auto parsed = std::from_chars(value.data(), end, content_length_);
      // A second Content-Length is refused even when it repeats the same number. An empty value or
      // one beyond 64 bits sets ec; "12a" stops before the end.
      if (has_length || parsed.ec != std::errc() || parsed.ptr != end) body_unreadable = true;
      has_length = true;
    } else if (same_ignoring_case(name, "Expect")) {
      expects_continue_ = same_ignoring_case(value, "100-continue");
    }
  }
  if (body_unreadable) return refuse(Refusal::UnreadableBody);
  step_ = Step::HeadReady;
}

void RequestReader::read_body(bool wanted) {
  if (step_ != Step::HeadReady) return;
  // A body cut at the limit would be read as another, shorter one.
  if (wanted && content_length_ > MAX_BODY_BYTES) return refuse(Refusal::TooLarge);
  body_wanted_ = wanted ? static_cast<std::size_t>(content_length_) : 0;
  step_ = Step::Body;
  const std::string early = std::move(after_head_);
  after_head_.clear();
  // Called even when nothing came early, since this is what completes a request with no body to
  // read. With a length of 5 and "abc" early, the step stays Body and room() is 2.
  take_body_bytes(early);
}

void RequestReader::take_body_bytes(std::string_view bytes) {
  request_.body.append(bytes.substr(0, body_wanted_ - request_.body.size()));
  if (request_.body.size() == body_wanted_) step_ = Step::Complete;
}

void RequestReader::refuse(Refusal why) {
  step_ = Step::Refused;
  refusal_ = why;
}

}  // namespace vindle::remote
