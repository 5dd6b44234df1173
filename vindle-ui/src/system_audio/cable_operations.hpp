#pragma once
// What the system audio integration hands on to the virtual-cable side: the program's cables,
// their driver, the elevated helper and the system set-up tool modes.

#include <filesystem>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_ui/platform/audio_integration.hpp"

namespace vindle_ui::system_audio {

class DefaultDevices;

class CableOperations {
 public:
  virtual ~CableOperations() = default;
  virtual vindle_core::Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>& names) = 0;
  virtual vindle_core::Result<void> remove_cables_via_helper(const std::vector<std::string>& instances) = 0;
  virtual vindle_core::Result<Cable> rename_cable_via_helper(const std::string& instance, const std::string& name) = 0;
  virtual std::vector<Cable> list_cables() = 0;
  virtual DriverStatus check_driver(const std::filesystem::path& folder) = 0;
  virtual vindle_core::Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path& inf,
                                                                            const std::vector<std::string>& names) = 0;
  virtual std::filesystem::path exe_dir() = 0;
  virtual int cable_cli(const std::vector<std::string>& words) = 0;
  // The set-up tool modes change the default devices through the shared logic.
  virtual int install_system(DefaultDevices& defaults) = 0;
  virtual int uninstall_system(DefaultDevices& defaults) = 0;
};

}  // namespace vindle_ui::system_audio
