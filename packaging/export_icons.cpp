// Draws the installed icon files from the program's own icon code, into a folder laid out as the
// hicolor theme is: {size}x{size}/apps/{APP_ID}.png at the theme's usual sizes, and
// scalable/apps/{APP_ID}.svg.
//   vindle-export-icons FOLDER

#include <cairo-svg.h>
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_icon.hpp"
#include "vindle_core/app_id.hpp"

namespace {

constexpr int PNG_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The SVG's nominal size; it scales to any.
constexpr double SVG_SIZE = 128;

bool made(cairo_surface_t* surface, const std::filesystem::path& path) {
  const cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS) return true;
  std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), cairo_status_to_string(status));
  return false;
}

std::filesystem::path icon_path(const std::filesystem::path& folder, const std::string& size, const char* extension) {
  const std::filesystem::path apps = folder / size / "apps";
  std::filesystem::create_directories(apps);
  return apps / (std::string(vindle::APP_ID) + extension);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vindle-export-icons FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const int size : PNG_SIZES) {
    const std::filesystem::path path = icon_path(folder, std::to_string(size) + "x" + std::to_string(size), ".png");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    vindle::desktop::draw_app_icon(cr, size);
    cairo_destroy(cr);
    const bool ok = made(surface, path) && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const std::filesystem::path svg = icon_path(folder, "scalable", ".svg");
  cairo_surface_t* surface = cairo_svg_surface_create(svg.c_str(), SVG_SIZE, SVG_SIZE);
  cairo_t* cr = cairo_create(surface);
  vindle::desktop::draw_app_icon(cr, SVG_SIZE);
  cairo_destroy(cr);
  cairo_surface_finish(surface);  // the file is complete only once the surface is finished
  const bool ok = made(surface, svg);
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
