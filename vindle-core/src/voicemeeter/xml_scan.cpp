#include <fmt/format.h>

#include "vindle_core/text_search.hpp"
#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"
#include "vindle_core/voicemeeter_xml.hpp"

namespace vindle_core {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

bool opens_no_element(char c) { return c == '!' || c == '/' || c == '?'; }

struct Entity {
  std::string_view written;
  char character;
};

constexpr Entity ENTITIES[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};

}  // namespace

// A start before the remembered answer gets it without a new search, so a forward scan
// searches each stretch of the text once, however many tags ask.
std::size_t XmlScanner::NextByte::at_or_after(std::size_t start) {
  if (start < from_ || (found_ != NONE && start > found_)) {
    from_ = start;
    found_ = text_.find(byte_, start);
  }
  return found_;
}

XmlScanner::XmlScanner(std::string_view text)
    : text_(text), less_(text, '<'), equals_(text, '='), double_quote_(text, '"'), single_quote_(text, '\'') {}

const XmlElement* XmlScanner::next() {
  while (!over_) {
    const std::size_t open = less_.at_or_after(position_);
    if (open == NONE) break;
    if (open + 1 < text_.size() && opens_no_element(text_[open + 1])) {
      position_ = open + 1;  // comments and declarations are scanned like any other text
      continue;
    }
    const std::size_t name_end = end_of_name(open + 1);
    element_.name = text_.substr(open + 1, name_end - open - 1);
    element_.attributes.clear();
    element_.text.clear();
    position_ = read_attributes(name_end);
    over_ = position_ == NONE;
    return &element_;
  }
  over_ = true;
  return nullptr;
}

std::size_t XmlScanner::skip_white_space(std::size_t at) const {
  while (at < text_.size()) {
    const std::size_t length = white_space_length(text_, at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

std::size_t XmlScanner::end_of_name(std::size_t at) const {
  while (at < text_.size()) {
    const char c = text_[at];
    if (c == '/' || c == '>' || white_space_length(text_, at) > 0) break;
    at += static_cast<unsigned char>(c) < 0x80 ? 1 : utf8_sequence(text_, at).length;
  }
  return at;
}

// The element's text: after the ">" at `close`, up to the next "<".
void XmlScanner::read_text_after(std::size_t close) {
  const std::size_t next = less_.at_or_after(close + 1);
  const std::size_t end = next == NONE ? text_.size() : next;
  append_xml_unescaped(element_.text, trim_white_space(text_.substr(close + 1, end - close - 1)));
}

// Reads the attributes from `at` to where the element ends and answers that position, or NONE
// when the scan is over.
std::size_t XmlScanner::read_attributes(std::size_t at) {
  while (true) {
    at = skip_white_space(at);
    if (at == text_.size()) return NONE;
    if (text_[at] == '/') return at;
    if (text_[at] == '>') {
      read_text_after(at);
      return at;
    }
    // An attribute without "=" takes everything up to the next one into its name, later tags
    // included.
    const std::size_t equals = equals_.at_or_after(at);
    if (equals == NONE) return at;
    const std::string_view name = trim_white_space(text_.substr(at, equals - at));
    const std::size_t quote = skip_white_space(equals + 1);
    if (quote == text_.size()) return NONE;
    const char mark = text_[quote];
    if (mark != '"' && mark != '\'') {  // an unquoted value ends the attribute list
      if (mark == '>') read_text_after(quote);
      return quote;
    }
    const std::size_t close = (mark == '"' ? double_quote_ : single_quote_).at_or_after(quote + 1);
    if (close == NONE) return quote;
    element_.attributes.push_back({name, {}});
    append_xml_unescaped(element_.attributes.back().value, text_.substr(quote + 1, close - quote - 1));
    at = close + 1;
  }
}

std::string_view xml_section(std::string_view text, std::string_view tag) {
  const std::string start_tag = fmt::format("<{}>", tag);
  const std::size_t start = find_text(text, start_tag);
  if (start == NONE) return {};
  const std::size_t body = start + start_tag.size();
  const std::size_t end = find_text(text, fmt::format("</{}>", tag), body);
  return text.substr(body, end == NONE ? NONE : end - body);
}

std::vector<XmlElement> scan_xml_elements(std::string_view text) {
  std::vector<XmlElement> elements;
  XmlScanner scanner(text);
  while (const XmlElement* element = scanner.next()) elements.push_back(*element);
  return elements;
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  append_xml_unescaped(out, text);
  return out;
}

// One pass gives what replacing each entity over the whole text in turn would: no replacement
// character can be part of an entity, and "&amp;" is matched at its own "&" only, so the "&"
// it leaves is never read again.
void append_xml_unescaped(std::string& out, std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t ampersand = text.find('&', from);
    out.append(text.substr(from, ampersand == NONE ? NONE : ampersand - from));
    if (ampersand == NONE) break;
    from = ampersand + 1;
    out.push_back('&');
    for (const Entity& entity : ENTITIES) {
      if (text.substr(ampersand).starts_with(entity.written)) {
        out.back() = entity.character;
        from = ampersand + entity.written.size();
        break;
      }
    }
  }
}

}  // namespace vindle_core
