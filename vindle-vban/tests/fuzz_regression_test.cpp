// Every datagram the parser fuzzer ever broke on (and its seeds) keeps the parser's properties.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/packet_parser_check.hpp"

TEST(VbanParserFuzzCases, KeepTheParserProperties) {
  int checked = 0;
  for (const char* folder : {VINDLE_FUZZ_DIR "/seeds", VINDLE_FUZZ_DIR "/regressions"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      SCOPED_TRACE(entry.path().string());
      vindle_fuzz::check_vban_parser(bytes);  // aborts the test binary when a property breaks
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "no fuzz cases found in " VINDLE_FUZZ_DIR;
}
