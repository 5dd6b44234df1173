#include "vindle_services/build_context.hpp"

#include "frontend/embedded_assets.hpp"

namespace vindle {

namespace {

// The feed address and the key come from the build (VINDLE_UPDATE_ENDPOINT, VINDLE_UPDATE_PUBKEY);
// a build without them has no endpoint.
UpdaterSettings updater_settings() {
  UpdaterSettings settings;
  if (const std::string endpoint = VINDLE_UPDATE_ENDPOINT; !endpoint.empty()) settings.endpoints.push_back(endpoint);
  settings.pubkey = VINDLE_UPDATE_PUBKEY;
  settings.install_mode = "passive";
  return settings;
}

}  // namespace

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
      .updater = updater_settings(),
  };
}

}  // namespace vindle
