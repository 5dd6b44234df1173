#include "settings_files.hpp"

#include <algorithm>

#include "search_folders.hpp"
#include "vindle_core/text_search.hpp"
#include "vindle_core/utf8.hpp"
#include "vindle_core/voicemeeter_conversion.hpp"

namespace vindle::voicemeeter {

namespace {

struct Found {
  VoicemeeterFile file;
  std::string identity;  // the canonical path: two names of one file share it
};

std::string display_text(std::string_view path) {
  std::string text;
  vindle_core::append_valid_utf8(text, path);
  return text;
}

// Reads a file that passed the name and size tests: whole, UTF-8, with the marker. A file that
// grew past the limit since the listing is refused too.
std::optional<std::string> read_settings_text(UserFiles& files, const std::string& path) {
  auto text = files.read_file(path, vindle_core::VOICEMEETER_SIZE_LIMIT + 1);
  if (!text || text->size() > vindle_core::VOICEMEETER_SIZE_LIMIT || !vindle_core::is_valid_utf8(*text) ||
      vindle_core::find_text(*text, vindle_core::VOICEMEETER_MARKER) == std::string::npos) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

bool has_xml_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return extension.size() == 3 && lower(extension[0]) == 'x' && lower(extension[1]) == 'm' && lower(extension[2]) == 'l';
}

std::vector<VoicemeeterFile> find_voicemeeter_files(UserFiles& files) {
  std::vector<Found> found;
  for (const std::string& folder : voicemeeter_folders(files)) {
    const auto entries = files.list_folder(folder);
    if (!entries) continue;
    for (const FolderEntry& entry : *entries) {
      // Cheap tests first: only a regular file of a fitting name and size is read.
      if (!entry.regular || !has_xml_extension(entry.name) || entry.size > vindle_core::VOICEMEETER_SIZE_LIMIT) {
        continue;
      }
      const std::string path = join_path(folder, {entry.name});
      auto text = read_settings_text(files, path);
      if (!text) continue;
      const auto modified = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.modified, 0));
      std::string identity = files.canonical_path(path).value_or(path);
      found.push_back({{display_text(path), modified, std::move(*text)}, std::move(identity)});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.file.modified > b.file.modified; });
  // Only neighbours are compared: two names of one file share their time and so sit together.
  std::vector<VoicemeeterFile> answer;
  const std::string* last_identity = nullptr;
  for (Found& item : found) {
    if (last_identity && *last_identity == item.identity) continue;
    last_identity = &item.identity;
    answer.push_back(std::move(item.file));
  }
  return answer;
}

}  // namespace vindle::voicemeeter
