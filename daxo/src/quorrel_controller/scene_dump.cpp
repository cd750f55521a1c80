/*
 * Writes a composed scene's batches as labelled, whitespace-separated text, parses such text back
 * into batches, and separately folds a published frame's transform offsets into a copy of its
 * batches. scene_dump and scene_load walk the same sequence of labels and values, one through
 * Writer and the other through Reader, so a field added or moved on one side needs the same change
 * on the other, with a version check if older dumps are to load. Reader remembers its first error
 * and turns later value reads into no-ops, which lets scene_load read whole records and report
 * once at the end.
 */
#include "quorrel_controller/scene_dump.hpp"

#include "quorrel_controller/controller.hpp"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace daxo::quorrel_controller {

namespace {

// Version 2 adds each image's mask byte and registered-texture id, version 3
// each text item's full-path byte; older dumps (without them) still load.
constexpr std::string_view kHeader = "quorrel-scene-dump 3";

// Builds the text token by token, putting one space between tokens on a line and none at its
// start. Labels are written as they are, so text that may hold spaces or quotes has to go through
// str.
class Writer {
 public:
  void label(std::string_view s) {
    if (!line_start_) out_ += ' ';
    out_ += s;
    line_start_ = false;
  }
  void newline() {
    out_ += '\n';
    line_start_ = true;
  }
  // std::to_chars without a precision gives the shortest form that parses back to the same float,
  // independent of the locale: 0.1f is written as 0.1 and loads as exactly 0.1f.
  void f(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    label(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }
  void u(std::uint64_t v) { label(std::to_string(v)); }
  void i(std::int64_t v) { label(std::to_string(v)); }
  // Escapes spaces, control bytes, quotes, percent signs and everything from 0x7F up as %XX, so a
  // text remains a single token. The text a b% becomes "a%20b%25", and an empty text becomes a
  // pair of quotes, which is still a token the loader can see.
  void str(std::string_view s) {
    std::string e = "\"";
    // The byte has to be unsigned: a negative char would be widened to int before formatting and
    // would not fit the two hex digits that buf has room for.
    for (unsigned char ch : s) {
      if (ch <= 0x20 || ch == '"' || ch == '%' || ch >= 0x7f) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        e += buf;
      } else {
        e += static_cast<char>(ch);
      }
    }
    e += '"';
    label(e);
  }
  template <std::size_t N>
  void fs(const std::array<float, N>& a) {
    for (float v : a) f(v);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool line_start_ = true;
};

// Splits the text into tokens and converts them on demand. It holds a view, so the text must
// outlive the reader. After the first failure the value readers return zero or an empty string
// without consuming anything, so a caller's loops need to test failed() to stop early.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Returns an empty view at the end of the text; the number readers and str treat that as an
  // error. Line breaks count as plain separators, so the layout of a dump in lines is for people,
  // not for the loader.
  std::string_view token() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Keeps the first error only, since later ones tend to follow from it. The offset reported is
  // the position after the token, because token() has already moved past it.
  void fail(std::string what, std::string_view tok) {
    if (error_.empty())
      error_ = what + " at token '" + std::string(tok) + "' (offset " + std::to_string(pos_) + ")";
  }
  void expect(std::string_view label) {
    if (failed()) return;
    std::string_view t = token();
    if (t != label) fail("expected '" + std::string(label) + "'", t);
  }
  float f() {
    if (failed()) return 0;
    std::string_view t = token();
    float v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole token has to be a number: for 1.5x the parse stops at the x, r.ptr falls short of
    // the end, and the token is refused.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || t.empty()) fail("expected a number", t);
    return v;
  }
  std::uint64_t u() {
    if (failed()) return 0;
    std::string_view t = token();
    std::uint64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || t.empty())
      fail("expected an unsigned integer", t);
    return v;
  }
  std::int64_t i() {
    if (failed()) return 0;
    std::string_view t = token();
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || t.empty()) fail("expected an integer", t);
    return v;
  }
  // Counts are bounded by the text itself, so a corrupt count cannot make the
  // loader reserve unbounded memory.
  std::size_t count() {
    const std::uint64_t n = u();
    // A counted item takes up at least one byte of text, so a true count cannot exceed the text's
    // length. Returning 0 after a failure keeps the caller's loop from starting.
    if (!failed() && n > text_.size()) fail("count larger than the dump", std::to_string(n));
    return failed() ? 0 : static_cast<std::size_t>(n);
  }
  std::string str() {
    if (failed()) return {};
    std::string_view t = token();
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
      fail("expected a quoted text", t);
      return {};
    }
    std::string out;
    for (std::size_t k = 1; k + 1 < t.size(); ++k) {
      if (t[k] != '%') {
        out += t[k];
        continue;
      }
      unsigned v = 0;
      // Both hex digits must lie before the closing quote. In "%20" the token has 5 characters and
      // k is 1, so 4 > 4 is false and the escape is read; in "%2" it has 4, and 4 > 3 reports an
      // error. The pointer check also refuses an escape like %2G, where parsing stops after one
      // digit.
      if (k + 3 > t.size() - 1 ||
          std::from_chars(t.data() + k + 1, t.data() + k + 3, v, 16).ptr != t.data() + k + 3) {
        fail("bad escape in text", t);
        return {};
      }
      out += static_cast<char>(v);
      // Skips the two digits; the loop's own step then moves past the percent sign.
      k += 2;
    }
    return out;
  }
  template <std::size_t N>
  void fs(std::array<float, N>& a) {
    for (float& v : a) v = f();
  }
  // Skips trailing separators first, so the newline that ends a dump does not count as leftover
  // text.
  bool at_end() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
    return pos_ >= text_.size();
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Writes four numbers whatever the tag, with 0 for words the key does not use, so read_key can
// read a fixed count and leftover values in unused words do not reach the dump.
void write_key(Writer& w, const TransformKey& k) {
  w.u(static_cast<std::uint8_t>(k.tag));
  w.u(k.a);
  w.u(k.used_words() >= 2 ? k.b : 0);
  w.u(k.used_words() >= 3 ? k.c : 0);
}

