/*
 * Checks for, installs and removes the cable driver package, with registry, file and process
 * access left to the DriverStore. Whether a package is installed is read from the INF folder:
 * published_driver_packages searches its files for the hardware id, and the status check, the
 * installer and the remover all rely on that list. pnputil makes the changes, and its exit code
 * and shortened output end up in the failure messages. The text helpers bring registry and file
 * content to UTF-8 before it is compared.
 */
#include "cable_driver.hpp"

#include "cables.hpp"

#include <fmt/format.h>

#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle::system_audio {

namespace {

using vindle_core::fail;
using vindle_core::Result;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr const char* SECURE_BOOT_KEY = "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
constexpr const char* START_OPTIONS_KEY = "SYSTEM\\CurrentControlSet\\Control";
constexpr std::uint32_t START_OPTIONS_BYTES = 2048;
constexpr std::size_t OUTPUT_LINES_KEPT = 3;

// The lead byte carries the top bits and each following byte six more. U+20AC takes three bytes:
// 0xE0 | 0x2 gives E2, 0x80 | 0x02 gives 82 and 0x80 | 0x2C gives AC. Surrogates are not checked
// for here; utf16_to_utf8 deals with them first.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(std::string_view character) { return vindle_core::trim_white_space(character).empty(); }

// The text split at Unicode white space, empty pieces skipped.
std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into text, so they must not outlive its storage.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Steps by whole UTF-8 sequences, so that a white space character of several bytes is tested
    // as one.
    const std::size_t length = vindle_core::utf8_sequence(text, i).length;
    if (is_white_space(text.substr(i, length))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

// The file's text: UTF-16 little-endian after an FF FE mark, else UTF-8.
std::string package_text(const std::string& content) {
  if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
      static_cast<unsigned char>(content[1]) == 0xFE) {
    std::u16string units;
    // Starts after the mark and takes the low byte first; an odd last byte is dropped. The casts
    // to unsigned char keep bytes from 0x80 up from spreading their sign into the other half.
    for (std::size_t i = 2; i + 1 < content.size(); i += 2) {
      units += static_cast<char16_t>(static_cast<unsigned char>(content[i]) |
                                     (static_cast<unsigned char>(content[i + 1]) << 8));
    }
    return utf16_to_utf8(units);
  }
  return vindle_core::replace_invalid_utf8(content);
}

// The last three non-empty, trimmed lines of the output, joined by blanks.
std::string output_summary(std::string_view out) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= out.size()) {
    // Without a further newline, end becomes out.size() and start then passes it, which ends the
    // loop. After a closing newline start equals out.size(), which substr still accepts, and the
    // empty line is dropped.
    const auto end = std::min(out.find('\n', start), out.size());
    const auto line = vindle_core::trim_white_space(out.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  std::string joined;
  // Five lines start at index 2. The size test also keeps the unsigned subtraction from wrapping
  // when there are fewer than three.
  for (std::size_t i = lines.size() > OUTPUT_LINES_KEPT ? lines.size() - OUTPUT_LINES_KEPT : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += ' ';
    joined += lines[i];
  }
  return joined;
}

bool pnputil_success(std::int32_t exit_code) { return exit_code == 0 || exit_code == 3010; }

}  // namespace

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the extra ++i skips the second half. A lone half falls to the
    // next branch, and the unit after it is read on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_code_point(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += REPLACEMENT;
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

DriverStatus PackageDriver::check_driver(const std::filesystem::path& folder) {
  DriverStatus status;
  status.installed = !published_driver_packages().empty();
  status.test_mode = test_signing_on();
  // When the value cannot be read, secure_boot keeps its initial state rather than being reported
  // as off.
  if (const auto secure = store_.read_registry_number(SECURE_BOOT_KEY, "UEFISecureBootEnabled")) {
    status.secure_boot = *secure != 0;
  }
  status.bundled = driver_package_inf(folder).has_value();
  return status;
}

std::optional<std::filesystem::path> PackageDriver::driver_package_inf(const std::filesystem::path& folder) {
  return bundled_driver_inf(folder);
}

