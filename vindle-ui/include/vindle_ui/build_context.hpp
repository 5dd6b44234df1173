#pragma once
// The application context built once at start-up: product identity and package version.

#include <string>

namespace vindle_ui {

struct BuildContext {
  std::string product_name;
  std::string identifier;
  std::string version;  // major.minor.patch
  std::string main_window_label;
  std::string main_page;
};

BuildContext build_context();

}  // namespace vindle_ui
