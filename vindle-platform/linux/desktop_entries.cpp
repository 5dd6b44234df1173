#include "desktop_entries.hpp"

#include <gio/gdesktopappinfo.h>

#include <array>

namespace vindle::linux_platform {

namespace {

constexpr std::string_view SUFFIX = ".desktop";

}  // namespace

std::optional<std::string> desktop_entry_name(std::string_view id) {
  // Ids come from other programs' stream properties: an id is a file name, never a path.
  if (id.empty() || id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return std::nullopt;
  std::string file(id);
  if (!file.ends_with(SUFFIX)) file += SUFFIX;
  GDesktopAppInfo* entry = g_desktop_app_info_new(file.c_str());
  if (!entry) return std::nullopt;
  std::optional<std::string> name;
  if (const char* text = g_app_info_get_name(G_APP_INFO(entry)); text && *text) name = text;
  g_object_unref(entry);
  return name;
}

std::string desktop_name_of(const pulse::ProgramInfo& program) {
  for (const std::string* id : std::array{&program.id, &program.icon}) {
    if (auto name = desktop_entry_name(*id)) return std::move(*name);
  }
  // The program file's entry only where the program names itself by its file alone: an
  // interpreter's entry would name every script it runs.
  if (program.name.empty() || program.name == program.binary) {
    if (auto name = desktop_entry_name(program.binary)) return std::move(*name);
  }
  return program.name;
}

}  // namespace vindle::linux_platform
