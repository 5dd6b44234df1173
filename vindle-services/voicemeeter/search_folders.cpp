/*
 * Collects candidate folders from environment variables, the user-dirs.dirs text and a Wine
 * prefix, then drops repeats by canonical path. A variable that is unset or empty contributes
 * nothing, and an XDG entry that cannot be used falls back to a fixed name under HOME. The order
 * of gathering matters, because the final pass keeps the first of two equal folders.
 */
#include "search_folders.hpp"

#include <set>

namespace vindle::voicemeeter {

namespace {

// user-dirs.dirs is a few lines; anything longer is not one.
constexpr std::size_t USER_DIRS_LIMIT = 64 * 1024;

std::optional<std::string> set_variable(UserFiles& files, const std::string& name) {
  auto value = files.environment(name);
  if (value && value->empty()) return std::nullopt;  // an empty value would name the working folder
  return value;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The double-quoted text at the start of `text`, backslash escapes undone; none when unclosed.
std::optional<std::string> quoted(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') return value;
    // The escaped character is taken as it stands, so \" adds a quote instead of ending the value.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value += text[i];
  }
  return std::nullopt;
}

// Stops at one character so that the root "/" survives.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string join_path(std::string_view folder, std::initializer_list<std::string_view> names) {
  std::string path(folder);
  for (std::string_view name : names) {
    // No slash goes before the first name of an empty folder, which would turn a relative path
    // absolute; "/" joined with "a" stays "/a".
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
  }
  return path;
}

std::optional<std::string> user_dir(std::string_view dirs_file, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  while (!dirs_file.empty()) {
    const std::size_t end = dirs_file.find('\n');
    std::string_view line = skip_blanks(dirs_file.substr(0, end));
    dirs_file.remove_prefix(end == std::string_view::npos ? dirs_file.size() : end + 1);
    if (!line.starts_with(key)) continue;
    line = skip_blanks(line.substr(key.size()));
    // Rejects a longer name that merely begins with the key, such as XDG_DESKTOP_DIRS for
    // XDG_DESKTOP_DIR.
    if (!line.starts_with('=')) continue;
    const auto value = quoted(skip_blanks(line.substr(1)));
    if (!value) continue;
    // With home "/home/u", "$HOME/Desk/" gives "/home/u/Desk"; "$HOMEX/Desk" fails the test on
    // character 5 and, not being absolute, is dropped.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      found = without_trailing_slashes(std::string(home) + value->substr(5));
    } else if (value->starts_with('/')) {
      found = without_trailing_slashes(*value);
    }
  }
  return found;
}

std::vector<std::string> voicemeeter_folders(UserFiles& files) {
  std::vector<std::string> candidates;
  if (auto app_data = set_variable(files, "APPDATA")) candidates.push_back(*app_data);
  if (auto profile = set_variable(files, "USERPROFILE")) {
    candidates.push_back(join_path(*profile, {"Documents", "Voicemeeter"}));
    candidates.push_back(join_path(*profile, {"Desktop"}));
  }
  if (auto one_drive = set_variable(files, "OneDrive")) {
    candidates.push_back(join_path(*one_drive, {"Desktop"}));
    candidates.push_back(join_path(*one_drive, {"Documents", "Voicemeeter"}));
  }

  // Where a user copies a file from Windows: the desktop, documents and download folders.
  const auto home = set_variable(files, "HOME");
  if (home) {
    auto config = set_variable(files, "XDG_CONFIG_HOME");
    if (!config || !config->starts_with('/')) config = join_path(*home, {".config"});
    // An unreadable file becomes empty text, in which user_dir finds no key, so each lookup below
    // takes its fallback.
    const std::string dirs_file = files.read_file(join_path(*config, {"user-dirs.dirs"}), USER_DIRS_LIMIT).value_or("");
    const auto folder = [&](std::string_view key, std::string_view fallback) {
      return user_dir(dirs_file, key, *home).value_or(join_path(*home, {fallback}));
    };
    const std::string documents = folder("XDG_DOCUMENTS_DIR", "Documents");
    candidates.push_back(folder("XDG_DESKTOP_DIR", "Desktop"));
    candidates.push_back(join_path(documents, {"Voicemeeter"}));
    candidates.push_back(documents);
    candidates.push_back(folder("XDG_DOWNLOAD_DIR", "Downloads"));
  }

  // Voicemeeter run under Wine keeps its files in the prefix's Windows profile.
  auto prefix = set_variable(files, "WINEPREFIX");
  if (!prefix && home) prefix = join_path(*home, {".wine"});
  const std::string account = files.account_name();
  // The account must be exactly one path component: an empty one would name the users folder
  // itself, and a slash would lead into another folder.
  if (prefix && !account.empty() && account.find('/') == std::string::npos) {
    const std::string profile = join_path(*prefix, {"drive_c", "users", account});
    candidates.push_back(join_path(profile, {"AppData", "Roaming"}));
    candidates.push_back(join_path(profile, {"Documents", "Voicemeeter"}));
  }

  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (std::string& candidate : candidates) {
    // The canonical path only decides whether a folder is new; the spelling gathered above is what
    // is returned. A folder without a canonical path is compared by its text.
    if (seen.insert(files.canonical_path(candidate).value_or(candidate)).second) folders.push_back(std::move(candidate));
  }
  return folders;
}

}  // namespace vindle::voicemeeter
