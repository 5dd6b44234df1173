#pragma once
// The cable driver: whether it can work, and adding and deleting its package. PackageDriver is
// the Windows driver package over the driver store; a system whose sound service brings the
// cable devices itself answers that the driver is there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/driver_store.hpp"

namespace vindle::system_audio {

inline constexpr std::string_view CABLE_HARDWARE_ID = "ROOT\\AuravindleCable";

class CableDriver {
 public:
  virtual ~CableDriver() = default;
  virtual DriverStatus check_driver(const std::filesystem::path& folder) = 0;
  // The package file in folder, when it is there.
  virtual std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path& folder) = 0;
  virtual bool test_signing_on() = 0;
  // Lower-case names of the published packages for the cable hardware id.
  virtual std::vector<std::string> published_driver_packages() = 0;
  virtual vindle_core::Result<void> install_driver_package(const std::string& inf) = 0;
  virtual vindle_core::Result<void> remove_driver_packages() = 0;
};

// pnputil's answer: its exit code and the last three non-empty output lines joined by blanks.
struct PnputilRun {
  std::int32_t exit_code = 0;
  std::string output;
};

class PackageDriver final : public CableDriver {
 public:
  explicit PackageDriver(DriverStore& store) : store_(store) {}

  DriverStatus check_driver(const std::filesystem::path& folder) override;
  std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path& folder) override;
  bool test_signing_on() override;
  std::vector<std::string> published_driver_packages() override;
  vindle_core::Result<void> install_driver_package(const std::string& inf) override;
  vindle_core::Result<void> remove_driver_packages() override;

  vindle_core::Result<PnputilRun> run_pnputil(const std::vector<std::string>& arguments);

 private:
  DriverStore& store_;
};

// The driver that comes with the system's sound service: always there and ready.
class BuiltInDriver final : public CableDriver {
 public:
  DriverStatus check_driver(const std::filesystem::path&) override { return {true, true, std::nullopt, true}; }
  // Nothing to add: the folder itself stands for the package.
  std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path& folder) override { return folder; }
  bool test_signing_on() override { return true; }
  std::vector<std::string> published_driver_packages() override { return {"built-in"}; }
  vindle_core::Result<void> install_driver_package(const std::string&) override { return {}; }
  vindle_core::Result<void> remove_driver_packages() override { return {}; }
};

// UTF-16 units as UTF-8, an unpaired surrogate as U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace vindle::system_audio