bool PackageDriver::test_signing_on() {
  const auto value = store_.read_registry_text(START_OPTIONS_KEY, "SystemStartOptions", START_OPTIONS_BYTES);
  if (!value) return false;
  // byte_size covers the closing zero, so one unit is taken off: the 11 letters of TESTSIGNING
  // fill 24 bytes, which is 12 units, less one is 11. The count is then capped by what was asked
  // for and what is held.
  std::size_t units = value->byte_size / 2;
  if (units >= 1) --units;
  units = std::min({units, std::size_t{START_OPTIONS_BYTES / 2}, value->units.size()});
  const std::string text = utf16_to_utf8(std::u16string_view(value->units).substr(0, units));
  for (std::string_view word : words_of(text)) {
    // Whole words are compared, so a longer option that merely contains this one does not count.
    if (ascii_case_equal(word, "TESTSIGNING")) return true;
  }
  return false;
}

std::vector<std::string> PackageDriver::published_driver_packages() {
  const std::filesystem::path folder = store_.windows_folder() / "INF";
  const std::string wanted = vindle_core::lower_case(CABLE_HARDWARE_ID);
  std::vector<std::string> found;
  const auto entries = store_.list_folder(folder);
  // A folder that cannot be listed gives the same empty answer as one without a matching package.
  if (!entries) return found;
  for (const std::string& entry : *entries) {
    const std::string name = vindle_core::lower_case(vindle_core::replace_invalid_utf8(entry));
    if (!name.starts_with("oem") || !name.ends_with(".inf")) continue;
    // Opened under the entry as listed, since the lower-cased and repaired name may no longer
    // match the file.
    const auto content = store_.read_file(folder / entry);
    if (!content) continue;
    if (vindle_core::lower_case(package_text(*content)).find(wanted) != std::string::npos) found.push_back(name);
  }
  return found;
}

// Fails only when the tool could not be run. A bad exit code is still a successful result here,
// and the callers judge it with pnputil_success.
Result<PnputilRun> PackageDriver::run_pnputil(const std::vector<std::string>& arguments) {
  auto ran = store_.run_tool(store_.windows_folder() / "System32" / "pnputil.exe", arguments);
  if (!ran) return fail(fmt::format("could not run pnputil: {}", ran.error()));
  return PnputilRun{ran.value().exit_code, output_summary(vindle_core::replace_invalid_utf8(ran.value().out))};
}

Result<void> PackageDriver::install_driver_package(const std::string& inf) {
  if (!test_signing_on()) {
    return fail("Windows can't load the Auravindle cable driver: test mode is off, so it was not installed");
  }
  auto ran = run_pnputil({"/add-driver", inf, "/install"});
  if (!ran) return ran.failure();
  if (pnputil_success(ran.value().exit_code)) return {};
  // pnputil also fails when the package was there already; what counts is that one is there now.
  if (!published_driver_packages().empty()) return {};
  return fail(fmt::format("the Auravindle cable driver was not installed (pnputil exit code {}: {})",
                          ran.value().exit_code, ran.value().output));
}

// One package's failure does not stop the others: each adds a note, and the notes are joined into
// a single failure at the end. With no published package pnputil is not run and the call succeeds.
Result<void> PackageDriver::remove_driver_packages() {
  std::string notes;
  for (const std::string& name : published_driver_packages()) {
    auto ran = run_pnputil({"/delete-driver", name, "/uninstall", "/force"});
    std::string note;
    if (!ran) {
      note = ran.error();
    } else if (!pnputil_success(ran.value().exit_code)) {
      note = fmt::format("{}: exit code {}: {}", name, ran.value().exit_code, ran.value().output);
    }
    if (note.empty()) continue;
    if (!notes.empty()) notes += "; ";
    notes += note;
  }
  if (notes.empty()) return {};
  return fail(fmt::format("the Auravindle cable driver was not fully removed ({})", notes));
}

}  // namespace vindle::system_audio
