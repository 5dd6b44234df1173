/*
 * Gathers the program's identity, main window settings and content security policy into one value,
 * built afresh on each call. The window is described as not visible, 1180 by 800, and no smaller
 * than 640 by 520.
 */
#include "vindle_ui/build_context.hpp"

#include "frontend/embedded_assets.hpp"

namespace vindle_ui {

BuildContext build_context() {
  return BuildContext{
      .product_name = "Auravindle",
      .identifier = "app.auravindle",
      .version = VINDLE_VERSION,
      .main_window =
          WindowConfig{
              .label = std::string(MAIN_WINDOW_LABEL),
              .page = "index.html",
              .title = "Auravindle",
              .width = 1180,
              .height = 800,
              .min_width = 640,
              .min_height = 520,
              .visible = false,
          },
      .content_security_policy = std::string(frontend::CONTENT_SECURITY_POLICY),
  };
}

}  // namespace vindle_ui
