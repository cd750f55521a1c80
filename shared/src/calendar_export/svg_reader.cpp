/*
 * Turns SVG text into a tree of SvgNode values through expat callbacks and refuses what it does
 * not know. read_export_svg owns the parser and a Reader, which on_start, on_end and on_text share
 * through expat's user pointer. Drawing elements are appended to the innermost open group, clip
 * rectangles go into a map by id, and transforms and path data pass through the two public
 * parsers. The first failure is kept in the Reader and stops expat. A clip path must come before
 * the group that uses it, because the lookup happens while the group's start tag is read.
 */
#include "calendar_export/svg_reader.hpp"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace daxo_app_shared::calendar_export {

namespace {

// Counts open elements with the root included, so a 65th level is refused.
constexpr std::size_t kMaxDepth = 64;

// A comma counts as space, so "10,20", "10 20" and "10 , 20" all read as the same two numbers.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
}

// Reads one number and leaves i just behind it. from_chars stops at the first character that
// cannot continue the number, so "10-5" gives 10 and, on the next call, -5 without any separator
// between them.
std::optional<double> read_number(std::string_view s, std::size_t& i) {
  skip_space(s, i);
  if (i >= s.size()) return std::nullopt;
  std::size_t start = i;
  // from_chars takes a minus sign but not a plus sign, so a plus is stepped over here.
  if (s[i] == '+') ++start, ++i;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value);
  // from_chars also accepts "inf" and "nan", which must not get into coordinates or matrices.
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  (void)start;
  i = static_cast<std::size_t>(end - s.data());
  return value;
}

// The text has to be one number and nothing else, separators around it aside: "12" passes, "12px"
// and an empty text do not.
std::optional<double> number_text(std::string_view s) {
  std::size_t i = 0;
  auto v = read_number(s, i);
  skip_space(s, i);
  if (!v || i != s.size()) return std::nullopt;
  return v;
}

std::optional<SvgPaint> parse_paint(std::string_view text) {
  SvgPaint paint;
  if (text == "none") return paint;
  // From here on the result is a colour. rgb starts as zeros, which is why "black" below can
  // return the paint as it stands.
  paint.none = false;
  if (text == "white") {
    paint.rgb = {255, 255, 255};
    return paint;
  }
  if (text == "black") return paint;
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (int k = 0; k < 3; ++k) {
    unsigned value = 0;
    // Two hex digits per channel: "#1a2b3c" reads "1a", "2b" and "3c" as 26, 43 and 60. Checking
    // end as well as ec refuses a pair such as "1g", where from_chars succeeds after one digit.
    auto [end, ec] = std::from_chars(text.data() + 1 + 2 * k, text.data() + 3 + 2 * k, value, 16);
    if (ec != std::errc{} || end != text.data() + 3 + 2 * k) return std::nullopt;
    paint.rgb[k] = static_cast<std::uint8_t>(value);
  }
  return paint;
}

