/*
 * Checks a release feed for a newer version and, on request, downloads, verifies and starts its
 * installer. Both the check and the installation go through find(), which makes sure that
 * endpoints and an executable folder exist, asks the endpoints in order for a manifest and
 * compares its version with the running one. Installation asks the feed anew instead of reusing an
 * earlier check. The engine is stopped only after the package has passed verification, and the
 * process ends only after the installer has started.
 */
#include "update/feed_updater.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "update/minisign.hpp"
#include "update/package.hpp"
#include "vindle_core/json_read.hpp"

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// Matched exactly, including case. The error text in check_updater_settings spells out the same
// names, so change both together.
constexpr std::string_view INSTALL_MODES[] = {"basicUi", "quiet", "passive"};

ClientSettings client_settings(const BuildContext& context) {
  return ClientSettings{fmt::format("auravindle-updater/{}", context.version), context.updater.ca_file};
}

// No response, a status outside 200 to 299 and an unfit manifest move on to the next endpoint. A
// 204 ends the search with no release, while a client failure, an unreadable body or bad JSON ends
// it with an error, even if endpoints remain.
Result<std::optional<ReleaseManifest>> fetch_manifest(const BuildContext& context, const PlatformIdentity& identity,
                                                      FeedClient& client) {
  auto current = parse_semver(context.version);
  if (!current) return current.failure();
  const std::string version_text = percent_encode_version(semver_text(current.value()));
  const ClientSettings settings = client_settings(context);
  std::optional<std::string> last_failure;
  for (const std::string& endpoint : context.updater.endpoints) {
    // The placeholders are filled before parsing, so the URL that is checked is the one requested.
    auto url = parse_absolute_url(fill_placeholders(endpoint, version_text, identity));
    if (!url) return url.failure();
    auto answer = client.fetch_feed(url.value(), settings);
    if (!answer) return answer.failure();
    const FeedAnswer& got = answer.value();
    if (got.no_response) {
      last_failure = got.no_response;
      continue;
    }
    if (got.status == 204) return std::optional<ReleaseManifest>();
    // Leaves last_failure alone: if every endpoint answers 404, the general message at the end is
    // reported, but an earlier recorded failure would be reported instead.
    if (got.status < 200 || got.status > 299) continue;
    const std::string decoding = fmt::format("error decoding response body for url ({})", got.url);
    if (got.body_unreadable) return fail(decoding);
    auto json = parse_feed_json(got.body);
    if (!json) return fail(decoding);
    auto manifest = read_manifest(json.value());
    if (!manifest) {
      // A later failure overwrites an earlier one, so the caller sees the last one recorded.
      last_failure = manifest.error();
      continue;
    }
    return std::optional<ReleaseManifest>(std::move(manifest).value());
  }
  if (last_failure) return fail(*last_failure);
  return fail("Could not fetch a valid release JSON from the remote");
}

class FeedUpdater final : public Updater {
 public:
  FeedUpdater(std::unique_ptr<UpdateSystem> system, std::unique_ptr<FeedClient> client, PlatformIdentity identity)
      : system_(std::move(system)), client_(std::move(client)), identity_(std::move(identity)) {}

  // Failures are put in info.error instead of being returned, and the running version is filled in
  // first, so it is present in either case.
  UpdateInfo check_update(const BuildContext& context) override {
    UpdateInfo info;
    info.current = context.version;
    auto release = find(context);
    if (!release) {
      info.error = release.error();
      return info;
    }
    // Without a newer release the block is skipped, leaving neither an error nor a version.
    if (const auto& found = release.value()) {
      info.available = true;
      info.version = semver_text(found->version);
      info.notes = found->notes;
      if (found->pub_date) info.date = date_text(*found->pub_date);
    }
    return info;
  }

