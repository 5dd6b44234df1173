/*
 * Checks only that new_default_app returns a non-null app.
 */
#include <gtest/gtest.h>
#include "vindle_ui/app.hpp"
TEST(Placeholder, Builds) { EXPECT_TRUE(vindle_ui::new_default_app() != nullptr); }
