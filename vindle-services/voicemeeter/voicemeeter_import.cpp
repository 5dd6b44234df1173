// The one VoicemeeterImport: the finder and the running check over the narrow seams.

#include "vindle_services/voicemeeter_import.hpp"

#include "running_check.hpp"
#include "settings_files.hpp"

namespace vindle {

namespace {

// Owns both seams for its whole life and keeps no results, so each call reads the files or the
// process table afresh.
class PortableVoicemeeterImport final : public VoicemeeterImport {
 public:
  PortableVoicemeeterImport(std::unique_ptr<UserFiles> files, std::unique_ptr<ProcessTable> processes)
      : files_(std::move(files)), processes_(std::move(processes)) {}

  // The namespace prefix is needed: inside the class the bare name finds this member, which takes
  // no argument.
  std::vector<VoicemeeterFile> find_voicemeeter_files() override { return voicemeeter::find_voicemeeter_files(*files_); }
  bool voicemeeter_is_running() override { return voicemeeter::voicemeeter_is_running(*processes_); }

 private:
  std::unique_ptr<UserFiles> files_;
  std::unique_ptr<ProcessTable> processes_;
};

}  // namespace

std::unique_ptr<VoicemeeterImport> make_voicemeeter_import(std::unique_ptr<UserFiles> files,
                                                           std::unique_ptr<ProcessTable> processes) {
  // Both pointers must be set, since the calls dereference them untested.
  return std::make_unique<PortableVoicemeeterImport>(std::move(files), std::move(processes));
}

}  // namespace vindle
