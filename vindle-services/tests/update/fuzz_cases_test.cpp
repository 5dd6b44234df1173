// Every input the update fuzzers start from (and every one they ever broke on) keeps the
// readers' properties.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "../../fuzz/update_checks.hpp"
#include "vindle_testing/update_fixtures.hpp"

TEST(UpdateFuzzCases, KeepTheReadersProperties) {
  const std::pair<const char*, std::function<void(std::string_view)>> targets[] = {
      {"manifest", vindle_fuzz::check_manifest_reader},
      {"minisign", vindle_fuzz::check_minisign_readers},
      {"unpack", vindle_fuzz::check_unpacker},
  };
  int checked = 0;
  for (const auto& [target, check] : targets) {
    for (const char* kind : {"seeds", "regressions"}) {
      const std::filesystem::path folder = std::filesystem::path(VINDLE_UPDATE_FUZZ_DIR) / kind / target;
      if (!std::filesystem::is_directory(folder)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        check(vindle_test::read_file(entry.path()));  // aborts the test binary when a property breaks
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 8) << "fuzz cases missing from " VINDLE_UPDATE_FUZZ_DIR;
}
