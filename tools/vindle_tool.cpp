// Developer tool: runs one job of the mixer's core from the command line.
//
//   vindle-tool normalize     reads a preset (JSON) on standard input and prints its normalised form
//   vindle-tool devices       prints the sound devices (DeviceLists JSON) and, on a second line,
//                             the virtual cables found among them (a JSON array of DevicePair)
//   vindle-tool engine preset.json [interval-ms]
//                             runs an audio engine from the preset until SIGINT or SIGTERM,
//                             printing its warnings, then its meters and status as JSON lines
//   vindle-tool render graph.json input.wav out-prefix
//                             runs the WAV file through the mixer DSP with that graph and writes
//                             each bus's stereo fold to out-prefix-A1.wav ... out-prefix-B3.wav

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <span>
#include <string_view>

#include "engine_control.hpp"
#include "render.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/devices.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: vindle-tool normalize < preset.json\n"
      "       vindle-tool devices\n"
      "       vindle-tool engine preset.json [interval-ms]\n"
      "         Runs an audio engine from the preset (AURAVINDLE_PLATFORM=sim: on no devices) until\n"
      "         SIGINT or SIGTERM. Prints the start's warnings as a JSON array, then every interval\n"
      "         (default 500 ms) one JSON line: the meters since the previous line, running, rate,\n"
      "         net (the VBAN streams' statistics) and heard (the VBAN streams heard).\n"
      "       vindle-tool render graph.json input.wav out-prefix\n"
      "         The WAV file's channels feed the strips in pairs (1 and 2: In 1 left and right,\n"
      "         3 and 4: In 2, ... up to 16); a lone last channel, as in a mono file, feeds both\n"
      "         sides of its strip. Each bus's stereo fold is written as 32-bit float WAV to\n"
      "         out-prefix-A1.wav ... out-prefix-B3.wav at the input's rate.\n",
      stderr);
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
  if (verb == "engine") return engine_command(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
  if (verb == "render") return render_command(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
  return usage();
}
