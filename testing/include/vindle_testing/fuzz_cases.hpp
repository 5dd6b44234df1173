#pragma once
// Replaying a fuzz target's cases in a unit test: its seeds and the inputs it ever broke on.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>

#include <gtest/gtest.h>

#include "vindle_testing/update_fixtures.hpp"

namespace vindle_test {

// Runs check on the bytes of every file of the folders (a missing folder holds none), each
// traced by its path; answers how many ran. A check aborts the test binary on a broken property.
inline int check_fuzz_cases(std::initializer_list<std::filesystem::path> folders,
                            const std::function<void(std::string_view)>& check) {
  int checked = 0;
  for (const auto& folder : folders) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      check(read_file(entry.path()));
      ++checked;
    }
  }
  return checked;
}

}  // namespace vindle_test
