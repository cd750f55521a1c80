// glyph-render: lays out a text with the glyph engine, rasterises its glyphs on
// the CPU and writes the result as a PNG (dark text on white), or compares the
// result with a golden PNG.
//
//   glyph-render --text TEXT [--size PX] [--weight 400..700] [--mono] [--italic]
//                [--wrap WIDTH] [--full] [--align left|right|center|justified|end]
//                [--span START-END:STYLE]... --out FILE.png
//   glyph-render --cases cases.txt --case NAME (--out FILE.png | --check GOLDEN.png)
//
// A span's STYLE is any of b (bold), s (semibold), m (medium), i (italic),
// o (oblique), M (monospace) and @SIZE/LINE (its own font size and line
// height); spans and --full send the text through the full layout path.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "golden_support/golden_compare.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"

using namespace daxo::quorrel_glyph;

namespace {

// Filled from the arguments and then, if a case file is given, from the case. At least one of out
// and check must be set before rendering.
struct Options {
  std::string text;
  float size = 24.0f;
  int weight = 400;
  bool mono = false;
  bool italic = false;
  // Width in pixels; 0 or less means lines are not wrapped.
  float wrap = 0.0f;
  bool full = false;
  TextAlign align = TextAlign::Left;
  std::vector<TextSpan> spans;
  std::string out;
  std::string check;
};

// A float picture on which glyphs are added up before the single rounding to bytes at the end.
// Three values a pixel, rows from the top.
struct Canvas {
  int w, h;
  std::vector<float> rgb;  // linear-ish sRGB values 0..1, starts white
  Canvas(int width, int height)
      : w(width), h(height), rgb(static_cast<std::size_t>(width) * height * 3, 1.0f) {}
  // Source-over with a colour already multiplied by its alpha: half-covered ink of 0.1 arrives as
  // 0.05, and on white gives 0.05 + 1 × 0.5 = 0.55. Passing the plain colour would make edges too
  // light.
  void blend(int x, int y, float r, float g, float b, float a) {
    // Clips instead of failing, since a glyph's bitmap can reach beyond the box measured for its
    // line.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    float* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
    p[0] = r + p[0] * (1 - a);
    p[1] = g + p[1] * (1 - a);
    p[2] = b + p[2] * (1 - a);
  }
};

// Reads START-END:STYLE, so "0-5:bi" makes 0 to 5 bold and italic. On failure the span may be half
// filled, and both callers then drop it.
bool parse_span(const std::string& arg, TextSpan& span) {
  const std::size_t dash = arg.find('-');
  const std::size_t colon = arg.find(':');
  // A colon before the dash is refused, as the length computed for END below would wrap around.
  if (dash == std::string::npos || colon == std::string::npos || colon < dash) return false;
  try {
    // stoull throws on text without digits or a number too large; both become a plain false.
    span.start = std::stoull(arg.substr(0, dash));
    span.end = std::stoull(arg.substr(dash + 1, colon - dash - 1));
  } catch (const std::exception&) {
    return false;
  }
  const std::string style = arg.substr(colon + 1);
  // Letters apply in order, so of two weights the last one wins: "bs" ends as semibold.
  for (std::size_t i = 0; i < style.size(); ++i) {
    switch (style[i]) {
      case 'b':
        span.weight = TextWeight::Bold;
        break;
      case 's':
        span.weight = TextWeight::Semibold;
        break;
      case 'm':
        span.weight = TextWeight::Medium;
        break;
      case 'i':
        span.style = TextSlant::Italic;
        break;
      case 'o':
        span.style = TextSlant::Oblique;
        break;
      case 'M':
        span.family = TextFamily::Monospace;
        break;
      case '@': {
        // The slash parts font size from line height: "M@16/20" is monospace at 16 with 20 px
        // lines.
        const std::size_t slash = style.find('/', i);
        if (slash == std::string::npos) return false;
        try {
          span.metrics = SpanMetrics{1, std::stof(style.substr(i + 1, slash - i - 1)),
                                     std::stof(style.substr(slash + 1))};
        } catch (const std::exception&) {
          return false;
        }
        // Everything after the slash was read as the line height, so the size must end the style;
        // this stops the loop.
        i = style.size();
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// An unknown name returns false and leaves align as it was.
bool parse_align(const std::string& name, TextAlign& align) {
  if (name == "left")
    align = TextAlign::Left;
  else if (name == "right")
    align = TextAlign::Right;
  else if (name == "center")
    align = TextAlign::Center;
  else if (name == "justified")
    align = TextAlign::Justified;
  else if (name == "end")
    align = TextAlign::End;
  else
    return false;
  return true;
}

// Finds the line NAME|SIZE|WEIGHT|FLAGS|TEXT with the wanted name and copies it into o. The first
// match wins. Size, weight, mono, italic and text are replaced, while wrap, full and align change
// only if a flag sets them, and spans are added to those already there.
bool parse_case(const std::string& file, const std::string& name, Options& o) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t bar = line.find('|', pos);
      // A line with fewer than four bars ends the search with false, even if it stands before the
      // wanted case.
      if (bar == std::string::npos) return false;
      f.push_back(line.substr(pos, bar - pos));
      pos = bar + 1;
    }
    // Only the first four bars split the line, so the text itself may contain bars.
    f.push_back(line.substr(pos));
    if (f[0] != name) continue;
    o.size = std::stof(f[1]);
    o.weight = std::stoi(f[2]);
    o.mono = f[3].find("mono") != std::string::npos;
    o.italic = f[3].find("italic") != std::string::npos;
    // Flags are separated by commas; spans as "span=START-END:STYLE".
    std::size_t at = 0;
    // After the last flag `at` moves one past the end, which stops the loop: for "full", comma is
    // 4 and at becomes 5. Empty flags give one pass with an empty name that matches nothing.
    while (at <= f[3].size()) {
      std::size_t comma = f[3].find(',', at);
      if (comma == std::string::npos) comma = f[3].size();
      const std::string flag = f[3].substr(at, comma - at);
      at = comma + 1;
      if (flag.rfind("wrap=", 0) == 0) o.wrap = std::stof(flag.substr(5));
      if (flag == "full") o.full = true;
      if (flag.rfind("align=", 0) == 0 && !parse_align(flag.substr(6), o.align)) return false;
      if (flag.rfind("span=", 0) == 0) {
        TextSpan span;
        if (!parse_span(flag.substr(5), span)) return false;
        o.spans.push_back(span);
      }
    }
    o.text = f[4];
    return true;
  }
  return false;
}

// Lays the text out, blends each glyph onto a float canvas and packs that into a new Cairo
// surface, which the caller must destroy.
cairo_surface_t* render(const Options& o) {
  auto engine = load_embedded_font_faces();
  TextLayoutRequest r;
  r.text = o.text;
  r.font_size = o.size;
  // Whole pixels: size 24 gives 31.2, so 31.
  r.line_height = std::round(o.size * 1.3f);
  r.max_width = o.wrap > 0 ? o.wrap : std::numeric_limits<float>::infinity();
  r.max_height = std::numeric_limits<float>::infinity();
  r.wrap = o.wrap > 0 ? TextWrap::WordOrGlyph : TextWrap::None;
  // Maps 400, 500, 600 and 700 to 0 to 3. The division drops the rest, so 650 counts as 600, and
  // values outside the range are held at the ends.
  r.weight = static_cast<TextWeight>(std::clamp((o.weight - 400) / 100, 0, 3));
  r.family = o.mono ? TextFamily::Monospace : TextFamily::Sans;
  r.style = o.italic ? TextSlant::Italic : TextSlant::Normal;
  r.align = o.align;
  r.force_full = o.full ? 1 : 0;
  r.spans = o.spans;
  const TextLayout layout = layout_text_buffer(*engine, r);
  const int margin = 8;
  // An aligned wrapped text's box is the wrap width, so its lines stay inside it.
  const float box = std::max({layout.width, o.align != TextAlign::Left ? o.wrap : 0.0f, 1.0f});
  // The box is at least 1 px wide, so an empty text still makes a valid picture, 17 px across with
  // its margins.
  const int w = static_cast<int>(std::ceil(box)) + 2 * margin;
  const int h = static_cast<int>(std::ceil(layout.height)) + 2 * margin;
  Canvas canvas(w, h);
  for (const PlacedGlyph& g : layout.glyphs) {
    const RasterHandle ras = rasterize_glyph(*engine, g.key);
    // Glyphs without pixels, such as a space, have nothing to draw.
    if (ras->width == 0 || ras->height == 0) continue;
    const float x = g.draw_x + margin;
    // Vertical positions snap to whole pixels; the fraction of x is kept, since the phase branch
    // below needs it.
    const int y0 = static_cast<int>(std::lround(g.draw_y)) + margin + ras->top;
    if (ras->colour) {
      const int x0 = static_cast<int>(std::lround(x)) + ras->left;
      for (std::uint32_t yy = 0; yy < ras->height; ++yy) {
        for (std::uint32_t xx = 0; xx < ras->width; ++xx) {
          // Colour glyphs bring their own RGBA, passed to blend as already multiplied by alpha,
          // and land on whole pixels.
          const std::uint8_t* p = &(*ras->colour)[(yy * ras->width + xx) * 4];
          canvas.blend(x0 + static_cast<int>(xx), y0 + static_cast<int>(yy), p[0] / 255.0f, p[1] / 255.0f,
                       p[2] / 255.0f, p[3] / 255.0f);
        }
      }
    } else if (ras->phases) {
      // Pick the quarter-pixel phase nearest to the glyph's fractional position.
      const float fl = std::floor(x);
      // x = 10.6 gives 2.4, so phase 2; x = 10.9 gives 3.6, so phase 4, a whole pixel to the right
      // of the same floor. That is why the range has five values, not four.
      const int phase = std::clamp(static_cast<int>(std::lround((x - fl) * 4.0f)), 0, 4);
      const int cw = static_cast<int>(ras->phase_cell_width);
      // A phase cell starts one pixel left of the glyph's own box and, in the blend below, one
      // pixel above it.
      const int x0 = static_cast<int>(fl) + ras->left - 1;
      const int strip_w = cw * ras->phase_columns;
      for (std::uint32_t yy = 0; yy < ras->phase_cell_height; ++yy) {
        for (int xx = 0; xx < cw; ++xx) {
          // The phases lie side by side in one strip, so a row is strip_w long. With 12 px cells,
          // phase 2 starts at column 24.
          const std::uint8_t a = (*ras->phases)[yy * strip_w + phase * cw + xx];
          // The ink (0.1, 0.1, 0.15) is scaled by the coverage because blend expects multiplied
          // colour.
          canvas.blend(x0 + xx, y0 - 1 + static_cast<int>(yy), 0.1f * a / 255.0f, 0.1f * a / 255.0f,
                       0.15f * a / 255.0f, a / 255.0f);
        }
      }
    } else {
      // A plain mask has no shifted versions, so x is rounded to the nearest pixel.
      const int x0 = static_cast<int>(std::lround(x)) + ras->left;
      for (std::uint32_t yy = 0; yy < ras->height; ++yy) {
        for (std::uint32_t xx = 0; xx < ras->width; ++xx) {
          const std::uint8_t a = ras->mask[yy * ras->width + xx];
          canvas.blend(x0 + static_cast<int>(xx), y0 + static_cast<int>(yy), 0.1f * a / 255.0f,
                       0.1f * a / 255.0f, 0.15f * a / 255.0f, a / 255.0f);
        }
      }
    }
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Cairo may pad its rows, so they are addressed by the stride and not by w × 4.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* p = &canvas.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      auto byte = [](float v) {
        // Rounds and then clamps, so a sum slightly outside 0 to 1 cannot spill into the next
        // channel of the packed pixel.
        return static_cast<std::uint32_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
      };
      // RGB24 keeps each pixel in a 32-bit word of the machine's byte order, red above green above
      // blue, with the top byte unused.
      const std::uint32_t px = 0xFF000000u | byte(p[0]) << 16 | byte(p[1]) << 8 | byte(p[2]);
      std::memcpy(data + y * stride + x * 4, &px, 4);
    }
  }
  // Cairo must be told of pixels written past it before the surface is used again.
  cairo_surface_mark_dirty(s);
  return s;
}

// Compares the drawing with the golden PNG under the golden tests' one rule.
int compare(cairo_surface_t* got, const std::string& golden) {
  const int w = cairo_image_surface_get_width(got), h = cairo_image_surface_get_height(got);
  const unsigned char* data = cairo_image_surface_get_data(got);
  const int stride = cairo_image_surface_get_stride(got);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // Shifting the whole word keeps the channels right on either byte order; the cast drops the
      // higher bits.
      out[0] = static_cast<std::uint8_t>(px >> 16);
      out[1] = static_cast<std::uint8_t>(px >> 8);
      out[2] = static_cast<std::uint8_t>(px);
      out[3] = 255;  // RGB24: opaque
    }
  }
  return daxo::golden::compare_with_golden("glyph-render", golden, static_cast<std::uint32_t>(w),
                                           static_cast<std::uint32_t>(h), rgba);
}

}  // namespace

