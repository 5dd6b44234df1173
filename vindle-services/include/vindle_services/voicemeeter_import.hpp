#pragma once
// Seam to the Voicemeeter settings import as the commands see it: the settings files found in
// the user's folders and whether Voicemeeter runs. One portable implementation
// (src/voicemeeter/) over the narrow seams UserFiles and ProcessTable; the conversion itself is
// vindle-core's convert_voicemeeter.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vindle_services/process_table.hpp"
#include "vindle_services/user_files.hpp"

namespace vindle {

struct VoicemeeterFile {
  std::string path;            // display text
  std::uint64_t modified = 0;  // seconds since 1970; 0 before that
  std::string xml;
};

class VoicemeeterImport {
 public:
  virtual ~VoicemeeterImport() = default;
  virtual std::vector<VoicemeeterFile> find_voicemeeter_files() = 0;  // newest first; never fails
  virtual bool voicemeeter_is_running() = 0;                          // false when it cannot tell
};

std::unique_ptr<VoicemeeterImport> make_voicemeeter_import(std::unique_ptr<UserFiles> files,
                                                           std::unique_ptr<ProcessTable> processes);

}  // namespace vindle
