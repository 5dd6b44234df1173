// Every input the request-reader fuzzer was seeded with or ever broke on keeps its properties.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../../fuzz/request_reader_check.hpp"

TEST(RequestReaderFuzzCases, KeepTheReaderProperties) {
  int checked = 0;
  for (const char* folder : {VINDLE_UI_FUZZ_DIR "/seeds/request_reader", VINDLE_UI_FUZZ_DIR "/regressions/request_reader"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      SCOPED_TRACE(entry.path().string());
      vindle_fuzz::check_request_reader(bytes);  // aborts the test binary when a property breaks
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "no fuzz cases found in " VINDLE_UI_FUZZ_DIR;
}
