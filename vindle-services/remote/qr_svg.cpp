/*
 * Has libqrencode build the symbol, then walks its module grid row by row and writes the dark
 * modules as one path over a white square that includes the quiet zone.
 */
#include "remote/qr_svg.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "vindle_io/net/udp_socket.hpp"

namespace vindle::remote {

namespace {

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

vindle_core::Result<std::string> qr_svg(std::string_view text) {
  // The encoder reports failure by a null result and errno, so an older errno must not be left to
  // name the wrong cause.
  errno = 0;
  const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(static_cast<int>(text.size()),
                                                                  reinterpret_cast<const unsigned char*>(text.data()),
                                                                  0, QR_ECLEVEL_M));
  if (!code) return vindle_core::fail(fmt::format("the QR code cannot be made: {}", vindle_io::system_error_text(errno)));
  const int modules = code->width;
  const int size = modules + 2 * QR_QUIET_MODULES;
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"",
      size);
  // Each run of dark modules in a row is one rectangle.
  for (int y = 0; y < modules; ++y) {
    const unsigned char* row = code->data + static_cast<std::ptrdiff_t>(y) * modules;
    for (int x = 0; x < modules;) {
      // Only the lowest bit tells dark from light; the other bits of the byte carry other facts
      // about the module.
      if (!(row[x] & 1)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < modules && (row[x + run] & 1)) ++run;
      // Dark modules 3 to 5 of row 2 give "M7 6h3v1h-3z": both coordinates are shifted by the
      // quiet zone of 4.
      fmt::format_to(std::back_inserter(svg), "M{} {}h{}v1h-{}z", x + QR_QUIET_MODULES, y + QR_QUIET_MODULES, run, run);
      x += run;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace vindle::remote
