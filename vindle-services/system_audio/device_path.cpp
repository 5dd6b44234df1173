/*
 * Builds a device interface path from an endpoint id and cuts the id back out of one. A built path
 * gives back its own id as long as that id is not empty and holds no '#'.
 */
#include "device_path.hpp"

#include <fmt/format.h>

namespace vindle::system_audio {

namespace {

constexpr std::string_view DEVICE_MARK = "MMDEVAPI#";
constexpr std::string_view RENDER_INTERFACE_CLASS = "{e6327cad-dcec-4949-ae8a-991e976a79d2}";

}  // namespace

std::string device_interface_path(std::string_view endpoint_id) {
  return fmt::format("\\\\?\\SWD#{}{}#{}", DEVICE_MARK, endpoint_id, RENDER_INTERFACE_CLASS);
}

std::optional<std::string> endpoint_id_of_path(std::string_view path) {
  const std::size_t mark = path.find(DEVICE_MARK);
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view piece = path.substr(mark + DEVICE_MARK.size());
  // When the mark or '#' is not found again, find gives npos and substr keeps the whole piece.
  piece = piece.substr(0, piece.find(DEVICE_MARK));
  piece = piece.substr(0, piece.find('#'));
  if (piece.empty()) return std::nullopt;
  return std::string(piece);
}

}  // namespace vindle::system_audio
