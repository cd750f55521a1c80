// The build's drawing step for the habit presets' pictures: renders each SVG
// source at 960 × 260 with librsvg, drops the (opaque) alpha, encodes the
// pixels as an 8-bit RGB PNG and writes the PNG files as byte arrays of a
// generated source. The output depends only on the sources and the
// installed libraries, so a rebuild writes the same bytes.
//
//   habit_promo_draw <output .cpp> (<array name> <file.svg>)...
#include <cairo.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorrel_svg/rsvg_library.hpp"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 260;

int fail(const std::string& why) {
  std::fprintf(stderr, "habit_promo_draw: %s\n", why.c_str());
  return 1;
}

// Premultiplied ARGB32 rows over black → RGB rows (an opaque source keeps
// its colours exactly).
std::vector<std::uint8_t> rgb_rows(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      out[0] = static_cast<std::uint8_t>(px >> 16);
      out[1] = static_cast<std::uint8_t>(px >> 8);
      out[2] = static_cast<std::uint8_t>(px);
    }
  }
  return rgb;
}

void append_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

bool encode_png(const std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * kWidth * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The PNG of one SVG file, or an empty list with `why` set.
std::vector<std::uint8_t> draw(const std::string& path, std::string& why) {
  std::ifstream file(path, std::ios::binary);
  const std::string svg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    why = "cannot read " + path;
    return {};
  }
  const daxo::svg::RsvgApi& api = daxo::svg::rsvg();
  GError* error = nullptr;
  RsvgHandle* handle =
      api.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()), &error);
  if (handle == nullptr) {
    why = path + ": " + daxo::svg::take_error_message(error, "not an SVG document");
    return {};
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, kWidth, kHeight};
  const bool drawn = api.handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  api.object_unref(handle);
  std::vector<std::uint8_t> png;
  if (!drawn) {
    why = path + ": " + daxo::svg::take_error_message(error, "cannot be drawn");
  } else if (!encode_png(rgb_rows(surface), png)) {
    why = path + ": cannot encode the PNG";
    png.clear();
  }
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) return fail("usage: habit_promo_draw <output .cpp> (<array name> <file.svg>)...");
  if (const auto& loaded = daxo::svg::load_rsvg(); !loaded) return fail(loaded.error().to_string());
  std::string text =
      "// Drawn by habit_promo_draw from promo_art/*.svg; do not edit.\n"
      "#include \"pages/habit_dialogs/promo_art.hpp\"\n\n"
      "namespace daxo_app_shared::habit_dialogs::promo_art_data {\n\n";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string why;
    const std::vector<std::uint8_t> png = draw(argv[i + 1], why);
    if (png.empty()) return fail(why);
    text += "extern const unsigned char " + std::string(argv[i]) + "[] = {";
    for (std::size_t k = 0; k < png.size(); ++k) {
      text += k == 0 ? "\n    " : (k % 24 == 0 ? ",\n    " : ",");
      text += std::to_string(png[k]);
    }
    text += "};\nextern const std::size_t " + std::string(argv[i]) + "_size = " + std::to_string(png.size()) + ";\n\n";
  }
  text += "}  // namespace daxo_app_shared::habit_dialogs::promo_art_data\n";
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return fail(std::string("cannot write ") + argv[1]);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) return fail(std::string("cannot write ") + argv[1]);
  return 0;
}
