/*
 * Writes SVG text for export pages: numbers, boxes, escaped strings and, above all, lines of text
 * turned into glyph outlines. draw_page_text lays out a line with the glyph engine, gets each
 * glyph's outline from ExportFonts through FreeType, and places it as a path. Emoji stay text
 * elements naming a font family, and the font database at the end maps such names to embedded
 * fonts. ExportFonts caches its parsed faces, so its outlines are fetched under a lock. Width
 * measuring and line wrapping use the same layout as drawing.
 */
#include "calendar_export/page_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/services.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo_app_shared::calendar_export {

namespace qg = daxo::quorrel_glyph;

// Writes the shortest plain decimal that reads back as the same float, without an exponent and
// with a point in every locale. NaN and infinity have no SVG form and become 0, and so does
// negative zero.
void append_svg_number(std::string& out, float value) {
  if (!std::isfinite(value) || value == 0.0f) {
    out += '0';
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) {
    out += '0';
    return;
  }
  out.append(buffer, end);
}

std::string svg_number(float value) {
  std::string out;
  append_svg_number(out, value);
  return out;
}

// Makes text fit for element content and for quoted attributes, hence the escaped quotes: R&D <1>
// becomes R&amp;D &lt;1&gt;. Control characters are dropped, except tab and line feed; a carriage
// return goes too.
std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t c = qg::decode_utf8_at(text, i, len);
    // A length of zero would keep the loop at the same byte for ever.
    if (len == 0) len = 1;
    const bool control = (c < 0x20 && c != 0x09 && c != 0x0A) || (c >= 0x7F && c <= 0x9F);
    const bool non_character = c == 0xFFFE || c == 0xFFFF;
    if (!control && !non_character) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(text.substr(i, len));
      }
    }
    i += len;
  }
  return out;
}

// The letter stands directly before its numbers, so line_to(10, -2.5) adds "L10 -2.5". The next
// command's letter ends the last number, so no separator is needed between commands.
void PathDataBuilder::command(char letter, std::initializer_list<float> numbers) {
  data_ += letter;
  bool first = true;
  for (float n : numbers) {
    if (!first) data_ += ' ';
    first = false;
    append_svg_number(data_, n);
  }
}
void PathDataBuilder::move_to(float x, float y) { command('M', {x, y}); }
void PathDataBuilder::line_to(float x, float y) { command('L', {x, y}); }
void PathDataBuilder::quad_to(float x1, float y1, float x, float y) { command('Q', {x1, y1, x, y}); }
void PathDataBuilder::curve_to(float x1, float y1, float x2, float y2, float x, float y) {
  command('C', {x1, y1, x2, y2, x, y});
}
void PathDataBuilder::close() { data_ += 'Z'; }

ExportFonts::ExportFonts() : engine_(qg::load_embedded_font_faces()) {
  // Without FreeType no text can be drawn, so the process ends here instead of reporting an error.
  if (FT_Init_FreeType(&library_) != 0) {
    std::fputs("bundled DAXO font must parse\n", stderr);
    std::abort();
  }
}