// For translate(10,20) as m and scale(2) as n this gives {2, 0, 0, 2, 10, 20}, so the point (3,4)
// lands on (16,28). With the two swapped the offset itself is scaled, to (20,40).
SvgAffine multiply(const SvgAffine& m, const SvgAffine& n) {
  // m then n applied to a point as m(n(p)).
  return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b, m.a * n.c + m.c * n.d,
          m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

struct Reader {
  XML_Parser parser = nullptr;
  SvgDocument document;
  // The pointers lead into the children vectors of their parents. They stay valid because new
  // nodes go into the innermost open group, so no vector that holds an open group grows while that
  // group is open.
  std::vector<SvgNode*> open;  // groups being read
  // Names of the elements now open; its size is the nesting depth.
  std::vector<std::string> names;
  std::map<std::string, SvgRectShape> clips;
  // Path data read so far, by its text.
  std::unordered_map<std::string, std::vector<SvgPathSegment>> paths;
  std::optional<std::string> clip_being_read;
  // Set between <text> and </text>. Child elements are refused in that span, so nothing can move
  // the node it points at.
  SvgNode* text_node = nullptr;
  bool in_defs = false;
  bool seen_root = false;
  std::optional<daxo::Error> error;

  // Keeps the first error, as later ones may just follow from it. expat can still deliver some
  // callbacks after a stop, so the handlers begin by checking error.
  void fail(std::string message) {
    if (!error) error = daxo::make_error_owned(std::move(message));
    XML_StopParser(parser, XML_FALSE);
  }
};

// An element's attributes as expat hands them (name, value, …), looked up
// in place: elements carry a handful.
struct Attributes {
  const XML_Char** atts;
  struct Found {
    const XML_Char* value;
    std::string_view second;
  };
  std::optional<Found> find_value(std::string_view name) const {
    for (int i = 0; atts[i] != nullptr; i += 2)
      if (name == atts[i]) return Found{atts[i + 1], atts[i + 1]};
    return std::nullopt;
  }
};

// A missing attribute is no error and leaves out untouched, so the caller's default stands. A
// percentage is taken of percent_of: "50%" with 800 gives 400. On false the error is already
// recorded in the reader.
bool read_length(Reader& r, const Attributes& a, std::string_view name, double& out, double percent_of) {
  auto it = a.find_value(name);
  if (!it) return true;
  std::string_view v = it->second;
  if (!v.empty() && v.back() == '%') {
    auto n = number_text(v.substr(0, v.size() - 1));
    if (!n) {
      r.fail("invalid " + std::string(name) + " \"" + std::string(v) + "\"");
      return false;
    }
    out = *n / 100.0 * percent_of;
    return true;
  }
  auto n = number_text(v);
  if (!n) {
    r.fail("invalid " + std::string(name) + " \"" + std::string(v) + "\"");
    return false;
  }
  out = *n;
  return true;
}

bool read_shape_style(Reader& r, const Attributes& a, SvgNode& node) {
  // A shape without a fill attribute is painted black, while its stroke stays absent unless one is
  // given.
  node.fill.none = false;  // black
  if (auto it = a.find_value("fill"); it) {
    auto p = parse_paint(it->second);
    if (!p) return r.fail("unsupported paint \"" + std::string(it->second) + "\""), false;
    node.fill = *p;
  }
  if (auto it = a.find_value("stroke"); it) {
    auto p = parse_paint(it->second);
    if (!p) return r.fail("unsupported paint \"" + std::string(it->second) + "\""), false;
    node.stroke = *p;
  }
  if (!read_length(r, a, "stroke-width", node.stroke_width, 0)) return false;
  if (auto it = a.find_value("transform"); it) {
    auto t = parse_svg_transform(it->second);
    if (!t) return r.fail(t.error().to_string()), false;
    node.transform = t.value();
  }
  return true;
}

// Percentages refer to the size of the document, so the root's width and height must be known
// before this is called.
bool read_rect(Reader& r, const Attributes& a, SvgRectShape& rect) {
  return read_length(r, a, "x", rect.x, r.document.width) && read_length(r, a, "y", rect.y, r.document.height) &&
         read_length(r, a, "width", rect.width, r.document.width) &&
         read_length(r, a, "height", rect.height, r.document.height) && read_length(r, a, "rx", rect.rx, 0);
}

void on_start(void* user, const XML_Char* name_c, const XML_Char** atts) {
  auto& r = *static_cast<Reader*>(user);
  if (r.error) return;
  const std::string_view name = name_c;
  const Attributes a{atts};
  if (r.names.size() >= kMaxDepth) return r.fail("too deep nesting");
  if (r.text_node != nullptr) return r.fail("element <" + std::string(name) + "> inside text");
  r.names.emplace_back(name);
  if (!r.seen_root) {
    if (name != "svg") return r.fail("the document is not an svg element");
    r.seen_root = true;
    double w = 0, h = 0;
    if (!read_length(r, a, "width", w, 0) || !read_length(r, a, "height", h, 0)) return;
    // Catches a missing width or height as well, since both start at 0. A percentage also ends up
    // here, because the root has nothing to take it of and it was read as a share of 0.
    if (!(w > 0) || !(h > 0)) return r.fail("the svg element has no size");
    r.document.width = w;
    r.document.height = h;
    r.open.push_back(&r.document.root);
    return;
  }
  // Comes before the drawing elements, so that a rect inside defs becomes a clip shape instead of
  // a drawn node.
  if (r.in_defs) {
    if (name == "clipPath") {
      auto id = a.find_value("id");
      if (!id || id->second.empty()) return r.fail("clipPath without id");
      r.clip_being_read = std::string(id->second);
      return;
    }
    if (name == "rect" && r.clip_being_read) {
      SvgRectShape rect;
      if (!read_rect(r, a, rect)) return;
      // One rectangle is kept per id; a later one under the same id replaces it.
      r.clips[*r.clip_being_read] = rect;
      return;
    }
    return r.fail("unsupported element <" + std::string(name) + "> in defs");
  }
  SvgNode* parent = r.open.back();
  if (name == "defs") {
    r.in_defs = true;
    return;
  }
  if (name == "g") {
    SvgNode& node = parent->children.emplace_back();
    node.kind = SvgNode::Kind::Group;
    if (auto it = a.find_value("transform"); it) {
      auto t = parse_svg_transform(it->second);
      if (!t) return r.fail(t.error().to_string());
      node.transform = t.value();
    }
    if (auto it = a.find_value("clip-path"); it) {
      std::string_view v = it->second;
      // Seven characters is the shortest usable form, "url(#c)". The id is what lies between the
      // five leading characters and the closing bracket, here substr(5, 1), "c".
      if (v.size() < 7 || v.substr(0, 5) != "url(#" || v.back() != ')')
        return r.fail("unsupported clip-path \"" + std::string(v) + "\"");
      auto clip = r.clips.find(std::string(v.substr(5, v.size() - 6)));
      if (clip == r.clips.end()) return r.fail("unknown clip path \"" + std::string(v) + "\"");
      // The rectangle is copied into the node, so the finished document does not depend on the map
      // of clips.
      node.clip = clip->second;
    }
    r.open.push_back(&node);
    return;
  }
  if (name == "rect") {
    SvgNode& node = parent->children.emplace_back();
    node.kind = SvgNode::Kind::Rect;
    if (!read_shape_style(r, a, node) || !read_rect(r, a, node.rect)) return;
    return;
  }
  if (name == "path") {
    SvgNode& node = parent->children.emplace_back();
    node.kind = SvgNode::Kind::Path;
    if (!read_shape_style(r, a, node)) return;
    auto d = a.find_value("d");
    // A path without data is allowed and stays in the tree with no segments.
    if (!d) return;
    node.path_data = std::string(d->second);
    // Texts that were parsed before are copied from the map, so repeated glyphs are parsed once.
    if (auto known = r.paths.find(node.path_data); known != r.paths.end()) {
      node.path = known->second;
      return;
    }
    auto segments = parse_svg_path_data(d->second);
    if (!segments) return r.fail(segments.error().to_string());
    node.path = std::move(segments.value());
    r.paths.emplace(node.path_data, node.path);
    return;
  }
  if (name == "text") {
    SvgNode& node = parent->children.emplace_back();
    node.kind = SvgNode::Kind::Text;
    if (!read_length(r, a, "x", node.text_x, 0) || !read_length(r, a, "y", node.text_y, 0) ||
        !read_length(r, a, "font-size", node.font_size, 0))
      return;
    // font_family stays empty when the attribute is absent.
    if (auto it = a.find_value("font-family"); it) node.font_family = std::string(it->second);
    r.text_node = &node;
    return;
  }
  r.fail("unsupported element <" + std::string(name) + ">");
}

void on_end(void* user, const XML_Char* name_c) {
  auto& r = *static_cast<Reader*>(user);
  if (r.error) return;
  const std::string_view name = name_c;
  if (!r.names.empty()) r.names.pop_back();
  if (r.text_node != nullptr && name == "text") {
    r.text_node = nullptr;
    return;
  }
  if (r.in_defs) {
    if (name == "clipPath") r.clip_being_read.reset();
    if (name == "defs") r.in_defs = false;
    return;
  }
  // The root group is never popped, so on_start finds a parent in open for as long as the root has
  // been read.
  if (name == "g" && r.open.size() > 1) r.open.pop_back();
}

// expat may hand over one run of text in several pieces, so they are appended. Text outside a
// <text> element, such as indentation, is dropped.
void on_text(void* user, const XML_Char* s, int len) {
  auto& r = *static_cast<Reader*>(user);
  if (r.error || r.text_node == nullptr) return;
  r.text_node->text.append(s, static_cast<std::size_t>(len));
}

}  // namespace

