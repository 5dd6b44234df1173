// Every page call and stored session the fuzzers start from, and every one they ever broke on,
// keeps the dispatcher's and the restore's properties.

#include <gtest/gtest.h>

#include "../fuzz/page_call_checks.hpp"
#include "vindle_testing/fuzz_cases.hpp"

TEST(PageCallFuzzCases, KeepTheDispatchAndRestoreProperties) {
  EXPECT_GT(vindle_test::check_fuzz_cases({VINDLE_APP_FUZZ_DIR "/seeds/command_dispatch",
                                           VINDLE_APP_FUZZ_DIR "/regressions/command_dispatch"},
                                          vindle_fuzz::check_command_dispatch),
            0);
  EXPECT_GT(vindle_test::check_fuzz_cases({VINDLE_APP_FUZZ_DIR "/seeds/stored_session",
                                           VINDLE_APP_FUZZ_DIR "/regressions/stored_session"},
                                          vindle_fuzz::check_stored_session),
            0);
}
