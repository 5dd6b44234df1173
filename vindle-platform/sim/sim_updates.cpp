// The simulated release feed and the file system the updater stages its installer in; the
// real updater runs over them.
//
// World members: update (null or {version, notes, date, size, tampered: the package differs
// from what its signature covers}), files (the staged installer lands there), temp_folders,
// installer_runs (log of {installer, arguments}), exit_code (null until the updater ends the
// process), fail {feed: the feed gives no response with this sentence, start_installer}.


#include <array>
#include <random>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "update/byte_buffer.hpp"
#include "update/feed_updater.hpp"
#include "update/minisign.hpp"
#include "vindle_platform/make_platform.hpp"

namespace vindle::sim {

namespace {

using vindle_core::fail;
using vindle_core::Result;
using update::encode_base64;

// The size of one download step, and so of each progress report but perhaps the last.
constexpr std::uint64_t DOWNLOAD_CHUNK = 4096;
// 12288 bytes, so a package of the default size arrives in three steps.
constexpr std::uint64_t DEFAULT_PACKAGE_SIZE = 3 * DOWNLOAD_CHUNK;
// The .invalid top-level domain is reserved and does not resolve, so a request that reached a real
// network would find no host.
constexpr std::string_view FEED_URL = "https://updates.sim.invalid/latest.json";
// fetch_feed puts this address in the manifest and download_package accepts no other, so both must
// use the same constant.
constexpr std::string_view PACKAGE_URL = "https://updates.sim.invalid/package.run";

// The simulated publisher's key, the same in every run so that a test host can trust it.
const update::MinisignSigner& signing_key() {
  // Built once, on first use, from a fixed seed whose bytes start 1, 8, 15. Signing and
  // use_sim_feed both go through this function, which is what keeps the signatures and the
  // configured public key in step.
  static const update::MinisignSigner key = [] {
    std::array<std::uint8_t, update::MinisignSigner::SEED_BYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return update::MinisignSigner(seed, {'s', 'i', 'm', 'f', 'e', 'e', 'd', '1'});
  }();
  return key;
}

// A minisign signature file over the BLAKE2b-512 hash of data, as Base64.
std::string signature_base64(std::string_view data) {
  return encode_base64(signing_key().signature_file(data, "ED", "file:package.run", "signature from the simulated feed"));
}

// The offered release's installer: a shell script of the size the world asks for.
std::string package_of(const Json& offered) {
  // The floor of 64 leaves room for the script's head, which takes 22 bytes plus the version. A
  // requested size of 10 gives 64, and an absent one gives DEFAULT_PACKAGE_SIZE.
  const std::uint64_t size = std::max<std::uint64_t>(offered.value("size", DEFAULT_PACKAGE_SIZE), 64);
  // The padding is one long shell comment, ended by a newline, so the script has no commands. The
  // text depends on the offer alone: the feed signs one build of it and the download makes
  // another, and the two have to be equal byte for byte.
  std::string package = fmt::format("#!/bin/sh\n# installs {}\n", offered.value("version", ""));
  package.resize(size, '#');
  package.back() = '\n';
  return package;
}

class SimFeedClient final : public update::FeedClient {
 public:
  explicit SimFeedClient(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // An injected failure is not a failed Result: it returns an answer whose no_response holds the
  // sentence. Without an offer the status is 204, HTTP's "No Content", and the body stays empty.
  Result<update::FeedAnswer> fetch_feed(const std::string& url, const update::ClientSettings&) override {
    return world_->change([&](Json& world) -> Result<update::FeedAnswer> {
      update::FeedAnswer answer;
      answer.url = url;
      if (auto failure = injected_failure(world, "feed")) {
        answer.no_response = *failure;
        return answer;
      }
      const Json& offered = world["update"];
      if (!offered.is_object()) {
        answer.status = 204;
        return answer;
      }
      // The signature covers the package as built, even when the offer is marked as tampered; the
      // damage is done in download_package.
      Json manifest{{"version", offered.value("version", "")},
                    {"url", PACKAGE_URL},
                    {"signature", signature_base64(package_of(offered))}};
      if (offered.contains("notes")) manifest["notes"] = offered["notes"];
      if (offered.contains("date")) manifest["pub_date"] = offered["date"];
      answer.status = 200;
      answer.body = manifest.dump();
      return answer;
    });
  }

  Result<update::ByteBuffer> download_package(const std::string& url, const update::ClientSettings&,
                                              const update::ChunkSink& on_chunk) override {
    // The offer is copied out so that building the package and calling on_chunk happen outside the
    // change to the world.
    const Json offered = world_->change([](Json& world) { return world["update"]; });
    // The offer is read afresh, so one that was withdrawn after the feed was fetched ends here
    // too.
    if (url != PACKAGE_URL || !offered.is_object()) {
      return fail("`Download request failed with status: 404 Not Found`");
    }
    std::string package = package_of(offered);
    // Flips the lowest bit of the middle byte and keeps the length, so the size gives nothing
    // away. In a 12288-byte package, byte 6144 turns from # into a double quote, and the signature
    // no longer matches.
    if (offered.value("tampered", false)) package[package.size() / 2] ^= 1;
    update::ByteBuffer bytes;
    for (std::size_t done = 0; done < package.size();) {
      // The last chunk takes what is left: 10000 bytes arrive as 4096, 4096 and 1808.
      const std::size_t chunk = std::min<std::size_t>(DOWNLOAD_CHUNK, package.size() - done);
      // Reported before the bytes are stored, so the sink has already counted a chunk whose append
      // then fails.
      on_chunk(chunk, package.size());
      if (!bytes.append(package.data() + done, chunk)) return fail("there is not enough memory to hold the update package");
      done += chunk;
    }
    return bytes;
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// A file the updater writes, kept in the world once it is closed.
class SimNewFile final : public NewFile {
 public:
  SimNewFile(std::shared_ptr<SimWorld> world, std::string path, bool executable)
      : world_(std::move(world)), path_(std::move(path)), executable_(executable) {}

  // Collects the bytes in memory. The world sees nothing until close, so a file that is dropped
  // unclosed leaves no entry.
  Result<void> write(std::span<const std::uint8_t> bytes) override {
    text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  Result<void> close() override {
    world_->change([&](Json& world) {
      world["files"][path_] = Json{{"text", text_}, {"kind", "file"}, {"executable", executable_}};
    });
    return {};
  }

 private:
  std::shared_ptr<SimWorld> world_;
  std::string path_;
  bool executable_;
  std::string text_;
};

class SimUpdateSystem final : public UpdateSystem {
 public:
  explicit SimUpdateSystem(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::filesystem::path> executable_path() override {
    auto path = world_->change([](Json& world) -> std::optional<std::string> {
      const Json& exe = world["exe_path"];
      return exe.is_string() ? std::optional(exe.get<std::string>()) : std::nullopt;
    });
    // Without a string in "exe_path", the path of the real running program is used.
    if (path) return std::filesystem::path(*path);
    return running_executable();
  }
  std::vector<std::string> program_arguments() override { return {}; }

  Result<std::filesystem::path> make_temp_folder(const std::string& prefix) override {
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = prefix;
    // Both bounds of the distribution are inclusive, hence the - 1: the 62 characters have indexes
    // 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
    for (int i = 0; i < 6; ++i) name += LETTERS[pick(random_)];
    const std::string folder = (std::filesystem::path("/tmp") / name).string();
    // The folder is only noted in the world; nothing is created on the disk.
    world_->change([&](Json& world) {
      if (!world["temp_folders"].is_array()) world["temp_folders"] = Json::array();
      world["temp_folders"].push_back(folder);
    });
    return std::filesystem::path(folder);
  }
  // Folders exist only as the leading part of file paths, so there is nothing to record.
  Result<void> make_folder(const std::filesystem::path&) override { return {}; }
  Result<std::unique_ptr<NewFile>> create_file(const std::filesystem::path& path, bool executable) override {
    // Looks for a file that has been closed, since SimNewFile stores its entry then. The message
    // below is worded like the Linux error for an existing file, whose number is 17.
    const bool exists = world_->change([&](Json& world) { return world["files"].contains(path.string()); });
    if (exists) return fail("File exists (os error 17)");
    return std::unique_ptr<NewFile>(std::make_unique<SimNewFile>(world_, path.string(), executable));
  }
  Result<void> remove_folder(const std::filesystem::path& folder) override {
    world_->change([&](Json& world) {
      // The trailing slash limits the match to the folder's contents: removing /tmp/ab must not
      // take /tmp/abc/x with it.
      const std::string inside = folder.string() + "/";
      Json& files = world["files"];
      for (auto it = files.begin(); it != files.end();) {
        // erase invalidates the iterator it is given and returns the next one, so the loop steps
        // forward itself only when the file is kept.
        it = it.key().starts_with(inside) ? files.erase(it) : std::next(it);
      }
      Json& folders = world["temp_folders"];
      if (folders.is_array()) {
        folders.erase(std::remove(folders.begin(), folders.end(), Json(folder.string())), folders.end());
      }
    });
    return {};
  }

  Result<void> start_installer(const std::filesystem::path& installer, const std::vector<std::string>& arguments) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "start_installer")) return fail(*failure);
      // Anything but an array is replaced by an empty one before the run is added. An injected
      // failure has returned by now, so the log holds successful starts only.
      if (!world["installer_runs"].is_array()) world["installer_runs"] = Json::array();
      world["installer_runs"].push_back(Json{{"installer", installer.string()}, {"arguments", arguments}});
      return {};
    });
  }
  // The simulated process is the test host's own, so ending it is only noted.
  void end_process(int code) override {
    // Unlike a real exit this returns, so the code after the call still runs.
    world_->change([&](Json& world) { world["exit_code"] = code; });
  }

 private:
  std::shared_ptr<SimWorld> world_;
  // Seeded anew for each object, so folder names differ between runs and tests should read them
  // from "temp_folders".
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace

std::unique_ptr<Updater> make_sim_updater(std::shared_ptr<SimWorld> world) {
  return update::make_feed_updater(std::make_unique<SimUpdateSystem>(world), std::make_unique<SimFeedClient>(world));
}

}  // namespace vindle::sim

namespace vindle {

// Replaces the whole endpoint list and the key together. An updater with only one of the two would
// either ask another feed or reject the simulated packages.
void use_sim_feed(UpdaterSettings& settings) {
  settings.endpoints = {std::string(sim::FEED_URL)};
  settings.pubkey = update::encode_base64(sim::signing_key().public_key_file());
}

}  // namespace vindle
