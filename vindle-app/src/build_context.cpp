#include "vindle_services/build_context.hpp"

#include "vindle_core/app_id.hpp"
#include "vindle_services/release_stamp.hpp"

#include "frontend/embedded_assets.hpp"

namespace vindle {

namespace {

// The feed address and the key are the release stamp's (the build's VINDLE_UPDATE_ENDPOINT and
// VINDLE_UPDATE_PUBKEY, or what the package stamped); a build without them has no endpoint.
UpdaterSettings updater_settings() {
  UpdaterSettings settings;
  const ReleaseStamp& stamp = release_stamp();
  if (!stamp.update_endpoint.empty()) settings.endpoints.push_back(stamp.update_endpoint);
  settings.pubkey = stamp.update_pubkey;
  settings.install_mode = "passive";
  return settings;
}

}  // namespace

BuildContext build_context() {
  return BuildContext{
      .product_name = "Auravindle",
      .identifier = std::string(APP_ID),
      .version = release_stamp().version,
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
