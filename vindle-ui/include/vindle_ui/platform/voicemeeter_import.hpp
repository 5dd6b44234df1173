#pragma once
// Seam to the Voicemeeter settings import: finding settings files, the running check and the
// conversion into a Preset.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"

namespace vindle_ui {

struct VoicemeeterFile {
  std::string path;
  std::optional<std::uint64_t> modified;  // seconds since 1970; none before that
  std::string xml;
};

struct Conversion {
  vindle_core::Preset preset;
  std::vector<std::string> notes;
};

class VoicemeeterImport {
 public:
  virtual ~VoicemeeterImport() = default;
  // inputs and outputs are this PC's device names as the device layer lists them.
  virtual vindle_core::Result<Conversion> convert_voicemeeter(const std::string& xml,
                                                              const std::vector<std::string>& inputs,
                                                              const std::vector<std::string>& outputs) = 0;
  virtual std::vector<VoicemeeterFile> find_voicemeeter_files() = 0;  // newest first
  virtual bool voicemeeter_is_running() = 0;
};

}  // namespace vindle_ui