TransformKey read_key(Reader& r) {
  TransformKey k;
  const std::uint64_t tag = r.u();
  // Checked before the cast, so a number outside the four accepted tags makes the whole load fail.
  if (tag > 3) r.fail("unknown transform key tag", std::to_string(tag));
  k.tag = static_cast<TransformTag>(tag);
  k.a = r.u();
  k.b = r.u();
  k.c = r.u();
  return k;
}

void write_clip(Writer& w, const ClipShape& c) {
  w.u(c.kind);
  w.f(c.rounded.center.x), w.f(c.rounded.center.y), w.f(c.rounded.size.x), w.f(c.rounded.size.y);
  w.fs(c.radii);
  w.f(c.bounds.center.x), w.f(c.bounds.center.y), w.f(c.bounds.size.x), w.f(c.bounds.size.y);
}

ClipShape read_clip(Reader& r) {
  ClipShape c;
  c.kind = static_cast<std::uint32_t>(r.u());
  if (c.kind > 2) r.fail("unknown clip kind", std::to_string(c.kind));
  // The comma operator runs these reads from left to right, matching write_clip. As arguments of
  // one function call they could run in any order and swap the values.
  c.rounded.center.x = r.f(), c.rounded.center.y = r.f(), c.rounded.size.x = r.f(), c.rounded.size.y = r.f();
  r.fs(c.radii);
  c.bounds.center.x = r.f(), c.bounds.center.y = r.f(), c.bounds.size.x = r.f(), c.bounds.size.y = r.f();
  return c;
}

// A flag of 1 or 0 comes first and the value follows only after a 1, which keeps a stored 0
// distinct from no value: 1 0 against just 0.
void write_opt_u32(Writer& w, const std::optional<std::uint32_t>& v) {
  if (v) {
    w.u(1), w.u(*v);
  } else {
    w.u(0);
  }
}

std::optional<std::uint32_t> read_opt_u32(Reader& r) {
  if (r.u() == 0) return std::nullopt;
  return static_cast<std::uint32_t>(r.u());
}

void write_vec2(Writer& w, Vec2 v) { w.f(v.x), w.f(v.y); }
Vec2 read_vec2(Reader& r) {
  Vec2 v;
  v.x = r.f();
  v.y = r.f();
  return v;
}

}  // namespace

