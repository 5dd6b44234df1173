/*
 * Keeps the sound server's start-up configuration in step with the current cables. module_lines
 * turns the cables into load-module lines once, and pipewire_text and pulseaudio_text wrap those
 * same lines in each server's syntax. keep is the entry point for a changed set of cables: it goes
 * through write for the running server, refreshes the other server's file if present, and hands an
 * empty set to remove. The object holds only the configuration folder, so what exists is read from
 * disk on each call.
 */
#include "cable_restart_file.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "pulse_cable_args.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "xdg_files.hpp"

namespace vindle::linux_platform {

namespace {

using vindle_core::fail;
using vindle_core::Result;

constexpr std::string_view HEADER = "# Auravindle's virtual cables, loaded again whenever the sound server starts.\n"
                                    "# Written by Auravindle: `auravindle --uninstall-system` removes it.\n";

// The module name and its arguments, as one load-module line takes them.
struct ModuleLine {
  std::string_view module;
  std::string arguments;
};

// Two lines per cable, the sink directly before its source. If either set of arguments can't be
// built, the cable is left out whole, so no half cable is loaded.
std::vector<ModuleLine> module_lines(const std::vector<KeptCable>& cables) {
  std::vector<ModuleLine> lines;
  for (const KeptCable& cable : cables) {
    auto sink = null_sink_arguments(cable.number, cable.sink_description);
    auto source = remap_source_arguments(cable.number, cable.source_description);
    if (!sink || !source) continue;  // the server holds no such name: nothing of ours to carry
    lines.push_back({NULL_SINK_MODULE, std::move(*sink)});
    lines.push_back({REMAP_SOURCE_MODULE, std::move(*source)});
  }
  return lines;
}

// A string of the configuration's JSON-like syntax.
std::string spa_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Escapes quotes and backslashes, so a description containing a " can't end the string early:
    // a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// A file that is already gone counts as removed, since std::filesystem::remove sets no error for
// it; this lets remove() run when only some of the files exist.
Result<void> remove_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return fail(fmt::format("could not remove {}: {}", path.string(), vindle_io::system_error_text(error.value())));
  return {};
}

}  // namespace

std::filesystem::path CableRestartFile::pipewire_path() const {
  return config_ / "pipewire" / "pipewire-pulse.conf.d" / "auravindle-cables.conf";
}
std::filesystem::path CableRestartFile::pulseaudio_path() const { return config_ / "pulse" / "auravindle-cables.pa"; }
std::filesystem::path CableRestartFile::default_pa_path() const { return config_ / "pulse" / "default.pa"; }

std::string CableRestartFile::pipewire_text(const std::vector<KeptCable>& cables) const {
  std::string text(HEADER);
  text += "pulse.cmd = [\n";
  for (const ModuleLine& line : module_lines(cables)) {
    // Doubled braces are fmt's escape for a literal one. Module name and arguments go into a
    // single quoted string, so quotes inside the arguments are escaped by spa_string.
    text += fmt::format("  {{ cmd = \"load-module\" args = {} flags = [ \"nofail\" ] }}\n",
                        spa_string(fmt::format("{} {}", line.module, line.arguments)));
  }
  text += "]\n";
  return text;
}

std::string CableRestartFile::pulseaudio_text(const std::vector<KeptCable>& cables) const {
  std::string text(HEADER);
  for (const ModuleLine& line : module_lines(cables)) text += fmt::format("load-module {} {}\n", line.module, line.arguments);
  return text;
}

// PulseAudio reads a user's default.pa in place of the system's, so the system script has to be
// included first or the normal set-up would be lost. remove() compares against this exact text:
// after a change here, a default.pa written with the earlier wording is no longer recognised and
// stays.
std::string CableRestartFile::default_pa_text() const {
  return fmt::format(
      "# Written by Auravindle: the system's set-up, then Auravindle's virtual cables.\n"
      ".include /etc/pulse/default.pa\n"
      ".include {}\n",
      pulseaudio_path().string());
}

Result<void> CableRestartFile::write(SoundServerKind kind, const std::vector<KeptCable>& cables) const {
  if (kind == SoundServerKind::PipeWire) return replace_file(pipewire_path(), pipewire_text(cables));
  // The script is written before default.pa, so the include never names a file that failed to be
  // written.
  if (auto written = replace_file(pulseaudio_path(), pulseaudio_text(cables)); !written) return written;
  const std::string include = fmt::format(".include {}", pulseaudio_path().string());
  const auto user_script = read_whole_file(default_pa_path());
  if (!user_script) return replace_file(default_pa_path(), default_pa_text());
  // A user's own default.pa is left untouched. The missing include is only reported, and the call
  // still succeeds.
  if (user_script->find(include) == std::string::npos) {
    std::fprintf(stderr, "to load the cables when PulseAudio starts, add this line to %s: %s\n",
                 default_pa_path().c_str(), include.c_str());
  }
  return {};
}

Result<void> CableRestartFile::keep(SoundServerKind kind, const std::vector<KeptCable>& cables) const {
  if (cables.empty()) return remove();
  if (auto written = write(kind, cables); !written) return written;
  // Only a file that already exists is rewritten; the other server gets no new one.
  if (kind == SoundServerKind::PulseAudio && file_exists(pipewire_path())) {
    return replace_file(pipewire_path(), pipewire_text(cables));
  }
  if (kind == SoundServerKind::PipeWire && file_exists(pulseaudio_path())) {
    return replace_file(pulseaudio_path(), pulseaudio_text(cables));
  }
  return {};
}

Result<void> CableRestartFile::remove() const {
  if (auto removed = remove_file(pipewire_path()); !removed) return removed;
  if (auto removed = remove_file(pulseaudio_path()); !removed) return removed;
  // Deletes default.pa only when it matches the generated text in full, so one the user has edited
  // is kept.
  if (read_whole_file(default_pa_path()) == default_pa_text()) return remove_file(default_pa_path());
  return {};
}

}  // namespace vindle::linux_platform
