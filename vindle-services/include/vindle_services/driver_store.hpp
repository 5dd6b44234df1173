#pragma once
// Seam to where the system keeps driver packages: the Windows folder with its INF folder of
// published packages, the registry values about driver signing, and the tool that adds and
// deletes packages.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

// A registry text value as read into a buffer: the buffer's UTF-16 units and the byte size the
// system reported (its terminating zero included).
struct RegistryText {
  std::u16string units;
  std::uint32_t byte_size = 0;
};

struct ProcessOutput {
  std::int32_t exit_code = 0;
  std::string out;  // standard output, raw bytes
};

class DriverStore {
 public:
  virtual ~DriverStore() = default;
  virtual std::filesystem::path windows_folder() = 0;
  // A DWORD value under HKEY_LOCAL_MACHINE; none when it cannot be read.
  virtual std::optional<std::uint32_t> read_registry_number(const std::string& key, const std::string& value) = 0;
  // A text value under HKEY_LOCAL_MACHINE into a buffer of max_bytes; none when it cannot be read
  // or does not fit.
  virtual std::optional<RegistryText> read_registry_text(const std::string& key, const std::string& value,
                                                         std::uint32_t max_bytes) = 0;
  // The entry names of a folder in listing order; none when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) = 0;
  virtual std::optional<std::string> read_file(const std::filesystem::path& path) = 0;
  // Runs a console tool without a window and waits for it; failure: "{} (os error {})".
  virtual vindle_core::Result<ProcessOutput> run_tool(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments) = 0;
};

}  // namespace vindle