// Flushes the layout and composes the scene before dumping, so pending layout work is done first.
// The file is opened in binary mode to keep newlines as written. One check after the write covers
// a failed open too, since the stream is then already in a failed state.
bool controller_write_scene_dump(Controller& c, const std::string& path) {
  controller_flush_layout(c);
  const ComposedScene& scene = controller_scene_compose(c);
  std::ofstream f(path, std::ios::binary);
  f << scene_dump(scene.batches);
  if (!f.good()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Each batch is a run of labelled sections closed by end, with a count in front of each list. The
// spaces inside labels such as " mesh" only indent the text; Reader skips them and expects the
// bare word.
std::string scene_dump(const std::vector<SceneBatch>& batches) {
  Writer w;
  w.label(kHeader);
  w.newline();
  w.label("batches"), w.u(batches.size());
  w.newline();
  for (const SceneBatch& b : batches) {
    w.label("batch"), w.u(b.id), w.u(b.content_signature), w.u(b.draw_order), w.u(b.group_key),
        w.u(b.layer_index);
    w.i(b.layer), w.f(b.opacity), w.u(b.clip_mode), w.u(b.has_shadow);
    w.newline();
    w.label(" translations");
    write_vec2(w, b.base_translation), write_vec2(w, b.geometry_offset),
        write_vec2(w, b.total_translation_ndc);
    write_vec2(w, b.total_translation_pixels);
    w.newline();
    w.label(" transform_chain");
    // A missing chain is written as none and an empty one as 0, so the two stay distinct after
    // loading.
    if (!b.transform_chain) {
      w.label("none");
    } else {
      w.u(b.transform_chain->size());
      for (const TransformKey& k : *b.transform_chain) write_key(w, k);
    }
    w.newline();
    w.label(" transform_clip"), write_clip(w, b.transform_clip);
    w.newline();
    w.label(" content_clip"), write_clip(w, b.content_clip);
    w.newline();
    w.label(" fallback_clip"), write_clip(w, b.fallback_clip);
    w.newline();
    // Here a missing chain is written as 0, just like an empty one, and loads as an empty chain.
    // Missing entry keys, mesh, rects, images and texts go the same way.
    const std::size_t entries = b.clip_chain ? b.clip_chain->size() : 0;
    w.label(" clip_chain"), w.u(entries);
    w.newline();
    for (std::size_t e = 0; e < entries; ++e) {
      const ClipEntry& ce = (*b.clip_chain)[e];
      w.label("  entry");
      const std::size_t nk = ce.keys ? ce.keys->size() : 0;
      w.u(nk);
      for (std::size_t k = 0; k < nk; ++k) write_key(w, (*ce.keys)[k]);
      write_vec2(w, ce.translation);
      write_clip(w, ce.clip);
      w.newline();
    }
    w.label(" mesh"), w.u(b.vertex_count()), w.u(b.index_count());
    w.newline();
    if (b.mesh) {
      for (const MeshVertex& v : b.mesh->vertices) {
        w.label("  v"), w.fs(v.position), w.fs(v.color), w.fs(v.clip_rect), w.fs(v.clip_radius);
        w.newline();
      }
      // The i label appears only when there are indices; scene_load mirrors this by expecting it
      // only for a count above 0.
      if (!b.mesh->indices.empty()) {
        w.label("  i");
        for (std::uint16_t ix : b.mesh->indices) w.u(ix);
        w.newline();
      }
    }
    w.label(" rects"), w.u(b.rect_count());
    w.newline();
    if (b.rect_prims) {
      for (const PaintRect& r : *b.rect_prims) {
        w.label("  r"), w.fs(r.rect), w.fs(r.shape), w.fs(r.radii), w.fs(r.fill), w.fs(r.border_colour);
        w.fs(r.border_sides), w.fs(r.shadow_colour), w.fs(r.shadow_sides);
        w.f(r.border_width), w.f(r.shadow_sigma), w.f(r.shadow_spread), w.u(r.layer), w.u(r.route);
        w.newline();
      }
    }
    w.label(" images"), w.u(b.image_count());
    w.newline();
    if (b.image_items) {
      for (const PaintImage& im : *b.image_items) {
        w.label("  img"), w.fs(im.center), w.fs(im.size), w.fs(im.tint), w.fs(im.radii),
            w.fs(im.colour_matrix);
        w.fs(im.colour_offset), w.fs(im.uv_min), w.fs(im.uv_max);
        // Only the image's id, size, mask and texture id are written, not its pixels, so a loaded
        // image describes the picture without holding it.
        if (im.image) {
          w.u(1), w.u(im.image->id), w.u(im.image->width), w.u(im.image->height), w.u(im.image->mask),
              w.u(im.image->texture_id);
        } else {
          w.u(0);
        }
        w.u(im.mode);
        for (const auto& c : im.corners) w.fs(c);
        if (im.own_clip) {
          w.u(1), w.fs(*im.own_clip);
        } else {
          w.u(0);
        }
        w.u(im.hidden);
        w.newline();
      }
    }
    w.label(" texts"), w.u(b.text_count());
    w.newline();
    if (b.text_items) {
      for (const PaintText& t : *b.text_items) {
        w.label("  t"), w.str(t.text.str()), w.u(t.style_runs.size());
        for (const StyleRun& s : t.style_runs) {
          w.label("run"), w.u(s.start), w.u(s.end);
          if (s.face) {
            w.u(1), w.u((*s.face)[0]), w.u((*s.face)[1]);
          } else {
            w.u(0);
          }
          w.u(s.weight);
          write_opt_u32(w, s.foreground);
          w.u(s.underline);
          write_opt_u32(w, s.underline_colour);
          write_opt_u32(w, s.background);
          w.u(s.extra[0]), w.u(s.extra[1]);
        }
        if (t.vertical_clip) {
          w.u(1), w.fs(*t.vertical_clip);
        } else {
          w.u(0);
        }
        w.fs(t.box), w.f(t.font_size), w.f(t.line_height), w.u(t.colour);
        for (std::uint8_t fl : t.flags) w.u(fl);
        w.u(t.full_path);
        w.newline();
      }
    }
    w.label("end");
    w.newline();
  }
  return w.take();
}

// Parses a dump of version 1 to 3, or returns an error that names the first bad token. The loops
// test failed() on each pass, so they end soon after an error, and the batches read up to then are
// discarded.
daxo::Result<std::vector<SceneBatch>> scene_load(std::string_view text) {
  Reader r(text);
  r.expect("quorrel-scene-dump");
  const std::uint64_t version = r.u();
  if (!r.failed() && (version < 1 || version > 3)) r.fail("unsupported dump version", std::to_string(version));
  r.expect("batches");
  const std::size_t n = r.count();
  std::vector<SceneBatch> out;
  for (std::size_t bi = 0; bi < n && !r.failed(); ++bi) {
    SceneBatch b;
    r.expect("batch");
    b.id = r.u(), b.content_signature = r.u(), b.draw_order = r.u(), b.group_key = r.u(),
    b.layer_index = r.u();
    b.layer = static_cast<std::int32_t>(r.i()), b.opacity = r.f();
    b.clip_mode = static_cast<std::uint8_t>(r.u()), b.has_shadow = static_cast<std::uint8_t>(r.u());
    r.expect("translations");
    b.base_translation = read_vec2(r), b.geometry_offset = read_vec2(r),
    b.total_translation_ndc = read_vec2(r);
    b.total_translation_pixels = read_vec2(r);
    r.expect("transform_chain");
    {
      // Read as a raw token because it may be either the word none or a count; count() would
      // report the word as an error.
      std::string_view t = r.token();
      if (t != "none") {
        std::uint64_t nk = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), nk);
        if (res.ec != std::errc() || nk > text.size()) {
          r.fail("expected a key count or 'none'", t);
        } else {
          auto keys = std::make_shared<std::vector<TransformKey>>();
          for (std::uint64_t k = 0; k < nk && !r.failed(); ++k) keys->push_back(read_key(r));
          b.transform_chain = std::move(keys);
        }
      }
    }
    r.expect("transform_clip"), b.transform_clip = read_clip(r);
    r.expect("content_clip"), b.content_clip = read_clip(r);
    r.expect("fallback_clip"), b.fallback_clip = read_clip(r);
    r.expect("clip_chain");
    auto chain = std::make_shared<std::vector<ClipEntry>>();
    const std::size_t entries = r.count();
    for (std::size_t e = 0; e < entries && !r.failed(); ++e) {
      r.expect("entry");
      ClipEntry ce;
      const std::size_t nk = r.count();
      auto keys = std::make_shared<std::vector<TransformKey>>();
      for (std::size_t k = 0; k < nk && !r.failed(); ++k) keys->push_back(read_key(r));
      ce.keys = std::move(keys);
      ce.translation = read_vec2(r);
      ce.clip = read_clip(r);
      chain->push_back(std::move(ce));
    }
    b.clip_chain = std::move(chain);
    r.expect("mesh");
    auto mesh = std::make_shared<SceneMesh>();
    const std::size_t nv = r.count(), ni = r.count();
    for (std::size_t v = 0; v < nv && !r.failed(); ++v) {
      r.expect("v");
      MeshVertex mv;
      r.fs(mv.position), r.fs(mv.color), r.fs(mv.clip_rect), r.fs(mv.clip_radius);
      mesh->vertices.push_back(mv);
    }
    if (ni > 0) {
      r.expect("i");
      for (std::size_t k = 0; k < ni && !r.failed(); ++k) {
        const std::uint64_t ix = r.u();
        // Tested before the cast, which would otherwise wrap: 65536 would become index 0 and point
        // at the wrong vertex.
        if (ix > 0xFFFF) r.fail("mesh index beyond 16 bits", std::to_string(ix));
        mesh->indices.push_back(static_cast<std::uint16_t>(ix));
      }
    }
    b.mesh = std::move(mesh);
    r.expect("rects");
    auto rects = std::make_shared<std::vector<PaintRect>>();
    const std::size_t nr = r.count();
    for (std::size_t k = 0; k < nr && !r.failed(); ++k) {
      r.expect("r");
      PaintRect p;
      r.fs(p.rect), r.fs(p.shape), r.fs(p.radii), r.fs(p.fill), r.fs(p.border_colour), r.fs(p.border_sides);
      r.fs(p.shadow_colour), r.fs(p.shadow_sides);
      p.border_width = r.f(), p.shadow_sigma = r.f(), p.shadow_spread = r.f();
      p.layer = static_cast<std::uint8_t>(r.u()), p.route = static_cast<std::uint8_t>(r.u());
      rects->push_back(p);
    }
    b.rect_prims = std::move(rects);
    r.expect("images");
    auto images = std::make_shared<std::vector<PaintImage>>();
    const std::size_t nim = r.count();
    for (std::size_t k = 0; k < nim && !r.failed(); ++k) {
      r.expect("img");
      PaintImage im;
      r.fs(im.center), r.fs(im.size), r.fs(im.tint), r.fs(im.radii), r.fs(im.colour_matrix),
          r.fs(im.colour_offset);
      r.fs(im.uv_min), r.fs(im.uv_max);
      if (r.u() != 0) {
        auto img = std::make_shared<DecodedImage>();
        img->id = r.u();
        img->width = static_cast<std::uint32_t>(r.u());
        img->height = static_cast<std::uint32_t>(r.u());
        // Version 1 has no such tokens, and reading them anyway would take the image mode for the
        // mask and shift everything after it. The fields keep their defaults instead.
        if (version >= 2) {
          img->mask = static_cast<std::uint8_t>(r.u());
          img->texture_id = r.u();
        }
        im.image = std::move(img);
      }
      im.mode = static_cast<std::uint32_t>(r.u());
      for (auto& c : im.corners) r.fs(c);
      if (r.u() != 0) {
        std::array<float, 4> oc{};
        r.fs(oc);
        im.own_clip = oc;
      }
      im.hidden = static_cast<std::uint8_t>(r.u());
      images->push_back(std::move(im));
    }
    b.image_items = std::move(images);
    r.expect("texts");
    auto texts = std::make_shared<std::vector<PaintText>>();
    const std::size_t nt = r.count();
    for (std::size_t k = 0; k < nt && !r.failed(); ++k) {
      r.expect("t");
      PaintText t;
      t.text = r.str();
      const std::size_t runs = r.count();
      for (std::size_t s = 0; s < runs && !r.failed(); ++s) {
        r.expect("run");
        StyleRun sr;
        sr.start = r.u(), sr.end = r.u();
        if (r.u() != 0) {
          std::array<std::uint32_t, 2> face{};
          face[0] = static_cast<std::uint32_t>(r.u());
          face[1] = static_cast<std::uint32_t>(r.u());
          sr.face = face;
        }
        sr.weight = static_cast<std::uint8_t>(r.u());
        sr.foreground = read_opt_u32(r);
        sr.underline = static_cast<std::uint8_t>(r.u());
        sr.underline_colour = read_opt_u32(r);
        sr.background = read_opt_u32(r);
        sr.extra[0] = static_cast<std::uint8_t>(r.u());
        sr.extra[1] = static_cast<std::uint8_t>(r.u());
        t.style_runs.push_back(sr);
      }
      if (r.u() != 0) {
        std::array<float, 2> vc{};
        r.fs(vc);
        t.vertical_clip = vc;
      }
      r.fs(t.box);
      t.font_size = r.f(), t.line_height = r.f();
      t.colour = static_cast<std::uint32_t>(r.u());
      for (std::uint8_t& fl : t.flags) fl = static_cast<std::uint8_t>(r.u());
      // Older dumps go straight on to the next text or to end here, so the field keeps its
      // default.
      if (version >= 3) t.full_path = static_cast<std::uint8_t>(r.u());
      texts->push_back(std::move(t));
    }
    b.text_items = std::move(texts);
    r.expect("end");
    out.push_back(std::move(b));
  }
  // Text left over after the announced number of batches is an error too, which catches a batch
  // count that is too low.
  if (!r.failed() && !r.at_end()) r.fail("trailing text after the last batch", r.token());
  if (r.failed()) return daxo::make_error_owned("scene dump is malformed: " + r.error());
  return out;
}

