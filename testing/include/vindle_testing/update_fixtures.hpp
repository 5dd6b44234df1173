#pragma once
// What the self-update tests share: a loopback HTTPS feed (feed_server.py with a test CA made
// at test time), key pairs and minisign files made in the test, and a fake of
// the process primitives that records the installer's start instead of ending the test.

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/byte_buffer.hpp"
#include "update/minisign.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_services/update_system.hpp"
#include "vindle_testing/process.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle_test {

using vindle_core::Json;
using vindle::update::encode_base64;
using vindle_test::TempFolder;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An Ed25519 key pair made for one test, with the tests' usual comments.
class TestKeyPair {
 public:
  std::string public_key_file() const { return signer_.public_key_file(); }
  std::string public_key_base64() const { return encode_base64(public_key_file()); }

  // A signature file over data: "ED" signs its BLAKE2b-512 hash, "Ed" the bytes themselves.
  std::string signature_file(std::string_view data, std::string_view algorithm = "ED",
                             std::string_view trusted_comment = "timestamp:1741371600\tfile:package") const {
    return signer_.signature_file(data, algorithm, trusted_comment, "signature from a test key");
  }
  std::string signature_base64(std::string_view data, std::string_view algorithm = "ED",
                               std::string_view trusted_comment = "timestamp:1741371600\tfile:package") const {
    return encode_base64(signature_file(data, algorithm, trusted_comment));
  }

 private:
  vindle::update::MinisignSigner signer_;
};

// feed_server.py on 127.0.0.1 with its own test CA; routes are rewritten as the test goes.
class FeedServer {
 public:
  FeedServer() : child_("/usr/bin/env", {"python3", VINDLE_FEED_SERVER, folder_.path()}, {}) {
    // Generous: it only guards against a server that never starts, on however busy a machine.
    const std::string line = child_.read_line(std::chrono::seconds(120));
    std::istringstream words(line);
    std::string listening;
    words >> listening >> port_;
    if (listening != "listening") throw std::runtime_error("the feed server did not start: " + line);
  }

  // Serves route (a JSON object, see feed_server.py) at path from now on.
  void route(const std::string& path, Json route) {
    routes_[path] = std::move(route);
    write_file(folder() / "routes.json.new", routes_.dump());
    std::filesystem::rename(folder() / "routes.json.new", folder() / "routes.json");
  }
  // A file served by a route's "file" member.
  void put(const std::string& name, std::string_view bytes) const { write_file(folder() / name, bytes); }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return (folder() / "ca.pem").string(); }
  std::filesystem::path folder() const { return folder_.path(); }

  // The requests so far, oldest first: {"path", "headers"}.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream lines(read_file(folder() / "requests.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
  }

 private:
  TempFolder folder_;
  Child child_;
  int port_ = 0;
  Json routes_ = Json::object();
};

// An address on loopback where nothing listens.
std::string unreachable_url(const std::string& path);

// The real file primitives in a test's own temporary folder; the installer's start and the
// process's end are recorded instead of done.
class RecordingUpdateSystem final : public vindle::UpdateSystem {
 public:
  RecordingUpdateSystem();

  vindle_core::Result<std::filesystem::path> executable_path() override { return std::filesystem::path("/opt/auravindle/auravindle"); }
  std::vector<std::string> program_arguments() override { return {"--minimized"}; }
  vindle_core::Result<std::filesystem::path> make_temp_folder(const std::string& prefix) override;
  vindle_core::Result<void> make_folder(const std::filesystem::path& path) override { return real_->make_folder(path); }
  vindle_core::Result<std::unique_ptr<vindle::NewFile>> create_file(const std::filesystem::path& path,
                                                                    bool executable) override {
    return real_->create_file(path, executable);
  }
  vindle_core::Result<void> remove_folder(const std::filesystem::path& folder) override {
    return real_->remove_folder(folder);
  }
  vindle_core::Result<void> start_installer(const std::filesystem::path& installer,
                                            const std::vector<std::string>& arguments) override {
    started.push_back({installer, arguments});
    if (start_fails) return vindle_core::fail("Permission denied (os error 13)");
    return {};
  }
  void end_process(int code) override { ended_with.push_back(code); }

  struct Start {
    std::filesystem::path installer;
    std::vector<std::string> arguments;
  };
  std::vector<Start> started;
  std::vector<int> ended_with;
  bool start_fails = false;
  TempFolder temp;  // stands for the user's temporary folder

 private:
  std::unique_ptr<vindle::UpdateSystem> real_;
};

}  // namespace vindle_test
