#pragma once
// For the window's system tests only, and only when the environment variable
// AURAVINDLE_TEST_HOOK is set: the session bus name "app.auravindle.TestHook" runs script in
// the main window's page (Evaluate: an async function body; the answer is the JSON text of
// what it returns), and every page records its policy violations and script errors in
// window.__problems from its first moment; AURAVINDLE_TEST_COMPOSITING ("on" or "off") sets
// whether the web view composites, in place of the machine's choice. Nothing of it exists in a
// normal run.

#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "vindle_core/result.hpp"

namespace vindle::desktop {

inline constexpr const char* TEST_HOOK_VARIABLE = "AURAVINDLE_TEST_HOOK";
inline constexpr const char* TEST_HOOK_BUS_NAME = "app.auravindle.TestHook";
inline constexpr const char* TEST_HOOK_PATH = "/app/auravindle/TestHook";
inline constexpr const char* TEST_HOOK_INTERFACE = "app.auravindle.TestHook";

bool test_hook_wanted();

// The compositing the test asks for, when the hook is wanted and names one.
std::optional<bool> test_hook_compositing();

// Put into every page at document start while the hook is wanted.
std::string test_hook_page_script();

class WindowTestHook {
 public:
  static vindle_core::Result<std::unique_ptr<WindowTestHook>> create(WebKitWebView* view);
  ~WindowTestHook();
  WindowTestHook(const WindowTestHook&) = delete;
  WindowTestHook& operator=(const WindowTestHook&) = delete;

 private:
  struct Impl;
  explicit WindowTestHook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::desktop