  Result<void> install_update(const BuildContext& context, update::Progress& progress,
                              const std::function<void()>& stop_engine) override {
    auto found = find(context);
    if (!found) return found.failure();
    if (!found.value()) return fail("No update available");
    const Release& release = *found.value();

    // Both counters start again from zero, so bytes from an earlier attempt are not counted in
    // this one.
    progress.downloaded.store(0);
    progress.total.store(0);
    // Each call brings the length of one piece, which is added up, and the total, which replaces
    // the last one.
    auto package = client_->download_package(release.url, client_settings(context), [&](std::size_t length, std::uint64_t total) {
      progress.downloaded.fetch_add(length);
      progress.total.store(total);
    });
    if (!package) return package.failure();
    const std::string version = semver_text(release.version);
    // Reads the buffer again at each call, so the second check covers the bytes as they are just
    // before staging.
    const auto verify = [&] { return verify_package(package.value().bytes(), context.updater.pubkey, release.signature, version); };
    // Checked while the engine still runs, so a bad package costs the user no audio.
    if (auto verified = verify(); !verified) return verified;
    // Every failure return below this line reaches the caller with the engine already stopped.
    stop_engine();
    if (auto verified = verify(); !verified) return verified;

    auto staged = stage_installer(package.value().bytes(), context.product_name, version, *system_);
    if (!staged) return staged.failure();
    const auto arguments = installer_arguments(context.updater.install_mode, system_->program_arguments());
    if (auto started = system_->start_installer(staged.value().installer, arguments); !started) {
      (void)system_->remove_folder(staged.value().folder);  // an installer that never ran is of no use
      return started;
    }
    // Reached only once the installer has started; ending earlier would leave the user with
    // neither program running.
    system_->end_process(0);
    return {};
  }

 private:
  // The updater as the component gives it: endpoints configured and a folder to work from.
  Result<void> obtain(const BuildContext& context) {
    if (context.updater.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    auto executable = system_->executable_path();
    if (!executable) return executable.failure();
    // A bare file name has no parent path and is refused here, before any request is made.
    if (!executable.value().has_parent_path()) return fail("Failed to determine updater package extract path.");
    return {};
  }

  // The local conditions come first, so a missing endpoint list is reported as such and not as a
  // failed fetch.
  Result<std::optional<Release>> find(const BuildContext& context) {
    if (auto obtained = obtain(context); !obtained) return obtained.failure();
    return find_newer_release(context, identity_, *client_);
  }

  std::unique_ptr<UpdateSystem> system_;
  std::unique_ptr<FeedClient> client_;
  PlatformIdentity identity_;
};

}  // namespace

// The endpoints are parsed with their placeholders still in them; fetch_manifest parses them again
// once filled. An empty list passes here and is refused when an update is looked for.
Result<void> check_updater_settings(const UpdaterSettings& settings) {
  for (const std::string& endpoint : settings.endpoints) {
    auto url = parse_absolute_url(endpoint);
    if (!url) return url.failure();
    if (url_scheme(url.value()) != "https") {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  if (std::find(std::begin(INSTALL_MODES), std::end(INSTALL_MODES), settings.install_mode) == std::end(INSTALL_MODES)) {
    return fail(vindle_core::unknown_variant(settings.install_mode, "one of `basicUi`, `quiet`, `passive`"));
  }
  return {};
}

Result<std::optional<Release>> find_newer_release(const BuildContext& context, const PlatformIdentity& identity,
                                                 FeedClient& client) {
  auto manifest = fetch_manifest(context, identity, client);
  if (!manifest) return manifest.failure();
  // An empty manifest comes from a 204 answer and means no release, not a failure.
  if (!manifest.value()) return std::optional<Release>();
  auto current = parse_semver(context.version);
  if (!current) return current.failure();
  return newer_release(*manifest.value(), current.value(), platform_keys(identity));
}

std::unique_ptr<Updater> make_feed_updater(std::unique_ptr<UpdateSystem> system, std::unique_ptr<FeedClient> client,
                                           PlatformIdentity identity) {
  return std::make_unique<FeedUpdater>(std::move(system), std::move(client), std::move(identity));
}

}  // namespace vindle::update
