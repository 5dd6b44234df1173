/*
 * Holds the VBAN parser to its promises for one datagram and aborts at the first that fails, which
 * a fuzzer records as a crash. A rejected datagram must carry a known error sentence. An accepted
 * one is checked for ranges, size and sample values and, if it fits a packet of our own, is built
 * and parsed again. Since broken() does not return, later checks rely on earlier ones, such as
 * dividing by a channel count of at least 1.
 */
#include "packet_parser_check.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vindle_vban/packet.hpp"

namespace vindle_fuzz {

namespace {

using namespace vindle_vban;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "VBAN parser property broken: %s\n", what);
  std::abort();
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A length of 0 marks a stray continuation byte. E2 82 AC passes with length 3, while E2 82
    // alone runs past the end and fails.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

void check_vban_parser(std::span<const std::uint8_t> datagram) {
  auto parsed = parse_vban_packet(datagram);
  if (!parsed) {
    const std::string& text = parsed.error();
    bool known = false;
    for (auto error : {ParseError::NotVban, ParseError::NotAudio, ParseError::BadRate, ParseError::BadFormat,
                       ParseError::SizeMismatch}) {
      known = known || text == parse_error_text(error);
    }
    if (!known) broken("unknown parse sentence");
    return;
  }
  const VbanPacket& packet = parsed.value();
  if (packet.channels < 1 || packet.channels > VBAN_MAX_CHANNELS) broken("channel count out of range");
  if (packet.samples.empty() || packet.samples.size() % packet.channels != 0) broken("samples not whole frames");
  const std::size_t frames = packet.samples.size() / packet.channels;
  if (frames > VBAN_MAX_FRAMES) broken("too many frames");
  if (datagram.size() != VBAN_HEADER_SIZE + packet.samples.size() * vindle_core::sample_size(packet.format)) {
    broken("accepted a datagram whose size does not match its header");
  }
  if (!vban_rate_index(packet.sample_rate)) broken("rate outside the table");
  for (float sample : packet.samples) {
    if (!std::isfinite(sample)) broken("non-finite sample");
    // Float formats may exceed full scale; integers are divided by theirs and cannot.
    if (packet.format != vindle_core::Format::Float32 && packet.format != vindle_core::Format::Float64 &&
        std::fabs(sample) > 1.0f) {
      broken("integer sample beyond full scale");
    }
  }
  // Each of the 16 name bytes can become U+FFFD, which takes 3 bytes.
  if (!valid_utf8(packet.name) || packet.name.size() > 3 * VBAN_NAME_SIZE) broken("bad stream name text");

  // What fits a packet when we send it comes back with the same header fields.
  if (packet.name.size() <= VBAN_NAME_SIZE && frames <= vban_frames_per_packet(packet.channels, packet.format)) {
    auto rebuilt = build_vban_packet(packet);
    if (!rebuilt) broken("a parsed packet that fits does not build");
    auto again = parse_vban_packet(rebuilt.value());
    if (!again) broken("a built packet does not parse");
    const VbanPacket& copy = again.value();
    // Sample values are not compared, as integer encoding and decoding use slightly different
    // scales.
    if (copy.name != packet.name || copy.channels != packet.channels || copy.sample_rate != packet.sample_rate ||
        copy.frame_counter != packet.frame_counter || copy.format != packet.format ||
        copy.samples.size() != packet.samples.size()) {
      broken("build and parse disagree on the header");
    }
  }
}

}  // namespace vindle_fuzz
