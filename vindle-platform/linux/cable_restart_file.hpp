#pragma once
// The per-user file that makes the sound server load the program's cables again when it
// starts: for PipeWire's pulse server a fragment in pipewire-pulse.conf.d, for PulseAudio a
// script included from the user's default.pa (written only when the user has none). It follows
// every change of the cables, so the next server start has exactly the cables of this one.

#include <filesystem>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle::linux_platform {

struct KeptCable {
  std::string number;              // "0001"
  std::string sink_description;    // "Speakers (Auravindle Desktop)"
  std::string source_description;  // "Microphone (Auravindle Desktop)"
};

enum class SoundServerKind { PulseAudio, PipeWire };

class CableRestartFile {
 public:
  // Under config_home (normally $XDG_CONFIG_HOME or ~/.config).
  explicit CableRestartFile(std::filesystem::path config_home) : config_(std::move(config_home)) {}

  std::filesystem::path pipewire_path() const;
  std::filesystem::path pulseaudio_path() const;
  std::filesystem::path default_pa_path() const;

  // Writes the file for that server. For PulseAudio it also writes a default.pa that includes
  // it when there is none; with the user's own one, a line on standard error names the include.
  vindle_core::Result<void> write(SoundServerKind kind, const std::vector<KeptCable>& cables) const;
  // Brings the files in line with these cables: the running server's file written, the other
  // server's rewritten when it exists (a desktop may switch servers); with no cables, removed.
  vindle_core::Result<void> keep(SoundServerKind kind, const std::vector<KeptCable>& cables) const;
  // Removes both files and the default.pa when it is the one written here.
  vindle_core::Result<void> remove() const;

  std::string pipewire_text(const std::vector<KeptCable>& cables) const;
  std::string pulseaudio_text(const std::vector<KeptCable>& cables) const;
  std::string default_pa_text() const;

 private:
  std::filesystem::path config_;
};

}  // namespace vindle::linux_platform
