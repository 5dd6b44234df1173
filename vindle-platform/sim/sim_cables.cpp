// The simulated machine's cable side: cable devices whose two endpoints join the endpoint
// lists, a cable helper that runs the program's own helper entry in this process (the world is
// shared) behind an elevation prompt the world can decline, and a Windows driver store whose
// INF folder, registry values and pnputil follow world.driver.

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "linux/process_helper_host.hpp"
#include "sim_backends.hpp"

namespace vindle::sim {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// An instance id is this prefix and the device's number, as in ROOT\MEDIA\0001; device_of takes it
// apart again.
constexpr std::string_view INSTANCE_PREFIX = "ROOT\\MEDIA\\";
constexpr std::string_view NO_DRIVER = "The driver selected for this device does not support this operation.";
constexpr const char* WINDOWS = "C:\\Windows";
constexpr const char* PUBLISHED_PACKAGE = "oem7.inf";

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The endpoints of cable device number n: ids of the device's own, topology naming the device.
Json cable_endpoint(std::string_view direction, std::string_view number, const std::string& friendly) {
  const std::string prefix = direction == "render" ? "Speakers" : "Microphone";
  // Number 0001 named "Cable" gives cable-0001-playback, "Speakers (Cable)" for render.
  // drop_device_endpoints builds the same ids to find the entries again, so the two formats must
  // change together.
  return {{"id", fmt::format("cable-{}-{}", number, direction == "render" ? "playback" : "capture")},
          {"name", fmt::format("{} ({})", prefix, friendly)},
          {"topology", fmt::format("root#media#{}#{{6994ad04-93ef-11d0-a3cc-00a0c9223196}}\\wave", number)}};
}

void drop_endpoint(Json& list, const std::string& id) {
  // A list the world does not have reads as null; there is nothing to drop then.
  if (!list.is_array()) return;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& e) { return e.is_object() && e.value("id", "") == id; }),
             list.end());
}

void drop_device_endpoints(Json& world, std::string_view number) {
  drop_endpoint(world["playback_devices"], fmt::format("cable-{}-playback", number));
  drop_endpoint(world["recording_devices"], fmt::format("cable-{}-capture", number));
}

// cable_devices: [{"number": "0001", "name": friendly name}]
Json* device_of(Json& world, const std::string& instance) {
  // Letter case in the instance is ignored. The pointer returned leads into the world's own list,
  // so it must not be used once that list has grown or shrunk.
  const std::string upper = upper_ascii(instance);
  if (!upper.starts_with(INSTANCE_PREFIX)) return nullptr;
  for (Json& device : world["cable_devices"]) {
    if (device.value("number", "") == upper.substr(INSTANCE_PREFIX.size())) return &device;
  }
  return nullptr;
}

// cable_endpoints decides what appears: "none" adds nothing, "both" (the default) adds the two
// endpoints, and another value adds only the playback one.
void show_endpoints(Json& world, const std::string& number, const std::string& friendly) {
  if (world.value("cable_endpoints", "both") == "none") return;
  world["playback_devices"].push_back(cable_endpoint("render", number, friendly));
  if (world.value("cable_endpoints", "both") == "both") {
    world["recording_devices"].push_back(cable_endpoint("capture", number, friendly));
  }
}

// An installed package is not enough: test mode must be on too, and a value missing from driver
// counts as false.
bool driver_usable(const Json& world) {
  const Json& driver = world["driver"];
  return driver.value("installed", false) && driver.value("test_mode", false);
}