// Multiplies the listed functions from left to right, so the rightmost one acts on a point first.
// Empty text gives the identity.
daxo::Result<SvgAffine> parse_svg_transform(std::string_view s) {
  SvgAffine m;
  std::size_t i = 0;
  while (true) {
    skip_space(s, i);
    if (i >= s.size()) return m;
    std::size_t open = s.find('(', i);
    if (open == std::string_view::npos) return daxo::make_error_owned("invalid transform \"" + std::string(s) + "\"");
    std::string_view name = s.substr(i, open - i);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    i = open + 1;
    std::vector<double> args;
    while (true) {
      skip_space(s, i);
      if (i < s.size() && s[i] == ')') {
        ++i;
        break;
      }
      auto v = read_number(s, i);
      // A missing closing bracket ends here too, because no number can be read at the end of the
      // text. A seventh argument is refused before it is stored.
      if (!v || args.size() >= 6) return daxo::make_error_owned("invalid transform \"" + std::string(s) + "\"");
      args.push_back(*v);
    }
    SvgAffine t;
    if (name == "translate" && (args.size() == 1 || args.size() == 2)) {
      t.e = args[0];
      t.f = args.size() == 2 ? args[1] : 0;
    } else if (name == "scale" && (args.size() == 1 || args.size() == 2)) {
      t.a = args[0];
      // A single scale factor applies to both axes, whereas a single translate argument moves
      // along x alone.
      t.d = args.size() == 2 ? args[1] : args[0];
    } else if (name == "matrix" && args.size() == 6) {
      t = {args[0], args[1], args[2], args[3], args[4], args[5]};
    } else {
      return daxo::make_error_owned("unsupported transform \"" + std::string(s) + "\"");
    }
    m = multiply(m, t);
  }
}

