#include "vindle_ui/build_context.hpp"

namespace vindle_ui {

BuildContext build_context() {
  return BuildContext{
      .product_name = "Auravindle",
      .identifier = "app.auravindle",
      .version = VINDLE_VERSION,
      .main_window_label = "main",
      .main_page = "index.html",
  };
}

}  // namespace vindle_ui
