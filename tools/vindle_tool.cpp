// Developer tool: runs one job of the mixer's core from the command line.
//
//   vindle-tool normalize     reads a preset (JSON) on standard input and prints its normalised form
//   vindle-tool devices       prints the sound devices (DeviceLists JSON) and, on a second line,
//                             the virtual cables found among them (a JSON array of DevicePair)

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "vindle_core/record_json.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/devices.hpp"

namespace {

int usage() {
  std::fputs("usage: vindle-tool normalize < preset.json\n       vindle-tool devices\n", stderr);
  return 2;
}

int normalize() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = vindle_core::parse_json(text);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  auto normalized = vindle_core::normalize_preset(parsed.value());
  if (!normalized) {
    std::fprintf(stderr, "%s\n", normalized.error().c_str());
    return 1;
  }
  std::printf("%s\n", normalized.value().c_str());
  return 0;
}

int devices() {
  // AURAVINDLE_PLATFORM=sim lists the simulation's devices instead of the sound server's.
  const auto host = vindle_io::make_audio_host_from_environment();
  auto lists = vindle_io::list_devices(*host);
  if (!lists) {
    std::fprintf(stderr, "%s\n", lists.error().c_str());
    return 1;
  }
  std::printf("%s\n%s\n", vindle_core::to_json_text(lists.value()).c_str(),
              vindle_core::to_json_text(vindle_io::cable_pairs(lists.value())).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view verb = argv[1];
  if (verb == "normalize") return normalize();
  if (verb == "devices") return devices();
  return usage();
}
