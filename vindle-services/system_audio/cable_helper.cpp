// The cable helper at both ends. The program starts a second copy of itself with "--cable",
// the job's words and "--out" with the path of a new answer file in a private folder; the copy
// does the job and writes {"ok": ...} or {"error": ...} there; the program reads it.

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "cable_system.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_core/utf8.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::system_audio {

namespace {

using vindle_core::fail;
using vindle_core::Json;
using vindle_core::Result;

// Both ends use this word: run_elevated_helper puts it before the answer path and
// split_helper_words looks for it.
constexpr std::string_view OUT_WORD = "--out";

// A file that cannot be opened gives none, while an empty one gives an empty string. Binary mode
// keeps the bytes as they were written.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return text;
}

// Answer files of one program run never share a name.
std::string answer_file_name() {
  static std::atomic<unsigned> next{0};
  // fetch_add gives the number from before the addition, so calls on several threads get different
  // ones. Process 4242 names its first file auravindle-cable-4242-0.json.
  return fmt::format("auravindle-cable-{}-{}.json", static_cast<long>(getpid()), next.fetch_add(1));
}

Result<std::vector<Cable>> no_cables() { return std::vector<Cable>{}; }

}  // namespace

HelperWords split_helper_words(const std::vector<std::string>& words) {
  HelperWords split;
  std::vector<bool> taken(words.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != OUT_WORD) continue;
    const bool followed = i + 1 < words.size();
    // The words create, A, --out, f, B give the answer path f and leave create, A, B. A later
    // "--out" and the word after it are dropped as well, and a closing "--out" with nothing behind
    // it gives no path.
    if (followed && !split.answer_path && !taken[i]) split.answer_path = words[i + 1];
    taken[i] = true;
    if (followed) taken[i + 1] = true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!taken[i]) split.rest.push_back(words[i]);
  }
  return split;
}

std::vector<std::string> quote_helper_args(const std::vector<std::string>& arguments) {
  std::vector<std::string> quoted;
  for (const std::string& argument : arguments) {
    std::string token = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '"') continue;
      backslashes = c == '\\' ? backslashes + 1 : 0;
      token += c;
    }
    // A backslash run right before the closing quote would escape it.
    token.append(backslashes, '\\');
    token += '"';
    quoted.push_back(std::move(token));
  }
  return quoted;
}

std::string helper_answer_text(const Result<std::vector<Cable>>& answer) {
  std::string text = answer ? "{\"ok\":" : "{\"error\":";
  if (answer) {
    vindle_core::write_json(text, answer.value());
  } else {
    vindle_core::write_json(text, std::string_view(answer.error()));
  }
  text += '}';
  return text;
}

// Stops at the first device that cannot be removed; those before it stay removed. An empty list is
// a success.
Result<std::vector<Cable>> CableSystem::remove_each(const std::vector<std::string>& instances) {
  for (const std::string& instance : instances) {
    if (auto removed = remove_cable_device(instance); !removed) return removed.failure();
  }
  return no_cables();
}

Result<std::vector<Cable>> CableSystem::run_helper_words(const std::vector<std::string>& rest) {
  // The verb is taken with front(), which needs at least one word.
  if (rest.empty()) return fail(std::string(CABLE_HELPER_USAGE));
  const std::string& verb = rest.front();
  const std::vector<std::string> args(rest.begin() + 1, rest.end());
  if (verb == "create") return create_cable_devices(args);
  if (verb == "rename" && args.size() == 2) {
    auto renamed = rename_cable_device(args[0], args[1]);
    if (!renamed) return renamed.failure();
    // A list of one, so that the answer has the same form as for the other verbs;
    // rename_cable_via_helper takes its first entry.
    return std::vector<Cable>{std::move(renamed).value()};
  }
  if (verb == "remove") return remove_each(args);
  if (verb == "install-driver" && !args.empty()) {
    // The driver goes in before the devices that need it. With the inf alone, the list of names
    // passed on is empty.
    if (auto installed = s_.driver.install_driver_package(args[0]); !installed) return installed.failure();
    return create_cable_devices(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (verb == "remove-driver") {
    // The devices go before the driver packages, and a device that stays keeps the packages in
    // place.
    if (auto removed = remove_each(args); !removed) return removed;
    if (auto removed = s_.driver.remove_driver_packages(); !removed) return removed.failure();
    return no_cables();
  }
  return fail(std::string(CABLE_HELPER_USAGE));
}

// The exit code tells success or failure alone; the cables or the error text go into the answer
// file, when a path was given.
int CableSystem::cable_cli(const std::vector<std::string>& words) {
  const HelperWords split = split_helper_words(words);
  const auto answer = run_helper_words(split.rest);
  // A file that cannot be written (also one that is there already) changes nothing.
  if (split.answer_path) (void)s_.helper.write_new_file(*split.answer_path, helper_answer_text(answer));
  return answer ? 0 : 1;
}

Result<Json> CableSystem::run_elevated_helper(const std::vector<std::string>& arguments) {
  auto program = s_.helper.running_executable();
  if (!program) return program.failure();
  auto folder = s_.helper.private_folder();
  if (!folder) return folder.failure();
  const std::filesystem::path answer = folder.value() / answer_file_name();
  std::error_code ignored;
  // The helper writes its answer as a new file and would not replace one that is there. The error
  // code keeps this call from throwing.
  std::filesystem::remove(answer, ignored);

  std::vector<std::string> helper_arguments{"--cable"};
  helper_arguments.insert(helper_arguments.end(), arguments.begin(), arguments.end());
  helper_arguments.push_back(std::string(OUT_WORD));
  helper_arguments.push_back(answer.string());
  const HelperEnd end = s_.helper.run(program.value(), helper_arguments);

  // The answer counts only when the helper ran to its end, and it has to be read before the folder
  // is removed.
  const auto text = end == HelperEnd::Ended ? read_whole(answer) : std::nullopt;
  // The folder is this run's alone: it goes whatever happened.
  std::filesystem::remove_all(folder.value(), ignored);
  if (end == HelperEnd::NotStarted) {
    // Elsewhere the helper is an ordinary child: nothing is asked of the user.
    return fail(in_words_of(s_.system, "Windows did not allow it (the admin prompt was declined)",
                            "the cable helper could not be started"));
  }
  if (!text || !vindle_core::is_valid_utf8(*text)) return fail("the cable helper did not report back");

  auto parsed = vindle_core::parse_json(*text);
  if (!parsed) return parsed.failure();
  const Json& value = parsed.value();
  if (value.is_object()) {
    // An error is looked for first, so it wins over an "ok" beside it.
    if (const auto error = value.find("error"); error != value.end() && error->is_string()) {
      return fail(error->get<std::string>());
    }
    if (const auto ok = value.find("ok"); ok != value.end()) return *ok;
  }
  // JSON without a usable member gives null here, not a failure; callers that need cables pass the
  // value to read_cables.
  return Json();
}

}  // namespace vindle::system_audio
