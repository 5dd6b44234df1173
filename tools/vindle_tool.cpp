// Developer tool: runs one job of the mixer's core from the command line.
//
//   vindle-tool normalize     reads a preset (JSON) on standard input and prints its normalised form

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "vindle_core/record_json.hpp"

namespace {

int usage() {
  std::fputs("usage: vindle-tool normalize < preset.json\n", stderr);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view verb = argv[1];
  if (verb == "normalize") return normalize();
  return usage();
}
