// The simulated user's environment, files and processes: world members environment {name:
// value}, account, files {absolute path: {text, modified, kind "file" or "fifo"}} (folders are
// the paths' parents) and processes [{pid, argv0, name}].

#include <filesystem>

#include "sim_backends.hpp"

namespace vindle::sim {

namespace {

// The path without "." and ".." parts and without a trailing "/".
std::string normal_path(const std::string& path) {
  // Works on the text alone, without looking at the disk or following links: /home/u/./a/../b/
  // becomes /home/u/b. The loop stops at one character so that the root stays "/".
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

class SimUserFiles final : public UserFiles {
 public:
  explicit SimUserFiles(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  std::optional<std::string> environment(const std::string& name) override {
    return world_->change([&](Json& world) -> std::optional<std::string> {
      // A variable set to an empty string is returned as such; only a missing or non-string value
      // gives nullopt.
      const Json& value = world["environment"][name];
      return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    });
  }

  std::string account_name() override {
    return world_->change([](Json& world) { return world.value("account", std::string()); });
  }

  // A folder is known only through the files below it, so one without files gives nullopt and not
  // an empty list.
  std::optional<std::vector<FolderEntry>> list_folder(const std::string& folder) override {
    // The slash at the end keeps /a/b from matching files in /a/bc. The keys of "files" are
    // compared as written, so they should be in normal form already.
    const std::string prefix = normal_path(folder) + "/";
    return world_->change([&](Json& world) -> std::optional<std::vector<FolderEntry>> {
      std::optional<std::vector<FolderEntry>> entries;
      for (const auto& [path, file] : world["files"].items()) {
        if (!path.starts_with(prefix) || !file.is_object()) continue;
        if (!entries) entries.emplace();
        // With the prefix /home/u/, the file /home/u/x/y.txt leaves x/y.txt. The part before the
        // slash names the sub-folder x, which further files below it do not add again.
        const std::string rest = path.substr(prefix.size());
        const std::size_t slash = rest.find('/');
        if (slash != std::string::npos) {  // a sub-folder, listed once
          const std::string name = rest.substr(0, slash);
          if (std::none_of(entries->begin(), entries->end(), [&](const FolderEntry& e) { return e.name == name; })) {
            entries->push_back({name, 0, 0, false});
          }
          continue;
        }
        // The size is the byte length of the whole text. The last field is true for kind "file",
        // which is also the default, and false for a fifo.
        entries->push_back({rest, file.value("text", std::string()).size(), file.value("modified", std::int64_t{0}),
                            file.value("kind", std::string("file")) == "file"});
      }
      return entries;
    });
  }

  // Returns at most limit bytes; a shorter text comes back whole. A fifo is not read and gives
  // nullopt.
  std::optional<std::string> read_file(const std::string& path, std::size_t limit) override {
    return world_->change([&](Json& world) -> std::optional<std::string> {
      const Json& file = world["files"][normal_path(path)];
      if (!file.is_object() || file.value("kind", std::string("file")) != "file") return std::nullopt;
      return file.value("text", std::string()).substr(0, limit);
    });
  }

  // Accepts a path that is a key of "files" or a parent of one: with /a/b/c listed, both /a/b/c
  // and /a/b/ are found, the latter returned as /a/b.
  std::optional<std::string> canonical_path(const std::string& path) override {
    const std::string normal = normal_path(path);
    return world_->change([&](Json& world) -> std::optional<std::string> {
      for (const auto& [file, ignored] : world["files"].items()) {
        if (file == normal || file.starts_with(normal + "/")) return normal;
      }
      return std::nullopt;
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

class SimProcessTable final : public ProcessTable {
 public:
  explicit SimProcessTable(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  std::optional<std::vector<ProcessEntry>> list_processes() override {
    return world_->change([](Json& world) -> std::optional<std::vector<ProcessEntry>> {
      // nullopt means the list could not be read, while a world without processes gives an empty
      // list.
      if (injected_failure(world, "list_processes")) return std::nullopt;
      std::vector<ProcessEntry> processes;
      for (const Json& process : world["processes"]) {
        // value throws on anything but an object, so other entries are skipped first. Missing
        // members become pid 0 and empty strings.
        if (!process.is_object()) continue;
        processes.push_back({process.value("pid", std::uint32_t{0}), process.value("argv0", std::string()),
                             process.value("name", std::string())});
      }
      return processes;
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

}  // namespace

std::unique_ptr<UserFiles> make_sim_user_files(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimUserFiles>(std::move(world));
}
std::unique_ptr<ProcessTable> make_sim_process_table(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimProcessTable>(std::move(world));
}

}  // namespace vindle::sim
