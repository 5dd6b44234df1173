#include "vindle_services/release_stamp.hpp"

#include <cstring>

namespace vindle {

namespace {

#define VINDLE_STAMP_TEXT \
  "auravindle release stamp 1\nversion=" VINDLE_VERSION "\nendpoint=" VINDLE_UPDATE_ENDPOINT "\npubkey=" VINDLE_UPDATE_PUBKEY "\n"
static_assert(sizeof(VINDLE_STAMP_TEXT) <= RELEASE_STAMP_SIZE, "the release settings do not fit their section");

// Written by the build, rewritten by the packaging script: kept whole (used) and read only through
// a pointer the compiler cannot see through, so no value of the build is folded into the code.
[[gnu::used, gnu::section(".auravindle_release")]] const char RELEASE_STAMP_BYTES[RELEASE_STAMP_SIZE] = VINDLE_STAMP_TEXT;

std::string_view stamp_text() {
  const char* bytes = RELEASE_STAMP_BYTES;
  asm("" : "+r"(bytes));
  return {bytes, strnlen(bytes, RELEASE_STAMP_SIZE)};
}

}  // namespace

ReleaseStamp read_release_stamp(std::string_view text) {
  ReleaseStamp stamp;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (first) {
      first = false;
      if (line != RELEASE_STAMP_HEADER) return stamp;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "version") stamp.version = value;
    if (key == "endpoint") stamp.update_endpoint = value;
    if (key == "pubkey") stamp.update_pubkey = value;
  }
  return stamp;
}

const ReleaseStamp& release_stamp() {
  static const ReleaseStamp stamp = read_release_stamp(stamp_text());
  return stamp;
}

}  // namespace vindle
