// Every input a fuzzer ever broke on (and its seeds) keeps the properties its target checks.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../fuzz/preset_reader_check.hpp"
#include "../fuzz/voicemeeter_check.hpp"

namespace {

// Runs check on every file of the folders (a missing folder holds no cases) and answers how many.
int check_files(std::initializer_list<std::filesystem::path> folders, void (*check)(std::string_view)) {
  int checked = 0;
  for (const auto& folder : folders) {
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      SCOPED_TRACE(entry.path().string());
      check(text);  // aborts the test binary when a property breaks
      ++checked;
    }
  }
  return checked;
}

}  // namespace

TEST(PresetReaderFuzzCases, KeepTheReaderProperties) {
  const int checked = check_files({VINDLE_FUZZ_DIR "/seeds", VINDLE_FUZZ_DIR "/regressions"}, vindle_fuzz::check_preset_reader);
  EXPECT_GT(checked, 0) << "no fuzz cases found in " VINDLE_FUZZ_DIR;
}

TEST(VoicemeeterFuzzCases, KeepTheScannerAndConverterProperties) {
  const int checked = check_files({VINDLE_FUZZ_DIR "/voicemeeter/seeds", VINDLE_FUZZ_DIR "/voicemeeter/regressions"},
                                  vindle_fuzz::check_voicemeeter);
  EXPECT_GT(checked, 0) << "no fuzz cases found in " VINDLE_FUZZ_DIR "/voicemeeter";
}
