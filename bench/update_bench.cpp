// Self-update figures against a loopback HTTPS feed (feed_server.py with a test CA made for the
// run): check_update (a new TLS connection every time), a 100 MiB download with its largest
// progress step, and the pre-hashed signature check of 100 MiB.
//
//   vindle-update-bench [benchmark flags]
//   vindle-update-bench --peak-memory    one whole install of a 100 MiB package (download, both
//                                        checks, unpacking) and the memory it took beyond what the
//                                        process held before; the package is made by python3 and
//                                        signed by Debian's minisign, outside this process.

#include <sodium.h>

#include <fstream>
#include <iostream>

#include <benchmark/benchmark.h>

#include "update/feed_updater.hpp"
#include "update/http_client.hpp"
#include "update/minisign.hpp"
#include "vindle_app/startup.hpp"
#include "vindle_testing/update_fixtures.hpp"

using namespace vindle_test;
using namespace vindle;
using namespace vindle::update;

namespace {

constexpr std::size_t PACKAGE_BYTES = 100u << 20;

// A package's worth of bytes that do not compress.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

FeedServer& feed() {
  static FeedServer server;
  return server;
}

BuildContext feed_context(const std::string& pubkey) {
  BuildContext context = build_context();
  context.updater.endpoints = {feed().url("/latest.json")};
  context.updater.ca_file = feed().ca_file();
  context.updater.pubkey = pubkey;
  return context;
}

void offer(const std::string& signature) {
  feed().route("/latest.json",
               Json{{"body", Json{{"version", "0.2.0"},
                                  {"notes", "Fixes"},
                                  {"pub_date", "2025-03-07T18:20:00Z"},
                                  {"platforms", {{"linux-x86_64", {{"url", feed().url("/package")}, {"signature", signature}}}}}}
                                 .dump()}});
  feed().route("/package", Json{{"file", "package"}});
}

void BM_CheckUpdate(benchmark::State& state) {
  offer("c2ln");
  const BuildContext context = feed_context("");
  auto updater = make_feed_updater(std::make_unique<RecordingUpdateSystem>());
  for (auto _ : state) {
    const UpdateInfo info = updater->check_update(context);
    if (!info.available) state.SkipWithError(info.error.value_or("no update found").c_str());
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_CheckUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Download100MiB(benchmark::State& state) {
  feed().put("package", random_bytes(PACKAGE_BYTES));
  offer("c2ln");
  const ClientSettings client{"auravindle-updater/0.1.1", feed().ca_file()};
  std::size_t largest_step = 0;
  // The server reads the new file on its first request; that is not the client's time.
  (void)download_package(feed().url("/package"), client, [](std::size_t, std::uint64_t) {});
  for (auto _ : state) {
    auto package = download_package(feed().url("/package"), client, [&](std::size_t length, std::uint64_t) {
      largest_step = std::max(largest_step, length);
    });
    if (!package || package.value().size() != PACKAGE_BYTES) {
      state.SkipWithError(package ? "short download" : package.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PACKAGE_BYTES));
  state.counters["largest_progress_step_KiB"] = static_cast<double>(largest_step) / 1024;
}
BENCHMARK(BM_Download100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_VerifyPrehashed100MiB(benchmark::State& state) {
  const TestKeyPair key;
  const std::string data = random_bytes(PACKAGE_BYTES);
  const std::string signature = key.signature_base64(data, "ED", "version:0.2.0");
  const std::string pubkey = key.public_key_base64();
  for (auto _ : state) {
    auto verified = verify_package(bytes_of(data), pubkey, signature, "0.2.0");
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PACKAGE_BYTES));
}
BENCHMARK(BM_VerifyPrehashed100MiB)->Unit(benchmark::kMillisecond)->MinTime(2);

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

// One install of a 100 MiB ZIP (a stored payload and setup.run) made and signed outside this
// process, so that the peak this process reaches is the install's own.
int peak_memory() {
  const std::filesystem::path dir = feed().folder();
  const std::string zip = (dir / "package").string();
  const ChildResult made = run_to_end("/usr/bin/env", {"python3", "-c",
      "import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
      "    with z.open('payload.bin', 'w', force_zip64=False) as f:\n"
      "        for _ in range(100): f.write(os.urandom(1 << 20))\n"
      "    z.writestr('setup.run', '#!/bin/sh\\nexit 0\\n')\n",
      zip}, {});
  const auto minisign = [](std::vector<std::string> args) { return run_to_end("/usr/bin/minisign", args, {}).exit_code; };
  if (made.exit_code != 0 || minisign({"-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()}) != 0 ||
      minisign({"-S", "-s", (dir / "key.sec").string(), "-m", zip, "-t", "version:0.2.0"}) != 0) {
    std::cerr << "cannot make the signed package\n";
    return 1;
  }
  offer(encode_base64(read_file(zip + ".minisig")));
  const BuildContext context = feed_context(encode_base64(read_file(dir / "key.pub")));
  const std::uint64_t package_kib = std::filesystem::file_size(zip) / 1024;

  auto system = std::make_unique<RecordingUpdateSystem>();
  RecordingUpdateSystem& recorded = *system;
  auto updater = make_feed_updater(std::move(system));
  update::Progress progress;
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const std::uint64_t before = status_kib("VmRSS:");
  auto installed = updater->install_update(context, progress, [] {});
  const std::uint64_t peak = status_kib("VmHWM:");
  if (!installed || recorded.started.empty()) {
    std::cerr << "the install failed: " << (installed ? "no installer started" : installed.error()) << "\n";
    return 1;
  }
  std::cout << "package " << package_kib / 1024.0 << " MiB; resident before " << before / 1024.0
            << " MiB; peak during the install " << peak / 1024.0 << " MiB; the install took "
            << (peak - before) / 1024.0 << " MiB, " << (static_cast<double>(peak - before) - package_kib) / 1024.0
            << " MiB beyond the package\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--peak-memory") return peak_memory();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
