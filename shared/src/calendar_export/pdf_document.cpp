/*
 * Turns finished SVG pages into the bytes of one PDF file. For each page, assemble_export_pdf
 * draws the footer, reads the SVG back and has a Converter walk the node tree, writing drawing
 * operators and collecting emoji images. The result is a group of objects numbered from 1, which
 * renumber_pdf_group moves into the document's own numbering before PdfWriter appends them and
 * notes their byte offsets. Numbers 1 and 2 are kept for the catalog and the page tree; the tree
 * is written after the pages because it lists them, and the cross-reference table comes after that
 * because it needs the offsets.
 */
#include "calendar_export/pdf_document.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "calendar_export/page_header.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrelGlyph/svg_source.hpp"

namespace daxo_app_shared::calendar_export {

namespace qg = daxo::quorrel_glyph;

std::string_view pdf_convert_error_name(PdfConvertErrorKind kind) {
  // There is no default case, so a compiler that checks switches can point out a new kind without
  // a name.
  switch (kind) {
    case PdfConvertErrorKind::MissingGlyphs: return "missing glyphs";
    case PdfConvertErrorKind::FontSubset: return "font subset failed";
    case PdfConvertErrorKind::InvalidFont: return "invalid font";
    case PdfConvertErrorKind::InvalidImage: return "invalid image";
    case PdfConvertErrorKind::TooDeepNesting: return "too deep nesting";
    case PdfConvertErrorKind::Unknown: break;
  }
  return "unknown error";
}

// NaN, infinities and both zeros give "0", so "-0", "nan" and "inf" never reach the file. The
// buffer has room for the longest fixed text of a double, roughly 330 characters for the tiniest
// values.
std::string pdf_number(double value) {
  if (!std::isfinite(value) || value == 0) return "0";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

namespace {

// The root has depth 0, so depth 64 is still drawn and 65 fails; this bounds the recursion of
// node().
constexpr std::size_t kMaxNesting = 64;

// compressBound gives the worst-case size, so the output cannot run out of room; compress2 then
// sets bound to the size really used. A failure ends the process, so callers have no error to
// handle.
std::string deflate_bytes(std::string_view data) {
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::string out(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 3) != Z_OK) {
    std::fputs("stream compression failed\n", stderr);
    std::abort();
  }
  out.resize(bound);
  return out;
}

// A number of the content stream; coordinates come from 32-bit texts, so
// the float's shortest text is enough for them.
void num(std::string& out, double v) {
  const float f = static_cast<float>(v);
  // Below a million, rounding to a float is accepted even when it changes the value. Above that, a
  // value no float holds, such as 16777217, keeps its full digits through pdf_number. NaN fails
  // both tests and comes out as "0".
  if (static_cast<double>(f) == v || std::fabs(v) < 1e6) {
    append_svg_number(out, f);
  } else {
    out += pdf_number(v);
  }
}

// Channels go from 0–255 to 0–1, so 51 is written as 0.2. The operator chooses the target: "rg"
// sets the fill colour, "RG" the stroke colour.
void colour_op(std::string& out, const SvgPaint& paint, const char* op) {
  for (int k = 0; k < 3; ++k) {
    num(out, paint.rgb[k] / 255.0);
    out += ' ';
  }
  out += op;
  out += '\n';
}

// PDF keeps colour and transparency in separate images, so rgb holds three bytes per pixel and
// alpha one, both row by row in the same pixel order.
struct EmojiImage {
  std::uint32_t image_number;  // local
  std::uint32_t mask_number;
  std::string name;
  std::uint32_t width, height;
  std::string rgb, alpha;
};

// The state of one page's conversion. images and offsets run in parallel and must grow together,
// since one index serves both. Once failure is set the walk stops and the content is thrown away.
struct Converter {
  ExportFonts& fonts;
  std::string content;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> image_index;  // (glyph, px) → images
  std::vector<EmojiImage> images;
  std::optional<PdfConvertErrorKind> failure;
  // Where each image is drawn from: its raster's offsets from the glyph origin.
  std::vector<std::pair<std::int32_t, std::int32_t>> offsets;

  // Only builds the path; the caller must follow it with a painting operator or a clip.
  void rect_path(const SvgRectShape& r) {
    // The radius is held to half the shorter side, so a 10 × 4 box with rx 5 gets 2 and opposite
    // corners never overlap. The one radius serves both axes.
    const double rx = std::clamp(r.rx, 0.0, std::min(r.width, r.height) / 2);
    if (rx <= 0) {
      num(content, r.x);
      content += ' ';
      num(content, r.y);
      content += ' ';
      num(content, r.width);
      content += ' ';
      num(content, r.height);
      content += " re\n";
      return;
    }
    // The usual factor for drawing a quarter circle as one cubic: each control point lies k from
    // its end of the arc, about 1.105 for a radius of 2.
    const double k = 0.5522847498307936 * rx;
    const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    auto m = [&](double x, double y, const char* op) {
      num(content, x);
      content += ' ';
      num(content, y);
      content += ' ';
      content += op;
      content += '\n';
    };
    auto c = [&](double ax, double ay, double bx, double by, double x, double y) {
      for (double v : {ax, ay, bx, by, x, y}) {
        num(content, v);
        content += ' ';
      }
      content += "c\n";
    };
    // Starts after the top left corner and runs along the top edge, then right, bottom and left,
    // with one curve per corner.
    m(x0 + rx, y0, "m");
    m(x1 - rx, y0, "l");
    c(x1 - rx + k, y0, x1, y0 + rx - k, x1, y0 + rx);
    m(x1, y1 - rx, "l");
    c(x1, y1 - rx + k, x1 - rx + k, y1, x1 - rx, y1);
    m(x0 + rx, y1, "l");
    c(x0 + rx - k, y1, x0, y1 - rx + k, x0, y1 - rx);
    m(x0, y0 + rx, "l");
    c(x0, y0 + rx - k, x0 + rx - k, y0, x0 + rx, y0);
    content += "h\n";
  }

  // The operators made of each distinct path text.
  std::unordered_map<std::string, std::string> converted_paths;

  // Repeated outlines are converted once and then copied. The path text is enough as a key because
  // the operators are in the path's own coordinates; position and colour are written separately. A
  // node without path text is converted directly, as an empty key would let different paths share
  // one entry.
  void path(const SvgNode& node) {
    if (!node.path_data.empty()) {
      auto [it, added] = converted_paths.try_emplace(node.path_data);
      if (added) {
        std::string saved;
        // path_operators appends to content, so the page's content is set aside to catch this
        // path's operators alone, then put back.
        saved.swap(content);
        path_operators(node.path);
        it->second = std::move(content);
        content.swap(saved);
      }
      content += it->second;
      return;
    }
    path_operators(node.path);
  }

  void path_operators(const std::vector<SvgPathSegment>& segments) {
    // The end of the last drawn segment, which a quadratic needs as its starting point.
    double cx = 0, cy = 0;
    for (const SvgPathSegment& s : segments) {
      auto point = [&](double x, double y) {
        num(content, x);
        content += ' ';
        num(content, y);
        content += ' ';
      };
      switch (s.op) {
        case SvgPathOp::Move:
          point(s.v[0], s.v[1]);
          content += "m\n";
          cx = s.v[0], cy = s.v[1];
          break;
        case SvgPathOp::Line:
          point(s.v[0], s.v[1]);
          content += "l\n";
          cx = s.v[0], cy = s.v[1];
          break;
        case SvgPathOp::Quad: {
          // The quadratic as the cubic it equals.
          const double qx = s.v[0], qy = s.v[1], x = s.v[2], y = s.v[3];
          // PDF has no quadratic operator. Each cubic control point lies two thirds of the way
          // from an end to the quadratic's control point: from (0,0) through (3,6) to (6,0) gives
          // (2,4) and (4,4).
          point(cx + 2.0 / 3.0 * (qx - cx), cy + 2.0 / 3.0 * (qy - cy));
          point(x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y));
          point(x, y);
          content += "c\n";
          cx = x, cy = y;
          break;
        }
        case SvgPathOp::Cubic:
          point(s.v[0], s.v[1]);
          point(s.v[2], s.v[3]);
          point(s.v[4], s.v[5]);
          content += "c\n";
          cx = s.v[4], cy = s.v[5];
          break;
        case SvgPathOp::Close:
          content += "h\n";
          break;
      }
    }
  }

  void paint_shape(const SvgNode& node) {
    const bool fill = !node.fill.none;
    // PDF draws a stroke of width 0 as the thinnest line the device can show, so a zero width has
    // to count as no stroke.
    const bool stroke = !node.stroke.none && node.stroke_width > 0;
    if (!fill && !stroke) {
      // A path must be ended even when nothing is painted; "n" drops it without a mark.
      content += "n\n";
      return;
    }
    content += fill && stroke ? "B\n" : fill ? "f\n" : "S\n";
  }

  // Must come before the path is built, because PDF allows no colour or width operators between a
  // path's construction and its painting.
  void style(const SvgNode& node) {
    if (!node.fill.none) colour_op(content, node.fill, "rg");
    if (!node.stroke.none) {
      colour_op(content, node.stroke, "RG");
      num(content, node.stroke_width);
      content += " w\n";
    }
  }

  // "cm" multiplies into the current matrix, so it relies on the q and Q that node() writes around
  // it.
  void transform(const SvgAffine& t) {
    // The page's transforms come from 32-bit texts.
    for (double v : {t.a, t.b, t.c, t.d, t.e, t.f}) {
      num(content, v);
      content += ' ';
    }
    content += "cm\n";
  }

  // Returns the index of the image for this glyph and pixel size, making it on first use. An empty
  // result means either nothing to draw or, when failure is set, that the conversion must stop;
  // the caller has to check which.
  std::optional<std::size_t> emoji_image(std::uint32_t glyph, std::uint32_t px) {
    if (auto it = image_index.find({glyph, px}); it != image_index.end()) return it->second;
    // px is at most 256, so px * 4 fits in 16 bits.
    const auto raster = qg::rasterize_emoji_svg(fonts.engine(), static_cast<std::uint16_t>(glyph),
                                                static_cast<std::uint16_t>(px * 4));
    if (!raster || !raster->colour || raster->width == 0 || raster->height == 0) return std::nullopt;
    const std::size_t pixels = static_cast<std::size_t>(raster->width) * raster->height;
    if (raster->colour->size() != pixels * 4) {
      failure = PdfConvertErrorKind::InvalidImage;
      return std::nullopt;
    }
    EmojiImage image;
    image.width = raster->width;
    image.height = raster->height;
    image.rgb.resize(pixels * 3);
    image.alpha.resize(pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
      const std::uint8_t* src = raster->colour->data() + p * 4;
      const unsigned a = src[3];
      image.alpha[p] = static_cast<char>(a);
      for (int k = 0; k < 3; ++k) {
        // The raster's colours are multiplied by alpha, while the PDF image needs them plain, so
        // each is divided by alpha with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap keeps a colour larger than its alpha within a byte, and fully clear pixels
        // become black without a division by zero.
        const unsigned c = a == 0 ? 0 : std::min(255u, (src[k] * 255u + a / 2) / a);
        image.rgb[p * 3 + k] = static_cast<char>(c);
      }
    }
    image.name = "Em" + std::to_string(images.size() + 1);
    images.push_back(std::move(image));
    offsets.push_back({raster->left, raster->top});
    image_index[{glyph, px}] = images.size() - 1;
    return images.size() - 1;
  }
  // Draws only text in the emoji face; a node in another or unknown family, with no text or
  // without a positive size leaves no mark.
  void text(const SvgNode& node) {
    const ExportSvgFont* font = export_svg_font_database().find(node.font_family);
    if (font == nullptr || font->face != qg::EmbeddedFace::Emoji || node.text.empty() || !(node.font_size > 0)) return;
    const float size = static_cast<float>(node.font_size);
    // Size 8.5 gives 68 pixels; size 40 would give 320 and is capped at 256.
    const std::uint32_t px = static_cast<std::uint32_t>(std::clamp(std::lround(size * 8.0f), 1L, 256L));
    // Divides by the capped pixel count, so a large emoji keeps its size on the page and only
    // loses resolution: at size 40 a pixel covers 0.15625 points.
    const double unit = node.font_size / px;  // points per pixel
    qg::TextLayoutRequest request;
    request.text = node.text;
    // With no limit on width or height the layout has no reason to wrap.
    request.max_width = std::numeric_limits<float>::infinity();
    request.max_height = std::numeric_limits<float>::infinity();
    request.font_size = size;
    request.line_height = size * 1.2f;
    const qg::TextLayout layout = qg::layout_text_buffer(fonts.engine(), request);
    const float first_baseline = layout.lines.empty() ? 0.0f : layout.lines.front().baseline;
    for (const qg::PlacedGlyph& g : layout.glyphs) {
      if (g.key.font != qg::EmbeddedFace::Emoji) continue;
      auto index = emoji_image(g.key.glyph_id, px);
      if (failure) return;
      if (!index) continue;
      const EmojiImage& image = images[*index];
      const auto [left, top] = offsets[*index];
      const double x = node.text_x + g.draw_x + left * unit;
      // The layout measures from its own top, while the SVG y is the first baseline, so that
      // baseline is taken off again.
      const double y_top = node.text_y + (g.draw_y - first_baseline) + top * unit;
      const double w = image.width * unit, h = image.height * unit;
      content += "q\n";
      // PDF draws an image into the unit square with its first row at the top, y = 1. As y grows
      // downwards here, the height is negated: the point (0,1) lands on y_top and (0,0) on y_top +
      // h.
      for (double v : {w, 0.0, 0.0, -h, x, y_top + h}) {
        content += pdf_number(v);
        content += ' ';
      }
      content += "cm\n/";
      content += image.name;
      content += " Do\nQ\n";
    }
  }

  void node(const SvgNode& n, std::size_t depth) {
    if (failure) return;
    if (depth > kMaxNesting) {
      failure = PdfConvertErrorKind::TooDeepNesting;
      return;
    }
    // q and Q keep a node's matrix, clip and colours from reaching its siblings. A group with
    // neither transform nor clip changes nothing itself and goes without them.
    const bool wrap = !n.transform.identity() || n.clip.has_value() || n.kind != SvgNode::Kind::Group;
    if (wrap) content += "q\n";
    if (!n.transform.identity()) transform(n.transform);
    switch (n.kind) {
      case SvgNode::Kind::Group:
        if (n.clip) {
          rect_path(*n.clip);
          // "W" narrows the clip to the rectangle and "n" ends the path unpainted. It is written
          // after the transform, so the clip is in the group's own coordinates.
          content += "W n\n";
        }
        for (const SvgNode& child : n.children) node(child, depth + 1);
        break;
      case SvgNode::Kind::Rect:
        if (n.rect.width > 0 && n.rect.height > 0) {
          style(n);
          rect_path(n.rect);
          paint_shape(n);
        }
        break;
      case SvgNode::Kind::Path:
        if (!n.path.empty()) {
          style(n);
          path(n);
          paint_shape(n);
        }
        break;
      case SvgNode::Kind::Text:
        text(n);
        break;
    }
    if (wrap) content += "Q\n";
  }
};

// The length counts the stream as stored, after any compression. A dictionary with a stream must
// end exactly in ">>", as the insertion point is counted from its end.
std::string with_length(const PdfGroupObject& object) {
  if (!object.has_stream) return object.dict;
  std::string dict = object.dict;
  // The dictionary ends with ">>"; the length goes just before it.
  dict.insert(dict.size() - 2, " /Length " + std::to_string(object.stream.size()));
  return dict;
}

}  // namespace

