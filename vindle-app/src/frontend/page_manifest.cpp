/*
 * Turns the manifest text into served files with their ordered sources, and joins the sources of
 * one file into its bytes. The reader goes line by line: an unindented name opens a file, an
 * indented line goes to the file opened last, and stub lines are collected apart. The first bad
 * line ends the reading with an error, so a manifest that is returned has passed the checks.
 * Joining does no checks on the paths and relies on the reader for them.
 */
#include "frontend/page_manifest.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace vindle::frontend {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// Strips the carriage return too, so a manifest with CR LF line breaks reads the same.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t at = 0;
  // The bound is <= so that a trailing slash is caught: for "a/" the last round starts at 2, the
  // size, and finds an empty part.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

Result<PageManifest> read_page_manifest(std::string_view text) {
  PageManifest manifest;
  std::set<std::string, std::less<>> served_names;
  std::set<std::string, std::less<>> sources;
  std::size_t line_number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "manifest line " + std::to_string(line_number) + ": ";
    // Taken from raw because trimming removes the indent. raw has at least one character here,
    // since its trimmed form isn't empty.
    const bool indented = raw.front() == ' ' || raw.front() == '\t';
    if (!indented && line.starts_with("stub:")) {
      const std::string_view name = trimmed(line.substr(5));
      if (name.empty()) return fail(where + "a stub line without a name");
      manifest.stubs.emplace_back(name);
      continue;
    }
    if (!indented) {
      if (!line.ends_with(':')) return fail(where + "expected a served file name ending with ':'");
      const std::string_view served = trimmed(line.substr(0, line.size() - 1));
      if (!safe_path(served)) return fail(where + "served name \"" + std::string(served) + "\" is not a plain path");
      if (!served_names.insert(std::string(served)).second) {
        return fail(where + "two files are served as \"" + std::string(served) + "\"");
      }
      manifest.files.push_back(PageFile{std::string(served), {}});
      continue;
    }
    if (manifest.files.empty()) return fail(where + "a source before any served file");
    if (!safe_path(line)) return fail(where + "source \"" + std::string(line) + "\" is not a plain path");
    if (!sources.insert(std::string(line)).second) return fail(where + "source \"" + std::string(line) + "\" listed twice");
    manifest.files.back().sources.emplace_back(line);
  }
  // Sources come after their file's name, so a file without them is known only at the end; the
  // message therefore has no line number.
  for (const PageFile& file : manifest.files) {
    if (file.sources.empty()) return fail("manifest: \"" + file.served + "\" has no sources");
  }
  return manifest;
}

Result<std::string> join_page_file(const PageFile& file, const std::filesystem::path& ui_dir) {
  std::string joined;
  for (std::size_t i = 0; i < file.sources.size(); ++i) {
    std::ifstream in(ui_dir / file.sources[i], std::ios::binary);
    if (!in) return fail("cannot read " + (ui_dir / file.sources[i]).string());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty source fails this as well when another follows it.
    if (i + 1 < file.sources.size() && !text.ends_with('\n')) {
      return fail(file.sources[i] + " must end with a line break: " + file.sources[i + 1] + " follows it in " +
                  file.served);
    }
    joined += text;
  }
  return joined;
}

}  // namespace vindle::frontend
