// Every input the reply fuzzers were seeded with keeps the readers' properties.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "../../fuzz/reply_checks.hpp"

namespace {

int check_folder(const std::string& folder, const std::function<void(std::string_view)>& check) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().string());
    check(bytes);  // aborts the test binary when a property breaks
    ++checked;
  }
  return checked;
}

TEST(ReplyFuzzCases, KeepTheReadersProperties) {
  EXPECT_GT(check_folder(VINDLE_UI_FUZZ_DIR "/seeds/peer_reader", vindle_fuzz::check_peer_reader), 0);
  EXPECT_GT(check_folder(VINDLE_UI_FUZZ_DIR "/seeds/pc_reply", vindle_fuzz::check_pc_reply), 0);
}

}  // namespace
