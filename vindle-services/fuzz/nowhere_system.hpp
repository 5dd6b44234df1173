#pragma once
// An UpdateSystem whose files go nowhere: the unpacker's fuzzer and tests count what would be
// written and check that every path stays inside the folder it was given.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "vindle_services/update_system.hpp"

namespace vindle_fuzz {

class NowhereSystem final : public vindle::UpdateSystem {
 public:
  std::uint64_t written = 0;
  const std::string folder = "/unpack";

  vindle_core::Result<std::filesystem::path> executable_path() override { return std::filesystem::path("/x/y"); }
  std::vector<std::string> program_arguments() override { return {}; }
  vindle_core::Result<std::filesystem::path> make_temp_folder(const std::string&) override {
    return std::filesystem::path(folder);
  }
  vindle_core::Result<void> make_folder(const std::filesystem::path& path) override {
    inside(path);
    return {};
  }
  vindle_core::Result<std::unique_ptr<vindle::NewFile>> create_file(const std::filesystem::path& path, bool) override {
    inside(path);
    return std::unique_ptr<vindle::NewFile>(std::make_unique<Sink>(written));
  }
  vindle_core::Result<void> remove_folder(const std::filesystem::path&) override { return {}; }
  vindle_core::Result<void> start_installer(const std::filesystem::path&, const std::vector<std::string>&) override {
    return {};
  }
  void end_process(int) override {}

 private:
  struct Sink final : vindle::NewFile {
    explicit Sink(std::uint64_t& count) : count(count) {}
    vindle_core::Result<void> write(std::span<const std::uint8_t> bytes) override {
      count += bytes.size();
      return {};
    }
    vindle_core::Result<void> close() override { return {}; }
    std::uint64_t& count;
  };

  // Aborts on a path that leaves the folder.
  void inside(const std::filesystem::path& path) const {
    const std::string normal = path.lexically_normal().string();
    if (normal.rfind(folder + "/", 0) != 0 || normal.size() <= folder.size() + 1) {
      std::fprintf(stderr, "a path outside the unpack folder: %s\n", path.c_str());
      std::abort();
    }
  }
};

}  // namespace vindle_fuzz