// Local numbers are 1 for the form, then the images, then their masks in the same order: two emoji
// images give images 2 and 3 with masks 4 and 5.
std::variant<PdfGroup, PdfConvertFailure> convert_svg_to_pdf_group(const SvgDocument& document, ExportFonts& fonts) {
  // The braces follow Converter's member order, so a new or moved member has to be matched here.
  Converter converter{fonts, {}, {}, {}, {}, {}, {}};
  converter.content.reserve(256 * 1024);
  // The page's units into the unit square, y turned up.
  converter.content += pdf_number(1.0 / document.width) + " 0 0 " + pdf_number(-1.0 / document.height) + " 0 1 cm\n";
  converter.node(document.root, 0);
  if (converter.failure) return PdfConvertFailure{*converter.failure};
  PdfGroup group;
  const auto count = static_cast<std::uint32_t>(converter.images.size());
  PdfGroupObject form;
  form.number = 1;
  form.dict = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources <<";
  if (count > 0) {
    form.dict += " /XObject <<";
    for (std::uint32_t i = 0; i < count; ++i)
      form.dict += " /" + converter.images[i].name + " " + std::to_string(2 + i) + " 0 R";
    form.dict += " >>";
  }
  form.dict += " >> /Filter /FlateDecode >>";
  form.stream = deflate_bytes(converter.content);
  form.has_stream = true;
  group.objects.push_back(std::move(form));
  for (std::uint32_t i = 0; i < count; ++i) {
    const EmojiImage& image = converter.images[i];
    PdfGroupObject object;
    object.number = 2 + i;
    object.dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                  std::to_string(image.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask " +
                  std::to_string(2 + count + i) + " 0 R /Filter /FlateDecode >>";
    object.stream = deflate_bytes(image.rgb);
    object.has_stream = true;
    group.objects.push_back(std::move(object));
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const EmojiImage& image = converter.images[i];
    PdfGroupObject mask;
    mask.number = 2 + count + i;
    mask.dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                std::to_string(image.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>";
    mask.stream = deflate_bytes(image.alpha);
    mask.has_stream = true;
    group.objects.push_back(std::move(mask));
  }
  return group;
}

// Works in two passes, because the form refers to objects that come after it: the first hands out
// all the numbers, the second rewrites the dictionaries. With next at 3 and one emoji image, form
// 1 becomes 3, image 2 becomes 4, mask 3 becomes 5, and next ends at 6.
PdfGroup renumber_pdf_group(const PdfGroup& group, std::uint32_t& next) {
  std::map<std::uint32_t, std::uint32_t> numbers;
  auto meet = [&](std::uint32_t local) {
    // emplace keeps a number already given, so next advances only for one not met before.
    auto [it, added] = numbers.emplace(local, next);
    if (added) ++next;
    return it->second;
  };
  // References in a dictionary: "N 0 R".
  auto references = [](const std::string& dict, auto&& each) {
    std::size_t i = 0;
    while ((i = dict.find(" 0 R", i)) != std::string::npos) {
      std::size_t start = i;
      while (start > 0 && dict[start - 1] >= '0' && dict[start - 1] <= '9') --start;
      // Counts as a reference only if digits stand before " 0 R" and a space or the start of the
      // text stands before them.
      if (start < i && (start == 0 || dict[start - 1] == ' '))
        each(start, i, static_cast<std::uint32_t>(std::stoul(dict.substr(start, i - start))));
      i += 4;
    }
  };
  for (const PdfGroupObject& object : group.objects) {
    meet(object.number);
    references(object.dict, [&](std::size_t, std::size_t, std::uint32_t local) { meet(local); });
  }
  PdfGroup out;
  for (const PdfGroupObject& object : group.objects) {
    PdfGroupObject renumbered = object;
    renumbered.number = numbers.at(object.number);
    std::string dict;
    // End of the old text already handled. Positions refer to the unchanged dictionary, so a new
    // number with more digits, such as 9 becoming 10, does not shift later ones.
    std::size_t copied = 0;
    references(object.dict, [&](std::size_t start, std::size_t end, std::uint32_t local) {
      dict.append(object.dict, copied, start - copied);
      dict += std::to_string(numbers.at(local));
      copied = end;
    });
    dict.append(object.dict, copied, std::string::npos);
    renumbered.dict = std::move(dict);
    out.objects.push_back(std::move(renumbered));
  }
  return out;
}

namespace {

struct PdfWriter {
  std::string bytes;
  std::map<std::uint32_t, std::size_t> offsets;

  void object(std::uint32_t number, std::string_view dict, const std::string* stream) {
    // Taken before anything is written, so it points at the object's number. It is a valid file
    // offset because bytes holds the file from its first byte.
    offsets[number] = bytes.size();
    bytes += std::to_string(number);
    bytes += " 0 obj\n";
    bytes += dict;
    if (stream != nullptr) {
      bytes += "\nstream\n";
      bytes += *stream;
      bytes += "\nendstream";
    }
    bytes += "\nendobj\n";
  }
};

}  // namespace

// Call once per page and after all other drawing, since nothing may follow the closing tag.
void finish_export_page(SvgPage& page, std::size_t number, std::size_t count, std::string_view footer) {
  draw_page_text(page, footer, kMutedColour, 28, page.height - 17, 8);
  draw_page_text(page, std::to_string(number) + " / " + std::to_string(count), kMutedColour, page.width - 95,
                 page.height - 17, 8);
  page.svg += "</svg>";
}

// Uses up the pages: each SVG is closed and then emptied, so the same pages cannot be assembled
// again. The first page that fails ends the export with an error and no partial document.
daxo::Result<std::string> assemble_export_pdf(std::vector<SvgPage>& pages, std::string_view footer) {
  PdfWriter w;
  w.bytes.reserve(8192);
  // The comment of four bytes above 127 marks the file as binary for programs that would otherwise
  // treat it as text.
  w.bytes += "%PDF-1.7\n%\x80\x80\x80\x80\n\n";
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>", nullptr);
  std::uint32_t next = 3;
  std::vector<std::uint32_t> kids;
  const std::size_t count = pages.size();
  for (std::size_t p = 0; p < count; ++p) {
    SvgPage& page = pages[p];
    finish_export_page(page, p + 1, count, footer);
    auto document = read_export_svg(page.svg);
    if (!document) return daxo::make_error_with_context("Could not read the page", document.error());
    auto converted = convert_svg_to_pdf_group(document.value(), *page.fonts);
    if (auto* failure = std::get_if<PdfConvertFailure>(&converted))
      return daxo::make_error_owned("Could not render PDF: " + std::string(pdf_convert_error_name(failure->kind)));
    // The page's text is not needed any more.
    std::string().swap(page.svg);
    // The group takes its numbers first, then the page and its content. A first page without emoji
    // has form 3, page 4 and content 5.
    const PdfGroup group = renumber_pdf_group(std::get<PdfGroup>(converted), next);
    const std::uint32_t page_number = next++;
    const std::uint32_t content_number = next++;
    kids.push_back(page_number);
    const std::string w_text = pdf_number(page.width), h_text = pdf_number(page.height);
    w.object(page_number,
             "<< /Type /Page /MediaBox [0 0 " + w_text + " " + h_text + "] /Parent 2 0 R /Contents " +
                 std::to_string(content_number) + " 0 R /Resources << /XObject << /Calendar " +
                 std::to_string(group.objects.front().number) + " 0 R >> >> >>",
             nullptr);
    // Undoes the form's scaling to the unit square but keeps its flip, so a point y below the
    // page's top ends up at height − y, as PDF counts upwards.
    const std::string content = w_text + " 0 0 " + h_text + " 0 0 cm\n/Calendar Do\n";
    w.object(content_number, "<< /Length " + std::to_string(content.size()) + " >>", &content);
    for (const PdfGroupObject& object : group.objects)
      w.object(object.number, with_length(object), object.has_stream ? &object.stream : nullptr);
  }
  std::string tree = "<< /Type /Pages /Kids [";
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (i > 0) tree += ' ';
    tree += std::to_string(kids[i]) + " 0 R";
  }
  tree += "] /Count " + std::to_string(kids.size()) + " >>";
  // Objects may stand in the file in any order, as readers find them through the table of offsets.
  w.object(2, tree, nullptr);
  // Must be read before the table is appended, since startxref gives the position of the word
  // "xref".
  const std::size_t xref = w.bytes.size();
  // One more than the highest number in use, as the table also counts object 0.
  const std::uint32_t size = next;
  w.bytes += "xref\n0 " + std::to_string(size) + "\n";
  // Object 0 heads the list of free entries and always has generation 65535.
  w.bytes += "0000000000 65535 f \n";
  char entry[32];
  for (std::uint32_t n = 1; n < size; ++n) {
    auto it = w.offsets.find(n);
    if (it == w.offsets.end()) {
      w.bytes += "0000000000 65535 f \n";
      continue;
    }
    // Each entry must be exactly 20 bytes, including the space before the line feed, because
    // readers work out an entry's place from its number.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", it->second);
    w.bytes += entry;
  }
  w.bytes += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
             "\n%%EOF\n";
  // bytes is a member of w, not a local variable, so without the move the whole document would be
  // copied.
  return std::move(w.bytes);
}

}  // namespace daxo_app_shared::calendar_export