// Keeps cable_devices and the two endpoint lists in step. Each operation does its work inside one
// change call and looks for an injected failure first, so a failure a test asks for leaves the
// devices as they were.
class SimCableDevices final : public CableDeviceStore {
 public:
  explicit SimCableDevices(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  DeviceCreation create_device(const std::string& friendly_name) override {
    return world_->change([&](Json& world) -> DeviceCreation {
      if (auto failure = injected_failure(world, "create_cable_device")) return {{}, *failure};
      // Only this return sets the third field, which sets the unusable driver apart from an
      // injected failure.
      if (!driver_usable(world)) return {{}, std::string(NO_DRIVER), true};
      unsigned number = 1;
      for (const Json& device : world["cable_devices"]) {
        // Takes one more than the highest number in use, so gaps stay unfilled: with 0001 and 0003
        // present the next is 0004. An empty list gives 0001.
        number = std::max(number, static_cast<unsigned>(std::stoul(device.value("number", "0"))) + 1);
      }
      // device_of compares numbers as text, so the padding to four digits is part of the id.
      const std::string text = fmt::format("{:04}", number);
      world["cable_devices"].push_back({{"number", text}, {"name", friendly_name}});
      show_endpoints(world, text, friendly_name);
      return {std::string(INSTANCE_PREFIX) + text, {}};
    });
  }

  Result<void> set_device_name(const std::string& instance, const std::string& friendly_name) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "set_cable_name")) return fail(*failure);
      Json* device = device_of(world, instance);
      if (!device) return fail(std::string(NOT_FOUND));
      (*device)["name"] = friendly_name;
      const std::string number = device->value("number", "");
      // The endpoints carry the name inside their text, so they are removed and added again. Their
      // ids come from the number and stay the same, but the entries move to the end of their
      // lists.
      drop_device_endpoints(world, number);
      show_endpoints(world, number, friendly_name);
      return {};
    });
  }

  Result<void> remove_device(const std::string& instance) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "remove_cable_device")) return fail(*failure);
      Json* device = device_of(world, instance);
      if (!device) return fail(std::string(NOT_FOUND));
      // A copy, because the erase below moves and destroys the entries that device points into.
      const std::string number = device->value("number", "");
      drop_device_endpoints(world, number);
      Json& devices = world["cable_devices"];
      devices.erase(std::remove_if(devices.begin(), devices.end(),
                                   [&](const Json& d) { return d.value("number", "") == number; }),
                    devices.end());
      return {};
    });
  }

  // Devices outlast everything on this machine; the world notes the request for the tests.
  Result<void> keep_across_restarts() override {
    world_->change([](Json& world) { world["cables_kept"] = true; });
    return {};
  }
  Result<void> stop_keeping_across_restarts() override {
    world_->change([](Json& world) { world["cables_kept"] = false; });
    return {};
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// admin_prompt: "accept", "decline" (nothing starts) or "hang" (the helper never ends).
class SimHelperHost final : public linux_platform::ProcessHelperHost {
 public:
  explicit SimHelperHost(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // Until this is called main_ is empty, and run answers NotStarted.
  void set_helper_main(std::function<int(const std::vector<std::string>&)> main) { main_ = std::move(main); }

  Result<std::filesystem::path> running_executable() override {
    return world_->change([](Json& world) -> Result<std::filesystem::path> {
      if (auto failure = injected_failure(world, "running_executable")) return fail(*failure);
      // With exe_dir "/opt/app" the answer is /opt/app/auravindle; without it, the path of the
      // process really running.
      if (world["exe_dir"].is_string()) return std::filesystem::path(world["exe_dir"].get<std::string>()) / "auravindle";
      return vindle::running_executable();
    });
  }

  HelperEnd run(const std::filesystem::path&, const std::vector<std::string>& arguments) override {
    const std::string prompt = world_->change([](Json& world) { return world.value("admin_prompt", "accept"); });
    // Noted before the prompt is judged, so declined and hanging runs are in helper_runs as well.
    world_->change([&](Json& world) { world["helper_runs"].push_back(arguments); });
    // Only a command line that begins with --cable reaches the helper entry; the rest count as
    // never started.
    if (prompt == "decline" || !main_ || arguments.empty() || arguments.front() != "--cable") return HelperEnd::NotStarted;
    if (prompt == "hang") return HelperEnd::TimedOut;
    // Called outside the change calls above, since the entry works on the same shared world. It
    // gets the words after --cable, and its exit code is dropped: Ended says that it ran, not that
    // it succeeded.
    main_(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    return HelperEnd::Ended;
  }

 private:
  std::shared_ptr<SimWorld> world_;
  std::function<int(const std::vector<std::string>&)> main_;
};

// driver {installed, test_mode, secure_boot}: the package published as INF\oem7.inf, TESTSIGNING
// among the start options, the Secure Boot value; pnputil adds and deletes the package.
class SimDriverStore final : public DriverStore {
 public:
  explicit SimDriverStore(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  std::filesystem::path windows_folder() override { return WINDOWS; }

  std::optional<std::uint32_t> read_registry_number(const std::string& key, const std::string&) override {
    return world_->change([&](Json& world) -> std::optional<std::uint32_t> {
      const Json& secure = world["driver"]["secure_boot"];
      // Only the end of the key is compared and the value's name is ignored. A secure_boot that is
      // not true or false reads as a missing registry value.
      if (!key.ends_with("SecureBoot\\State") || !secure.is_boolean()) return std::nullopt;
      return secure.get<bool>() ? 1 : 0;
    });
  }

  std::optional<RegistryText> read_registry_text(const std::string&, const std::string&, std::uint32_t) override {
    const bool test_mode = world_->change([](Json& world) { return world["driver"].value("test_mode", false); });
    const std::u16string text = test_mode ? u" NOEXECUTE=OPTIN  TESTSIGNING" : u" NOEXECUTE=OPTIN";
    // The size is in bytes and includes the closing null: the 16 characters without TESTSIGNING
    // give (16 + 1) * 2 = 34.
    return RegistryText{text + u'\0', static_cast<std::uint32_t>((text.size() + 1) * 2)};
  }

  std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) override {
    // On Linux the join gives C:\Windows/INF, so a caller has to build the folder from
    // windows_folder() with the same operator to match.
    if (folder != std::filesystem::path(WINDOWS) / "INF") return std::nullopt;
    const bool installed = world_->change([](Json& world) { return world["driver"].value("installed", false); });
    // oem1.inf is there in both cases as some other device's package, so a search has to read the
    // files to find the cable's.
    return installed ? std::vector<std::string>{"oem1.inf", PUBLISHED_PACKAGE} : std::vector<std::string>{"oem1.inf"};
  }

  std::optional<std::string> read_file(const std::filesystem::path& path) override {
    // The hardware id in the last line is what tells this package from the display driver below.
    // The text does not depend on installed; only list_folder does.
    if (path.filename() == PUBLISHED_PACKAGE) return "[Version]\r\nClass=MEDIA\r\n[Device]\r\n%Cable%=Install,Root\\AuravindleCable\r\n";
    return "[Version]\r\nClass=Display\r\n";
  }

  Result<ProcessOutput> run_tool(const std::filesystem::path&, const std::vector<std::string>& arguments) override {
    return world_->change([&](Json& world) -> Result<ProcessOutput> {
      if (auto failure = injected_failure(world, "pnputil")) return fail(*failure);
      world["pnputil_runs"].push_back(arguments);
      const bool add = !arguments.empty() && arguments.front() == "/add-driver";
      // Arguments that do not start with /add-driver count as a deletion. test_mode is left alone,
      // so after an add driver_usable can still be false.
      world["driver"]["installed"] = add;
      return ProcessOutput{0, add ? "Driver package added successfully.\r\n" : "Driver package deleted successfully.\r\n"};
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// The simulated machine's clock needs no waiting.
class InstantSleeper final : public system_audio::Sleeper {
 public:
  // Returns at once, so code that waits between tries runs through them without delay.
  void sleep(std::chrono::milliseconds) override {}
};

}  // namespace

void add_sim_cable_seams(std::shared_ptr<SimWorld> world, system_audio::SystemAudioSeams& seams) {
  seams.cable_devices = std::make_unique<SimCableDevices>(world);
  seams.cable_helper = std::make_unique<SimHelperHost>(world);
  seams.driver_store = std::make_unique<SimDriverStore>(world);
  // Built from the store set on the line above, so that order matters; the store has to stay in
  // place while the driver is used.
  seams.cable_driver = std::make_unique<system_audio::PackageDriver>(*seams.driver_store);
  seams.sleeper = std::make_unique<InstantSleeper>();
}

void connect_sim_helper(CableHelperHost& helper, AudioIntegration& audio) {
  // The cast is unchecked: helper must be the SimHelperHost that add_sim_cable_seams made. audio
  // is captured by reference and has to outlive the last run of the helper.
  static_cast<SimHelperHost&>(helper).set_helper_main(
      [&audio](const std::vector<std::string>& words) { return audio.cable_cli(words); });
}

}  // namespace vindle::sim
