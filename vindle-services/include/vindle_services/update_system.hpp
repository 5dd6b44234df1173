#pragma once
// Seam to what the self-update needs of the operating system: the program's own file and
// arguments, a new private folder and new files in it (and removing it again), starting the
// installer and ending the process. Everything else of the update (feed, download, signature,
// unpacking, the installer's arguments) is portable code above it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

// A file being written; it is complete once close() succeeds.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual vindle_core::Result<void> write(std::span<const std::uint8_t> bytes) = 0;
  virtual vindle_core::Result<void> close() = 0;
};

class UpdateSystem {
 public:
  virtual ~UpdateSystem() = default;

  // The running executable's path; the failure is the system's sentence.
  virtual vindle_core::Result<std::filesystem::path> executable_path() = 0;
  // The program's command-line arguments after its own path, unchanged.
  virtual std::vector<std::string> program_arguments() = 0;

  // A new folder, readable by this user only, in the user's temporary folder: prefix followed
  // by 6 random characters.
  virtual vindle_core::Result<std::filesystem::path> make_temp_folder(const std::string& prefix) = 0;
  // A new folder inside one made above; an existing folder (not a link) is fine.
  virtual vindle_core::Result<void> make_folder(const std::filesystem::path& path) = 0;
  // A new file: never an existing one, never through a link; executable means runnable by
  // this user only.
  virtual vindle_core::Result<std::unique_ptr<NewFile>> create_file(const std::filesystem::path& path,
                                                                    bool executable) = 0;
  // Removes a folder made by make_temp_folder with all it holds; a link in it is removed, never
  // followed.
  virtual vindle_core::Result<void> remove_folder(const std::filesystem::path& folder) = 0;

  // Starts the installer with these arguments, detached from this process (its own session,
  // no input); fails with "{message} (os error {n})".
  virtual vindle_core::Result<void> start_installer(const std::filesystem::path& installer,
                                                    const std::vector<std::string>& arguments) = 0;
  // Ends the program with this exit code once the installer has started: through the window's
  // own ending where there is one (the page's pending save and its storage are kept; the call
  // returns at once), otherwise at once with output flushed. Returns only then, or in tests.
  virtual void end_process(int code) = 0;
};

}  // namespace vindle
