#pragma once
// The self-update over a release feed: the check, and the download, verification and
// hand-over to the installer, over the operating system's UpdateSystem seam.

#include <memory>
#include <optional>

#include "update/feed_url.hpp"
#include "update/http_client.hpp"
#include "update/manifest.hpp"
#include "vindle_services/build_context.hpp"
#include "vindle_services/update_system.hpp"
#include "vindle_services/updater.hpp"

namespace vindle::update {

// Start-up's check of the settings: every endpoint an https URL, a known install mode.
vindle_core::Result<void> check_updater_settings(const UpdaterSettings& settings);

// The feed protocol: each endpoint in order until one gives a manifest; none when the feed
// names no newer release.
vindle_core::Result<std::optional<Release>> find_newer_release(const BuildContext& context,
                                                              const PlatformIdentity& identity, FeedClient& client);

// The updater over the operating system's seam and the feed's requests.
std::unique_ptr<Updater> make_feed_updater(std::unique_ptr<UpdateSystem> system,
                                           std::unique_ptr<FeedClient> client = make_http_feed_client(),
                                           PlatformIdentity identity = build_platform_identity());

}  // namespace vindle::update
