// The cable operations behind the page's commands: each change is one run of the cable helper,
// and none when every cable asked for is there already.

#include "cable_system.hpp"
#include "vindle_core/unicode_text.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::system_audio {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// Names that ask for the same cable have the same key.
std::string cable_key(std::string_view name) { return vindle_core::lower_case(cable_device_name(name)); }

// One empty slot fails the whole request, even if the other cables exist by now. The order of the
// slots is kept.
Result<std::vector<Cable>> collect_created_cables(std::vector<std::optional<Cable>> slots) {
  std::vector<Cable> cables;
  for (auto& slot : slots) {
    if (!slot) return fail("a cable was not created");
    cables.push_back(std::move(*slot));
  }
  return cables;
}

}  // namespace

// An empty path when the running program cannot be found.
std::filesystem::path CableSystem::exe_dir() {
  auto program = s_.helper.running_executable();
  return program ? program.value().parent_path() : std::filesystem::path();
}

// Gives one cable for each name, in the order of the names. Cables that exist fill their slots
// first, then one helper run creates the rest. With B there already, asking for A and B fills the
// second slot, runs "create A" and puts the new cable in the first.
Result<std::vector<Cable>> CableSystem::ensure_cables(const std::vector<std::string>& names) {
  std::vector<Cable> candidates = list_cables();
  std::vector<std::optional<Cable>> slots(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string key = cable_key(names[i]);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (cable_key(candidates[k].name) != key) continue;
      slots[i] = std::move(candidates[k]);
      // The last candidate takes the place of the one taken.
      if (k + 1 != candidates.size()) candidates[k] = std::move(candidates.back());
      // A taken cable leaves the candidates, so it cannot serve two names. Asking for A twice with
      // one A present leaves the second slot empty, and another A is created.
      candidates.pop_back();
      break;
    }
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!slots[i]) missing.push_back(names[i]);
  }
  if (!missing.empty()) {
    // Both driver checks come before the helper starts, so a change that would fail for these
    // reasons does not start it.
    if (s_.driver.published_driver_packages().empty()) return fail("the Auravindle cable driver is not installed");
    if (!s_.driver.test_signing_on()) return fail("Windows can't load the Auravindle cable driver: test mode is off");
    missing.insert(missing.begin(), "create");
    auto answer = run_elevated_helper(missing);
    if (!answer) return answer.failure();
    auto created = read_cables(answer.value());
    if (!created) return created.failure();
    std::size_t next = 0;
    for (auto& slot : slots) {
      // New cables fill the empty slots from left to right, which relies on the helper answering
      // in the order of the names it got. If it gives too few, a slot stays empty and
      // collect_created_cables fails.
      if (!slot && next < created.value().size()) slot = std::move(created.value()[next++]);
    }
  }
  return collect_created_cables(std::move(slots));
}

Result<void> CableSystem::remove_cables_via_helper(const std::vector<std::string>& instances) {
  std::vector<std::string> arguments{"remove"};
  arguments.insert(arguments.end(), instances.begin(), instances.end());
  // Success means that the helper reported no error; the content of its answer is not looked at.
  auto answer = run_elevated_helper(arguments);
  if (!answer) return answer.failure();
  return {};
}

Result<Cable> CableSystem::rename_cable_via_helper(const std::string& instance, const std::string& name) {
  auto answer = run_elevated_helper({"rename", instance, name});
  if (!answer) return answer.failure();
  auto cables = read_cables(answer.value());
  if (!cables) return cables.failure();
  if (cables.value().empty()) return fail("the cable was not renamed");
  return std::move(cables.value().front());
}

Result<std::vector<Cable>> CableSystem::install_driver_via_helper(const std::filesystem::path& inf,
                                                                  const std::vector<std::string>& names) {
  // The order matters: run_helper_words takes the first word after the verb as the inf and the
  // others as cable names.
  std::vector<std::string> arguments{"install-driver", inf.string()};
  arguments.insert(arguments.end(), names.begin(), names.end());
  auto answer = run_elevated_helper(arguments);
  if (!answer) return answer.failure();
  return read_cables(answer.value());
}

}  // namespace vindle::system_audio