// Returns the frame's batches with its transform offsets added in, leaving the frame itself
// unchanged. Without batches the result is empty, and without offsets it is a plain copy. The
// offsets are part of the result, so adding them to it again would count them twice.
std::vector<SceneBatch> resolve_published_batches(const PublishedFrame& frame) {
  std::vector<SceneBatch> out;
  if (!frame.batches) return out;
  out = *frame.batches;
  if (frame.transform_offsets.empty()) return out;
  // Adds up the offsets of the keys in a chain. A key without an entry in the table adds nothing,
  // and neither does a missing chain.
  auto sum = [&](const std::vector<TransformKey>* keys) {
    SceneTranslation t;
    if (!keys) return t;
    for (const TransformKey& k : *keys) {
      auto it = frame.transform_offsets.find(k);
      if (it != frame.transform_offsets.end()) t += it->second;
    }
    return t;
  };
  for (SceneBatch& b : out) {
    const SceneTranslation t = sum(b.transform_chain.get());
    b.base_translation.x += t.ndc.x;
    b.base_translation.y += t.ndc.y;
    // Recomputed from the moved base rather than increased: base x 0.25 with offset 0.5 becomes
    // 0.75, and geometry offset 0.125 makes the total 0.875. The pixel total has no such parts
    // here, so it takes the pixel offset directly.
    b.total_translation_ndc = {b.base_translation.x + b.geometry_offset.x,
                               b.base_translation.y + b.geometry_offset.y};
    b.total_translation_pixels.x += t.px.x;
    b.total_translation_pixels.y += t.px.y;
    if (b.clip_chain && !b.clip_chain->empty()) {
      // Copying a batch copies only the pointer to its clip chain, so the entries are cloned
      // before they are changed; writing through the old pointer would alter the published frame
      // as well.
      auto chain = std::make_shared<std::vector<ClipEntry>>(*b.clip_chain);
      for (ClipEntry& e : *chain) {
        // Each entry is moved by its own keys, not by the batch's chain, so a clip stays put when
        // only the content inside it moves.
        const SceneTranslation et = sum(e.keys.get());
        e.translation.x += et.ndc.x;
        e.translation.y += et.ndc.y;
      }
      b.clip_chain = std::move(chain);
    }
  }
  return out;
}

}  // namespace daxo::quorrel_controller