ExportFonts::~ExportFonts() {
  // Faces go before the library that owns them, as FT_Done_FreeType would free them itself. The
  // engine whose font bytes they read is a member, so it is still alive while this body runs.
  for (auto& [index, face] : outline_faces_) FT_Done_Face(face);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

std::size_t ExportFonts::outline_face_count() const {
  std::lock_guard lock(outline_mutex_);
  return outline_faces_.size();
}

// Returns the parsed face, creating it on first use and keeping it until the destructor. It does
// not lock, so the caller must hold the outline lock, as draw_page_text does.
FT_FaceRec_* ExportFonts::outline_face(qg::EmbeddedFace face) {
  const auto index = static_cast<std::uint8_t>(face);
  if (auto it = outline_faces_.find(index); it != outline_faces_.end()) return it->second;
  // The file the layout used at weight 400, parsed in place.
  const qg::FaceSlot& slot = engine_->slot(face);
  FT_Face parsed = nullptr;
  // FreeType does not copy the bytes, so the slot's data must stay in place as long as the face
  // exists. An empty or unreadable font ends the process.
  if (slot.data.empty() ||
      FT_New_Memory_Face(library_, slot.data.data(), static_cast<FT_Long>(slot.data.size()), 0, &parsed) != 0) {
    std::fputs("bundled DAXO font must parse\n", stderr);
    std::abort();
  }
  FT_MM_Var* axes = nullptr;
  if (FT_HAS_MULTIPLE_MASTERS(parsed) && FT_Get_MM_Var(parsed, &axes) == 0) {
    // The call below takes a value for each axis, so the others get their defaults. Axis values
    // are 16.16 fixed point: weight 400 is 26,214,400. It must match the normal weight used for
    // layout, or outlines and advances would disagree.
    std::vector<FT_Fixed> coords(axes->num_axis);
    bool has_weight = false;
    for (FT_UInt a = 0; a < axes->num_axis; ++a) {
      coords[a] = axes->axis[a].def;
      if (axes->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
        coords[a] = 400 * 65536;
        has_weight = true;
      }
    }
    if (has_weight) FT_Set_Var_Design_Coordinates(parsed, axes->num_axis, coords.data());
    FT_Done_MM_Var(library_, axes);
  }
  outline_faces_.emplace(index, parsed);
  return parsed;
}

namespace {

// FreeType reports no end of a contour. open remembers that one was begun, so that the next move,
// or glyph_outline after the last, can close it.
struct DecomposeSink {
  PathDataBuilder* out;
  bool open = false;
};

// Zero tells FreeType to go on; any other value from these callbacks would stop the decomposition.
int sink_move(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeSink*>(user);
  if (s->open) s->out->close();
  s->out->move_to(static_cast<float>(to->x), static_cast<float>(to->y));
  s->open = true;
  return 0;
}
int sink_line(const FT_Vector* to, void* user) {
  static_cast<DecomposeSink*>(user)->out->line_to(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
int sink_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<DecomposeSink*>(user)->out->quad_to(static_cast<float>(c->x), static_cast<float>(c->y),
                                                  static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
int sink_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<DecomposeSink*>(user)->out->curve_to(static_cast<float>(c1->x), static_cast<float>(c1->y),
                                                   static_cast<float>(c2->x), static_cast<float>(c2->y),
                                                   static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}

}  // namespace

// Appends a glyph's outline in font units, with y pointing up, and sets units_per_em so that the
// caller can scale it. False means nothing to draw, as for a space, or a glyph that failed to
// load.
bool ExportFonts::glyph_outline(qg::EmbeddedFace face, std::uint32_t glyph, PathDataBuilder& out,
                                unsigned& units_per_em) {
  FT_Face parsed = outline_face(face);
  units_per_em = parsed->units_per_EM;
  // Unscaled and unhinted, so the shape does not depend on a pixel size. Each load overwrites the
  // face's one glyph slot, another reason to hold the lock until the outline is copied.
  if (FT_Load_Glyph(parsed, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  if (parsed->glyph->format != FT_GLYPH_FORMAT_OUTLINE || parsed->glyph->outline.n_points == 0) return false;
  FT_Outline_Funcs funcs{};
  funcs.move_to = sink_move;
  funcs.line_to = sink_line;
  funcs.conic_to = sink_conic;
  funcs.cubic_to = sink_cubic;
  DecomposeSink sink{&out};
  if (FT_Outline_Decompose(&parsed->glyph->outline, &funcs, &sink) != 0) return false;
  if (sink.open) out.close();
  return !out.empty();
}

// Leaves the svg element open for the content. The white rectangle comes first so that everything
// else is painted over it.
void begin_svg_page(SvgPage& page) {
  page.svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  append_svg_number(page.svg, page.width);
  page.svg += "\" height=\"";
  append_svg_number(page.svg, page.height);
  page.svg += "\" viewBox=\"0 0 ";
  append_svg_number(page.svg, page.width);
  page.svg += ' ';
  append_svg_number(page.svg, page.height);
  page.svg += "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/>";
}

// Colours are written as given, so they must be plain colour values such as #ffffff.
void append_svg_box(std::string& s, float x, float y, float width, float height, std::string_view fill,
                    std::string_view stroke, float stroke_width) {
  s += "<rect x=\"";
  append_svg_number(s, x);
  s += "\" y=\"";
  append_svg_number(s, y);
  s += "\" width=\"";
  append_svg_number(s, width);
  s += "\" height=\"";
  append_svg_number(s, height);
  s += "\" rx=\"2\" fill=\"";
  s += fill;
  s += "\" stroke=\"";
  s += stroke;
  s += "\" stroke-width=\"";
  append_svg_number(s, stroke_width);
  s += "\"/>";
}

namespace {

qg::TextLayout layout_line(const qg::QuorrelGlyphEngine& engine, std::string_view text, float size,
                           float line_height) {
  qg::TextLayoutRequest request;
  request.text = text;
  // Without a width limit and without wrapping, long text stays on its line; callers wrap or clip
  // it themselves.
  request.max_width = std::numeric_limits<float>::infinity();
  request.max_height = std::numeric_limits<float>::infinity();
  request.font_size = size;
  request.line_height = line_height;
  request.wrap = qg::TextWrap::None;
  request.align = qg::TextAlign::Left;
  request.weight = qg::TextWeight::Normal;
  return qg::layout_text_buffer(engine, request);
}

}  // namespace

float export_text_width(const qg::QuorrelGlyphEngine& engine, std::string_view text, float size) {
  return layout_line(engine, text, size, size * 1.2f).width;
}

// Draws one line with its left end at x and its baseline, not its top, at y. Paths carry no
// readable text, so the group's label holds the string.
void draw_page_text(SvgPage& page, std::string_view text, std::string_view colour, float x, float y, float size) {
  page.svg += "<g aria-label=\"";
  page.svg += escape_xml_text(text);
  page.svg += "\">";
  ExportFonts& fonts = *page.fonts;
  const qg::TextLayout layout = layout_line(fonts.engine(), text, size, size * 1.2f);
  // The layout measures from its own top. Taking off the first baseline puts that baseline on y:
  // with a baseline of 9, a glyph at 9 and y 35, the glyph lands at 35.
  const float first_baseline = layout.lines.empty() ? 0.0f : layout.lines.front().baseline;
  // Taken after the layout and held while outlines are read, because the cached faces are shared
  // by all pages with these fonts.
  auto outlines = fonts.take_outline_faces();
  std::string elements;
  std::set<std::pair<std::uint64_t, std::uint64_t>> emoji_clusters;
  for (const qg::PlacedGlyph& glyph : layout.glyphs) {
    const float gx = glyph.draw_x + x;
    const float gy = (glyph.draw_y + y) - first_baseline;
    if (glyph.key.font == qg::EmbeddedFace::Emoji) {
      // An emoji cluster can consist of several glyphs, but the text element below holds the whole
      // cluster, so only its first glyph writes one.
      if (!emoji_clusters.emplace(glyph.start, glyph.end).second) continue;
      // The range is cut out of the text below, so it must lie inside it and must not split a
      // character.
      if (glyph.end < glyph.start || glyph.end > text.size() || !qg::is_utf8_boundary(text, glyph.start) ||
          !qg::is_utf8_boundary(text, glyph.end))
        continue;
      elements += "<text x=\"";
      append_svg_number(elements, gx);
      elements += "\" y=\"";
      append_svg_number(elements, gy);
      elements += "\" font-family=\"Noto Color Emoji\" font-size=\"";
      append_svg_number(elements, size);
      elements += "\">";
      elements += escape_xml_text(text.substr(glyph.start, glyph.end - glyph.start));
      elements += "</text>";
      continue;
    }
    PathDataBuilder path;
    unsigned units_per_em = 0;
    // Skipping a glyph does not shift the ones after it, because each has its own position from
    // the layout.
    if (!fonts.glyph_outline(glyph.key.font, glyph.key.glyph_id, path, units_per_em) || units_per_em == 0) continue;
    // At size 9 with 1000 units per em the scale is 0.009. The y scale is negative because font
    // outlines point up and SVG points down. The translation stands first, so it is not scaled.
    const float s = size / static_cast<float>(units_per_em);
    elements += "<path fill=\"";
    elements += colour;
    elements += "\" transform=\"translate(";
    append_svg_number(elements, gx);
    elements += ' ';
    append_svg_number(elements, gy);
    elements += ") scale(";
    append_svg_number(elements, s);
    elements += " -";
    append_svg_number(elements, s);
    elements += ")\" d=\"";
    elements += path.data();
    elements += "\"/>";
  }
  outlines.unlock();
  page.svg += elements;
  page.svg += "</g>";
}

namespace {

constexpr float kWrapWidth = 515.0f;

// The wrap width of 515 holds for text at size 10; lines drawn larger than that could run past it.
float wrap_width_of(const qg::QuorrelGlyphEngine& engine, std::string_view text) {
  return export_text_width(engine, text, 10.0f);
}

// Fills lines greedily, word by word. Runs of white space become one space, and a line of nothing
// but white space adds no output line.
void wrap_input_line(const qg::QuorrelGlyphEngine& engine, std::string_view line, std::vector<std::string>& out) {
  std::string current;
  std::size_t i = 0;
  while (i < line.size()) {
    // The next word: a maximal run of characters without White_Space.
    std::size_t len = 1;
    while (i < line.size()) {
      const char32_t c = qg::decode_utf8_at(line, i, len);
      if (!qg::is_white_space(c)) break;
      i += len == 0 ? 1 : len;
    }
    if (i >= line.size()) break;
    std::size_t end = i;
    while (end < line.size()) {
      const char32_t c = qg::decode_utf8_at(line, end, len);
      if (qg::is_white_space(c)) break;
      end += len == 0 ? 1 : len;
    }
    const std::string_view word = line.substr(i, end - i);
    i = end;
    std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
    // The whole candidate is measured again, since shaping and kerning can make it differ from the
    // sum of its words.
    if (wrap_width_of(engine, candidate) <= kWrapWidth) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
    // The word did not fit, so it starts a new line and is added cluster by cluster. A word that
    // fits alone stays whole; a wider one is cut between clusters, never inside one. The last
    // piece stays in current, so the next word can follow it.
    qg::GraphemeCursor cursor;
    std::size_t start = 0;
    while (auto next = qg::grapheme_cursor_step(word, cursor)) {
      const std::string_view cluster = word.substr(start, *next - start);
      start = *next;
      // The check for an empty line lets a single cluster wider than the limit stand alone instead
      // of producing empty lines.
      if (!current.empty() && wrap_width_of(engine, current + std::string(cluster)) > kWrapWidth) {
        out.push_back(std::move(current));
        current.clear();
      }
      current += cluster;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
}

}  // namespace

// Wraps each input line separately, so line feeds are kept as breaks, but blank lines vanish: "a",
// an empty line and "b" give two lines. The result has at least one entry, an empty one if there
// is no text.
std::vector<std::string> wrap_text_lines(const qg::QuorrelGlyphEngine& engine, std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    wrap_input_line(engine, line, out);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  if (out.empty()) out.emplace_back();
  return out;
}

// Matches the exact family name after replacing the generic sans-serif. The first entry wins, so
// Roboto gives the regular style although two more follow. Null means the family is unknown.
const ExportSvgFont* ExportSvgFontDatabase::find(std::string_view family) const {
  if (family == "sans-serif") family = sans_serif_family;
  for (const ExportSvgFont& font : fonts)
    if (font.family == family) return &font;
  return nullptr;
}

// Built on the first call and shared from then on; the language makes that first call thread-safe.
const ExportSvgFontDatabase& export_svg_font_database() {
  static const ExportSvgFontDatabase database = [] {
    ExportSvgFontDatabase db;
    db.sans_serif_family = "Roboto";
    using F = qg::EmbeddedFace;
    struct Entry {
      std::string_view family;
      std::string_view style;
      F face;
    };
    static constexpr Entry entries[] = {
        {"Roboto", "regular", F::SansRegular},
        {"Roboto", "variable", F::SansVariable},
        {"Roboto", "italic variable", F::SansItalic},
        {"Noto Color Emoji", "regular", F::Emoji},
        {"Noto Sans Arabic", "regular", F::Arabic},
        {"Noto Sans Devanagari", "regular", F::Devanagari},
        {"Noto Sans Bengali", "regular", F::Bengali},
        {"Noto Sans Gurmukhi", "regular", F::Gurmukhi},
        {"Noto Sans Gujarati", "regular", F::Gujarati},
        {"Noto Sans Hebrew", "regular", F::Hebrew},
        {"Noto Sans JP", "regular", F::Japanese},
        {"Noto Sans KR", "regular", F::Korean},
        {"Noto Sans SC", "regular", F::SimplifiedChinese},
        {"Noto Sans TC", "regular", F::TraditionalChinese},
    };
    const auto& table = qg::embedded_face_table();
    for (const Entry& e : entries) {
      // The face's enum value is the index into the table, so the two must keep the same order.
      const auto& info = table[static_cast<std::size_t>(e.face)];
      db.fonts.push_back({e.family, e.style, e.face, qg::embedded_blob(info.blobs[0])});
    }
    return db;
  }();
  return database;
}

}  // namespace daxo_app_shared::calendar_export
