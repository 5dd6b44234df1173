#include "xdg_autostart.hpp"

#include <fmt/format.h>

#include "vindle_platform/make_platform.hpp"
#include "vindle_core/app_id.hpp"
#include "xdg_files.hpp"

namespace vindle::linux_platform {

namespace {

// Characters that make an argument need quotes in an Exec line.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

std::string quoted(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A string value of the entry's file: its own escapes for a backslash and a tab (the Exec line
// refuses what else could not be written).
std::string desktop_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Earlier versions named the entry after the program, not the application id; the user's
// choice stays theirs, so that entry counts until it is replaced or removed.
constexpr std::string_view EARLIER_ENTRY = "auravindle.desktop";

std::optional<std::filesystem::path> autostart_folder() {
  auto home = config_home();
  if (!home) return std::nullopt;
  return home.value() / "autostart";
}

std::optional<std::filesystem::path> entry_path() {
  auto folder = autostart_folder();
  if (!folder) return std::nullopt;
  return *folder / fmt::format("{}.desktop", APP_ID);
}

std::optional<std::filesystem::path> earlier_entry_path() {
  auto folder = autostart_folder();
  if (!folder) return std::nullopt;
  return *folder / EARLIER_ENTRY;
}

bool is_there(const std::optional<std::filesystem::path>& path) {
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
}

// True when the file is gone afterwards (or never was).
bool remove_if_there(const std::optional<std::filesystem::path>& path) {
  std::error_code error;
  return path && (std::filesystem::remove(*path, error) || !error);
}

class XdgAutostart final : public AutostartStore {
 public:
  vindle_core::Result<std::filesystem::path> running_executable() override { return vindle::running_executable(); }

  bool entry_exists() override { return is_there(entry_path()) || is_there(earlier_entry_path()); }

  bool write_entry(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    const auto path = entry_path();
    const auto exec = desktop_exec_line(program.string(), arguments);
    if (!path || !exec) return false;
    // TryExec: once the program is gone (uninstalled without turning this off), the desktop
    // skips the entry instead of failing to start it at every sign-in.
    const std::string entry =
        fmt::format("[Desktop Entry]\nType=Application\nName=Auravindle\nIcon={}\nTryExec={}\nExec={}\n", APP_ID,
                    desktop_string(program.string()), *exec);
    if (!replace_file(*path, entry).ok()) return false;
    remove_if_there(earlier_entry_path());  // else the desktop would start the program twice
    return true;
  }

  bool remove_entry() override {
    const bool earlier_gone = remove_if_there(earlier_entry_path());
    return remove_if_there(entry_path()) && earlier_gone;
  }
};

}  // namespace

std::optional<std::string> desktop_exec_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = quoted(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    const bool plain = !argument.empty() && argument.find_first_of(RESERVED) == std::string::npos;
    line += plain ? argument : quoted(argument);
  }
  std::string out;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      return std::nullopt;  // a line break would end the value
    } else if (c == '\\') {
      out += "\\\\";  // the file's escape, read before the quoting
    } else if (c == '%') {
      out += "%%";  // a literal percent, not a field code
    } else {
      out += c;
    }
  }
  return out;
}

std::unique_ptr<AutostartStore> make_xdg_autostart() { return std::make_unique<XdgAutostart>(); }

}  // namespace vindle::linux_platform
