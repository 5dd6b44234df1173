/*
 * Renders one vector drawing with cairo at each size in a fixed list and returns the results as
 * plain pixel arrays. Each size is drawn afresh from the scaled grid, not resampled from a larger
 * bitmap. The cairo objects last for one pass of the size loop, while the returned images own
 * their pixels.
 */
#include "app_icon.hpp"

#include <cmath>

namespace vindle::desktop {

namespace {

constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

void set_rgb(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

}  // namespace

// Drawn on a 24-unit grid, like the page's own icons.
void draw_app_icon(cairo_t* cr, double size) {
  cairo_save(cr);
  cairo_scale(cr, size / 24.0, size / 24.0);
  const double r = 5.0;
  // Begins with no current point, so the first arc is not joined by a line to an earlier one.
  // Cairo itself adds the straight edges between the four corner arcs.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 24 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 24 - r, 24 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 24 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  set_rgb(cr, 0x3fbfae);
  cairo_fill(cr);

  set_rgb(cr, 0x0e1013);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 1.8);
  const double faders[][2] = {{6.5, 14.5}, {12, 8.5}, {17.5, 12.5}};  // x, knob centre
  for (const auto& fader : faders) {
    cairo_move_to(cr, fader[0], 4.5);
    cairo_line_to(cr, fader[0], 19.5);
    cairo_stroke(cr);
    cairo_rectangle(cr, fader[0] - 2.4, fader[1] - 1.6, 4.8, 3.2);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

std::vector<IconImage> app_icon_images() {
  std::vector<IconImage> images;
  for (const int size : ICON_SIZES) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    draw_app_icon(cr, size);
    cairo_destroy(cr);
    // Cairo may still hold pending drawing, so the flush must come before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    IconImage image{size, {}};
    image.argb.reserve(static_cast<std::size_t>(size) * size);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size; ++y) {
      // Rows are found by the stride, in bytes, which cairo may pad beyond size * 4.
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < size; ++x) {
        // Cairo premultiplies; the window and the tray take straight alpha.
        const std::uint32_t pixel = row[x];
        const std::uint32_t alpha = pixel >> 24;
        std::uint32_t out = 0;
        if (alpha != 0) {
          // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 =
          // 128. A premultiplied channel never exceeds its alpha, so the result stays within 255
          // and cannot spill into its neighbour.
          const auto unmultiply = [alpha](std::uint32_t c) { return (c * 255 + alpha / 2) / alpha; };
          out = (alpha << 24) | (unmultiply((pixel >> 16) & 0xff) << 16) | (unmultiply((pixel >> 8) & 0xff) << 8) |
                unmultiply(pixel & 0xff);
        }
        image.argb.push_back(out);
      }
    }
    cairo_surface_destroy(surface);
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace vindle::desktop