// Exit codes: 2 for wrong arguments or an unknown case, 1 if the PNG cannot be written, otherwise
// the result of the comparison, or 0 without one.
int main(int argc, char** argv) {
  Options o;
  std::string cases, name;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i onto the value, so the loop does not read it as an option next. With nothing left it
    // ends the program, so callers need no check.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "glyph-render: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--text")
      o.text = next();
    else if (a == "--size")
      o.size = std::stof(next());
    else if (a == "--weight")
      o.weight = std::stoi(next());
    else if (a == "--mono")
      o.mono = true;
    else if (a == "--italic")
      o.italic = true;
    else if (a == "--wrap")
      o.wrap = std::stof(next());
    else if (a == "--full")
      o.full = true;
    else if (a == "--align") {
      if (!parse_align(next(), o.align)) {
        std::fprintf(stderr, "glyph-render: unknown alignment\n");
        return 2;
      }
    } else if (a == "--span") {
      TextSpan span;
      if (!parse_span(next(), span)) {
        std::fprintf(stderr, "glyph-render: a span is START-END:STYLE\n");
        return 2;
      }
      o.spans.push_back(span);
    } else if (a == "--out")
      o.out = next();
    else if (a == "--check")
      o.check = next();
    else if (a == "--cases")
      cases = next();
    else if (a == "--case")
      name = next();
    else {
      std::fprintf(stderr, "glyph-render: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // Runs after all arguments are read, so --cases and --case may come in either order, and the
  // case's size, weight and text win over those given as options.
  if (!cases.empty() && !parse_case(cases, name, o)) {
    std::fprintf(stderr, "glyph-render: no case %s in %s\n", name.c_str(), cases.c_str());
    return 2;
  }
  if (o.out.empty() && o.check.empty()) {
    std::fprintf(stderr, "glyph-render: give --out or --check\n");
    return 2;
  }
  cairo_surface_t* s = render(o);
  int rc = 0;
  // Written before the comparison, so with both options the picture is there to look at even when
  // it differs from the golden one.
  if (!o.out.empty() && cairo_surface_write_to_png(s, o.out.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "glyph-render: cannot write %s\n", o.out.c_str());
    rc = 1;
  }
  // Skipped after a failed write, so that the 1 is kept.
  if (rc == 0 && !o.check.empty()) rc = compare(s, o.check);
  cairo_surface_destroy(s);
  return rc;
}