// Turns path text into absolute segments. A command letter stays in force for the numbers that
// follow it, so "L1 2 3 4" gives two lines. cx and cy hold the current point, which h needs, and
// sx and sy the start of the subpath, to which Z returns.
daxo::Result<std::vector<SvgPathSegment>> parse_svg_path_data(std::string_view s) {
  std::vector<SvgPathSegment> out;
  // A rough guess of one segment per ten characters; the vector still grows if there are more.
  out.reserve(s.size() / 10 + 1);
  std::size_t i = 0;
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool have_point = false;
  char command = 0;
  auto bad = [&] { return daxo::make_error_owned("invalid path data near offset " + std::to_string(i)); };
  while (true) {
    skip_space(s, i);
    if (i >= s.size()) break;
    const char ch = s[i];
    // strchr also finds the terminating zero, hence the test for ch != 0. The list holds letters
    // the switch does not handle, such as H and m, so that they reach its default case and are
    // named in the error.
    if (std::strchr("MLQCZhHVmlqcz", ch) != nullptr && ch != 0) {
      command = ch;
      ++i;
      if (command == 'Z' || command == 'z') {
        if (!have_point) return bad();
        out.push_back({SvgPathOp::Close, {}});
        cx = sx;
        cy = sy;
        continue;
      }
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return bad();
    }
    auto n = [&](double& v) {
      auto r = read_number(s, i);
      if (!r) return false;
      v = *r;
      return true;
    };
    SvgPathSegment seg;
    switch (command) {
      case 'M':
        seg.op = SvgPathOp::Move;
        if (!n(seg.v[0]) || !n(seg.v[1])) return bad();
        sx = cx = seg.v[0];
        sy = cy = seg.v[1];
        have_point = true;
        command = 'L';  // further pairs are lines
        break;
      case 'L':
        seg.op = SvgPathOp::Line;
        if (!have_point || !n(seg.v[0]) || !n(seg.v[1])) return bad();
        cx = seg.v[0];
        cy = seg.v[1];
        break;
      case 'h': {
        double dx = 0;
        if (!have_point || !n(dx)) return bad();
        seg.op = SvgPathOp::Line;
        // h is relative and is stored as an absolute line: "M10 5h3h-4" gives lines to (13,5) and
        // (9,5).
        seg.v[0] = cx += dx;
        seg.v[1] = cy;
        break;
      }
      case 'Q':
        seg.op = SvgPathOp::Quad;
        if (!have_point || !n(seg.v[0]) || !n(seg.v[1]) || !n(seg.v[2]) || !n(seg.v[3])) return bad();
        cx = seg.v[2];
        cy = seg.v[3];
        break;
      case 'C':
        seg.op = SvgPathOp::Cubic;
        for (int k = 0; k < 6; ++k)
          if (!have_point || !n(seg.v[k])) return bad();
        cx = seg.v[4];
        cy = seg.v[5];
        break;
      default:
        return daxo::make_error_owned(std::string("unsupported path command ") + command);
    }
    out.push_back(seg);
  }
  return out;
}

daxo::Result<SvgDocument> read_export_svg(std::string_view svg) {
  Reader r;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) return daxo::make_error_static("out of memory reading the page");
  r.parser = parser.get();
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, on_start, on_end);
  XML_SetCharacterDataHandler(r.parser, on_text);
  // The whole text goes in with one call, marked as final, so an unclosed element is reported as
  // an error here.
  const bool ok = XML_Parse(r.parser, svg.data(), static_cast<int>(svg.size()), XML_TRUE) == XML_STATUS_OK;
  // Checked before ok, because stopping the parser makes XML_Parse fail too and its message would
  // hide the real reason.
  if (r.error) return *r.error;
  if (!ok)
    return daxo::make_error_owned(std::string("page is not well-formed XML: ") +
                                  XML_ErrorString(XML_GetErrorCode(r.parser)) + " at line " +
                                  std::to_string(XML_GetCurrentLineNumber(r.parser)));
  if (!r.seen_root) return daxo::make_error_static("the page is empty");
  return std::move(r.document);
}

}  // namespace daxo_app_shared::calendar_export
