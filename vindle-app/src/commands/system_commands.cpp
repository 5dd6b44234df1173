// Asynchronous commands over cables and their driver, the network, files, the Voicemeeter
// finder and the self-update.

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::commands {

namespace {

using namespace std::chrono_literals;

constexpr auto PEER_SCAN_TIME = 1000ms;
constexpr auto VBAN_SCAN_TIME = 1500ms;

// The shell's resource folder, else the folder of the running executable.
std::filesystem::path resource_folder(AppHandle& handle) {
  // A folder set by the shell wins; the audio layer is asked only without one.
  if (handle.resource_dir) return *handle.resource_dir;
  return audio(handle).exe_dir();
}

// Writes text to a new file beside path and renames it over path, so that a write that fails
// (a full disk, a size limit) leaves an existing file as it was. The new file gets the
// permissions a plain create would give it; a link at path is written through, not replaced.
Result<void> replace_file(std::filesystem::path path, const std::string& text) {
  // The error-code overloads do not throw. A path that does not exist yet simply counts as no
  // link.
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    // Follows a chain of links to the final file, so that the rename below lands on that file and
    // the link stays.
    const auto target = std::filesystem::canonical(path, error);
    if (!error) path = target;
  }
  // The temporary file must share the folder, since rename cannot cross file systems. In process
  // 4321, mix.json is written as .mix.json.4321.tmp.
  const std::filesystem::path temporary =
      path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
  // O_EXCL makes the open fail if the temporary name exists, instead of writing into a file this
  // call did not create. The umask reduces mode 0666 to the usual permissions.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return vindle_core::fail(vindle_io::system_error_text(errno));
  std::size_t done = 0;
  int write_errno = 0;
  // One write may take fewer bytes than asked. If 4096 of 10000 bytes are taken, the next round
  // starts at offset 4096 with 5904 left. An empty text skips the loop and gives an empty file.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk rather than with a
      // stale error.
      write_errno = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not point at data that
  // never reached the disk.
  if (write_errno == 0 && ::fsync(fd) != 0) write_errno = errno;
  // The descriptor is closed on every path, but its error counts only if nothing failed earlier;
  // the first error is the one reported.
  if (::close(fd) != 0 && write_errno == 0) write_errno = errno;
  if (write_errno == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) write_errno = errno;
  // The error sits in a variable, so the unlink below cannot overwrite it through errno.
  if (write_errno != 0) {
    ::unlink(temporary.c_str());
    return vindle_core::fail(vindle_io::system_error_text(write_errno));
  }
  return {};
}

}  // namespace

Result<Cable> create_cable(AppHandle& handle, std::string name) {
  auto made = audio(handle).ensure_cables({name});
  if (!made) return made.failure();
  // Calling back on an empty list would be undefined, so a success without cables becomes a
  // failure here.
  if (made.value().empty()) return vindle_core::fail("no cable was created");
  return made.value().back();
}

Result<void> remove_cable(AppHandle& handle, std::string instance) {
  return audio(handle).remove_cables_via_helper({instance});
}

Result<Cable> rename_cable(AppHandle& handle, std::string instance, std::string name) {
  return audio(handle).rename_cable_via_helper(instance, name);
}

Result<std::vector<Cable>> create_cables(AppHandle& handle, std::vector<std::string> names) {
  return audio(handle).ensure_cables(names);
}

std::vector<Cable> list_vw_cables(AppHandle& handle) { return audio(handle).list_cables(); }

DriverStatus driver_status(AppHandle& handle) { return audio(handle).check_driver(resource_folder(handle)); }

Result<void> install_driver(AppHandle& handle) {
  // Looked up before the helper is started, so missing files give a clear message and no
  // installation attempt.
  const auto inf = audio(handle).driver_package_inf(resource_folder(handle));
  if (!inf) return vindle_core::fail("the cable driver files are missing; reinstall Auravindle");
  auto installed = audio(handle).install_driver_via_helper(*inf, {});
  if (!installed) return installed.failure();
  return {};
}

Result<Json> pc_call(AppHandle& handle, std::string url, std::optional<Json> action) {
  return handle.platform().network->call_pc(url, action);
}

Result<std::vector<vindle_io::HeardStream>> vban_scan(AppHandle& handle, std::uint16_t port,
                                                      std::optional<std::string> bind) {
  // The address is checked first, so a bad one answers at once instead of after the scan time.
  auto address = parse_ip(bind.value_or(""));
  if (!address) return address.failure();
  return handle.platform().devices->scan_vban_port(address.value(), port, VBAN_SCAN_TIME);
}

Result<std::vector<Peer>> peers(AppHandle& handle, std::optional<std::string> bind) {
  auto address = parse_ip(bind.value_or(""));
  if (!address) return address.failure();
  return handle.platform().network->scan_peers(address.value(), PEER_SCAN_TIME);
}

namespace {

// The network audio ports the page listens on; without them, VBAN's default port.
std::vector<std::uint16_t> audio_ports(std::optional<std::vector<std::uint16_t>> ports) {
  // Only an absent list gets the default. A list that is present but empty is passed on empty.
  return ports.value_or(std::vector<std::uint16_t>{vindle_core::VBAN_DEFAULT_PORT});
}

}  // namespace

FirewallStatus firewall_status(AppHandle& handle, std::optional<std::vector<std::uint16_t>> ports) {
  return handle.platform().network->check_firewall(audio_ports(std::move(ports)));
}

Result<FirewallStatus> allow_firewall(AppHandle& handle, std::optional<bool> public_profiles,
                                      std::optional<std::vector<std::uint16_t>> ports) {
  // Public profiles are included only if the page asks for them; an absent flag counts as false.
  return handle.platform().network->add_firewall_rule(public_profiles.value_or(false), audio_ports(std::move(ports)));
}

// Has three outcomes: a failure from the dialog or the write, a success without a value when no
// path was chosen, and the path once the text is written.
Result<std::optional<std::string>> save_file(AppHandle& handle, std::string name, std::string text) {
  auto chosen = handle.platform().save_dialog->ask_save_path(name, FileFilter{"Auravindle config", "json"});
  if (!chosen) return chosen.failure();
  if (!chosen.value()) return std::optional<std::string>();
  const std::filesystem::path& path = *chosen.value();
  if (auto written = replace_file(path, text); !written) return written.failure();
  return std::optional<std::string>(path.string());
}

std::vector<VoicemeeterFile> voicemeeter_files(AppHandle& handle) {
  return handle.platform().voicemeeter->find_voicemeeter_files();
}

bool voicemeeter_running(AppHandle& handle) { return handle.platform().voicemeeter->voicemeeter_is_running(); }

UpdateInfo check_update(AppHandle& handle) { return handle.platform().updater->check_update(handle.context()); }

Result<void> install_update(AppHandle& handle, update::Progress& progress) {
  // The command table injects only the progress, so the app state is fetched here for the callback
  // that stops the engine.
  auto app = handle.state<App>();
  if (!app) return app.failure();
  // The callback refers to a local of this function, so it may run only before install_update
  // returns.
  return handle.platform().updater->install_update(handle.context(), progress,
                                                   [&app = app.value()] { stop_engine_for_install(app); });
}

}  // namespace vindle::commands
