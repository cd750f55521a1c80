/*
 * Turns style sheet text and style attributes into the computed HtmlStyle of one node in an HTML
 * tree. css_parse_rules splits a sheet into rules, each with one selector, its specificity and a
 * shared declaration list. css_resolve_style then matches those selectors against the node, adds
 * the node's own style attribute, sorts the declarations so that stronger ones come later, and
 * applies them in that order. The parent's style is an input, so a tree has to be resolved from
 * the root downwards. The helpers in the unnamed namespace read numbers and lengths, set the
 * starting values of a tag and carry out a single declaration.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/css.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "quorrel_base/text.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/unicode.hpp"

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test has to come first: with a suffix longer than the text the unsigned subtraction
  // would wrap and substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Splits at runs of Unicode white space; no empty parts.
std::vector<std::string_view> split_white_space(std::string_view s) {
  // The parts are views into the text passed in, so the caller has to keep that text alive while
  // it uses them.
  std::vector<std::string_view> parts;
  while (true) {
    s = trim_start_unicode(s);
    if (s.empty()) break;
    std::size_t end = find_unicode_white_space(s);
    parts.push_back(s.substr(0, end));
    s = s.substr(end);
  }
  return parts;
}

// A decimal floating-point number filling the whole text, finite.
std::optional<float> parse_number(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. A second
  // sign is refused here, or "+-5" would be read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The ptr test refuses trailing text such as "12abc". The isfinite test is needed because
  // from_chars also reads "inf" and "nan" as numbers; a value too large for a float is reported
  // through ec.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Adds in 64 bits and clamps at the int32 maximum, so a very long selector cannot wrap to a
// negative specificity. Only the upper end is checked, which relies on callers passing a b that is
// not negative.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(sum);
}

// Knows lower-case digits only; css_parse_colour lower-cases its text before calling. The result
// -1 marks any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A length in pixels where "%" means a share of the font size.
std::optional<float> length_px(std::string_view value, float font_size) {
  CssLength l = css_parse_length(value, font_size);
  if (l.kind == CssLengthKind::Unset) return std::nullopt;
  // A percentage comes back from css_parse_length unscaled, so it is resolved here: "50%" at font
  // size 16 gives 50 / 100 * 16 = 8 pixels.
  float px = l.kind == CssLengthKind::Percent ? l.value / 100.0f * font_size : l.value;
  if (!std::isfinite(px)) return std::nullopt;
  return px;
}

// "margin" and "padding" with one to four tokens; false leaves the style.
bool apply_box(std::string_view value, float font_size, bool is_margin, HtmlStyle& s) {
  auto tokens = split_white_space(value);
  // The upper limit also protects v and is_auto, which have room for four entries.
  if (tokens.empty() || tokens.size() > 4) return false;
  std::array<float, 4> v{};
  std::array<bool, 4> is_auto{};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "auto") {
      v[i] = 0;
      is_auto[i] = true;
      continue;
    }
    auto px = length_px(tokens[i], font_size);
    // All tokens are read into local arrays before the style is touched, so one bad token drops
    // the whole declaration instead of leaving some sides changed.
    if (!px) return false;
    v[i] = *px;
  }
  // Index of the token that gives each side: top, right, bottom, left.
  static constexpr std::array<std::array<std::size_t, 4>, 4> kSides = {{
      {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}}};
  // The row is picked by token count. "4px 8px" uses {0, 1, 0, 1}: top and bottom take 4, right
  // and left take 8. With three tokens the left side repeats the second one.
  const auto& map = kSides[tokens.size() - 1];
  BoxSides& box = is_margin ? s.margin : s.padding;
  for (std::size_t side = 0; side < 4; ++side) {
    float x = v[map[side]];
    // Margins may be negative, while padding is raised to at least zero.
    box[side] = is_margin ? x : std::max(0.0f, x);
  }
  // An "auto" margin is stored as 0 plus a flag for the right or left side. The flags are written
  // for every valid margin shorthand, so a later "margin: 0" clears an earlier "auto".
  if (is_margin) {
    s.margin_right_auto = is_auto[map[1]];
    s.margin_left_auto = is_auto[map[3]];
  }
  return true;
}

// Reduces a font list to the choice between monospace and proportional. The first recognised name
// decides: in "Foo, monospace" the unknown Foo is skipped and monospace is set. When no name is
// recognised, the value already in the style stays.
void apply_font_family(std::string_view value, HtmlStyle& s) {
  std::size_t pos = 0;
  // The comparison includes the end of the text. After the last name pos becomes size + 1, which
  // ends the loop.
  while (pos <= value.size()) {
    std::size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view name = trim_unicode(value.substr(pos, comma - pos));
    while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    std::string lower = daxo::ascii_lowercase(name);
    if (lower == "monospace" || lower == "courier" || lower == "courier new" || lower == "roboto mono") {
      s.monospace = true;
      return;
    }
    if (lower == "sans-serif" || lower == "arial" || lower == "roboto" || lower == "helvetica" ||
        lower == "segoe ui" || lower == "system-ui" || lower == "-apple-system") {
      s.monospace = false;
      return;
    }
    pos = comma + 1;
  }
}

// Carries out one declaration on a style that already holds inherited values, tag defaults and
// weaker declarations. Unknown property names are ignored. Lengths in em are resolved against
// s.font_size, so the font size has to be final before the first call; css_resolve_style handles
// "font-size" itself for that reason.
void apply_declaration(const CssDeclaration& d, HtmlStyle& s) {
  const std::string& n = d.name;
  std::string_view v = d.value;
  const float fs = s.font_size;
  if (n == "color") {
    // A colour that cannot be read leaves the value from a weaker declaration or the parent in
    // place.
    if (auto c = css_parse_colour(v)) s.color = *c;
  } else if (n == "background" || n == "background-color") {
    if (auto c = css_parse_colour(v)) s.background = *c;
  } else if (n == "width") {
    // The result is stored even when it is Unset, so "width: auto" clears a width set by a weaker
    // declaration. Percentages are kept as percentages here.
    s.width = css_parse_length(v, fs);
  } else if (n == "max-width") {
    s.max_width = css_parse_length(v, fs);
  } else if (n == "line-height") {
    // The bare number has to be tried first, because css_parse_length would take "1.5" as 1.5
    // pixels. Here it becomes 150 percent.
    if (auto number = parse_number(trim_unicode(v))) {
      // A bare number scales the font size; zero or less changes nothing.
      if (*number > 0) s.line_height = {CssLengthKind::Percent, *number * 100.0f};
    } else {
      CssLength l = css_parse_length(v, fs);
      if (l.kind != CssLengthKind::Unset) s.line_height = l;
    }
  } else if (n == "font-family") {
    apply_font_family(v, s);
  } else if (n == "font-weight") {
    bool bold = v == "600" || v == "700" || v == "800" || v == "900" || v == "bold" || v == "bolder";
    s.font_weight = bold ? kFontWeightBold : kFontWeightRegular;
  } else if (n == "font-style") {
    s.font_style = v == "italic" ? CssFontStyle::Italic : v == "oblique" ? CssFontStyle::Oblique : CssFontStyle::Normal;
  } else if (n == "display") {
    if (v == "none") s.display = CssDisplay::None;
    else if (v == "block") s.display = CssDisplay::Block;
    else if (v == "inline") s.display = CssDisplay::Inline;
  } else if (n == "white-space") {
    // The two flags are independent: "pre" sets both, "pre-wrap" keeps spaces but allows wrapping,
    // "nowrap" only stops wrapping, and any other value clears both, undoing what a parent or tag
    // set.
    s.preserve_white_space = v == "pre" || v == "pre-wrap";
    s.no_wrap = v == "pre" || v == "nowrap";
  } else if (n == "text-align") {
    s.text_align = v == "right"    ? CssTextAlign::Right
                   : v == "center" ? CssTextAlign::Center
                   : v == "justify" ? CssTextAlign::Justify
                                    : CssTextAlign::Left;
  } else if (n == "text-decoration") {
    // Searching for the word accepts combined values such as "underline dotted"; a value without
    // it, such as "none", removes an inherited underline.
    s.underline = v.find("underline") != std::string_view::npos;
  } else if (n == "margin" || n == "padding") {
    apply_box(v, fs, n == "margin", s);
  } else if (n == "margin-top" || n == "margin-right" || n == "margin-bottom" || n == "margin-left") {
    // The side numbers follow the order of the box arrays: top 0, right 1, bottom 2, left 3.
    int side = n == "margin-top" ? 0 : n == "margin-right" ? 1 : n == "margin-bottom" ? 2 : 3;
    if (auto px = length_px(v, fs)) s.margin[side] = *px;
  } else if (n == "padding-top" || n == "padding-right" || n == "padding-bottom" || n == "padding-left") {
    int side = n == "padding-top" ? 0 : n == "padding-right" ? 1 : n == "padding-bottom" ? 2 : 3;
    if (auto px = length_px(v, fs)) s.padding[side] = std::max(0.0f, *px);
  } else if (n == "border") {
    // Only the width is reset; the colour stays for a stronger declaration that sets a width
    // again.
    if (v == "none") {
      s.border_width = 0;
      return;
    }
    // Tokens may come in any order, since each is tried as a colour and then as a length. In "1px
    // solid red" the width becomes 1, "solid" is neither and is skipped, and the colour becomes
    // red.
    for (std::string_view token : split_white_space(v)) {
      if (auto c = css_parse_colour(token)) {
        s.border_color = *c;
      } else if (auto px = length_px(token, fs)) {
        s.border_width = std::max(0.0f, *px);
      }
    }
  } else if (n == "border-width") {
    if (auto px = length_px(v, fs)) s.border_width = std::max(0.0f, *px);
  } else if (n == "border-color") {
    if (auto c = css_parse_colour(v)) s.border_color = *c;
  } else if (n == "border-radius") {
    if (auto px = length_px(v, fs)) s.border_radius = std::max(0.0f, *px);
  }
}

// Compares whole words, case-sensitively, so the class "note" is not found in an attribute holding
// only "notes".
bool has_class(const HtmlNode& node, std::string_view cls) {
  const std::string* attr = node.attribute("class");
  if (!attr) return false;
  for (std::string_view word : split_white_space(*attr)) {
    if (word == cls) return true;
  }
  return false;
}

// Heading font-size factors, single precision.
std::optional<float> heading_factor(std::string_view name) {
  if (name == "h1") return 2.0f;
  if (name == "h2") return 1.5f;
  if (name == "h3") return 1.17f;
  if (name == "h4") return 1.0f;
  if (name == "h5") return 0.83f;
  if (name == "h6") return 0.67f;
  return std::nullopt;
}

// Expects s to hold the inherited values already and changes only what the tag itself alters.
// Relative font sizes are computed from the parent. A name not listed stays inline with its
// inherited text style.
void apply_tag_defaults(std::string_view name, const HtmlStyle& parent, HtmlStyle& s) {
  s.display = CssDisplay::Inline;
  if (auto factor = heading_factor(name)) {
    s.display = CssDisplay::Block;
    s.font_size = parent.font_size * *factor;
    s.font_weight = kFontWeightBold;
    // With a parent at 16 pixels, h1 gets a font size of 32 and top and bottom margins of 0.67 *
    // 32 = 21.44.
    s.margin[0] = s.margin[2] = 0.67f * s.font_size;
  } else if (name == "p" || name == "li" || name == "div" || name == "html" || name == "main" ||
             name == "header" || name == "footer" || name == "section" || name == "article" ||
             name == "#document") {
    s.display = CssDisplay::Block;
  } else if (name == "ul" || name == "ol") {
    s.display = CssDisplay::Block;
    s.padding[3] = 40;
  } else if (name == "pre") {
    s.display = CssDisplay::Block;
    s.monospace = s.preserve_white_space = s.no_wrap = true;
  } else if (name == "blockquote") {
    s.display = CssDisplay::Block;
    // Only right and left are set here; the top and bottom margins depend on the final font size
    // and are filled in by css_resolve_style.
    s.margin[1] = s.margin[3] = 40;
  } else if (name == "body") {
    s.display = CssDisplay::Block;
    s.margin = {8, 8, 8, 8};
  } else if (name == "head" || name == "meta" || name == "link" || name == "title" || name == "style" ||
             name == "script" || name == "template" || name == "noscript") {
    s.display = CssDisplay::None;
  } else if (name == "a" || name == "u") {
    s.underline = true;
  } else if (name == "b" || name == "strong") {
    s.font_weight = kFontWeightBold;
  } else if (name == "i" || name == "em") {
    s.font_style = CssFontStyle::Italic;
  } else if (name == "small") {
    s.font_size = 0.8f * parent.font_size;
  } else if (name == "code" || name == "samp" || name == "kbd") {
    s.monospace = true;
  }
}

}  // namespace

// Returns the next piece between semicolons that contains a colon, and nothing once the text is
// used up. Pieces without a colon, such as the empty one after a closing semicolon, are skipped.
std::optional<CssDeclaration> CssDeclarationIterator::next() {
  while (!done_) {
    std::size_t semi = rest_.find(';');
    std::string_view piece = rest_.substr(0, semi);
    if (semi == std::string_view::npos) {
      // Marks the end but still lets the last piece be handled below, so a final declaration needs
      // no semicolon.
      done_ = true;
    } else {
      rest_ = rest_.substr(semi + 1);
    }
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    CssDeclaration d;
    d.name = daxo::ascii_lowercase(trim_unicode(piece.substr(0, colon)));
    std::string_view value = trim_unicode(piece.substr(colon + 1));
    d.important = value.size() > 9 && ends_with(value, "!important");
    std::size_t bang = value.find("!important");
    // Cuts the marker off the value: "red !important" gives the value "red" with important set.
    // Without a marker find returns npos and the whole value is kept.
    d.value = std::string(trim_unicode(value.substr(0, bang)));
    return d;
  }
  return std::nullopt;
}

std::vector<CssDeclaration> css_parse_declarations(std::string_view block) {
  std::vector<CssDeclaration> out;
  auto it = css_next_declaration(block);
  while (auto d = it.next()) out.push_back(std::move(*d));
  return out;
}

// Each '#' counts 100, each '.' counts 10, and a part that starts with a letter adds 1. For
// "div.note #x" that is 11 for the first part and 100 for the second, 111 in total.
std::int32_t css_specificity(std::string_view selector) {
  std::int32_t total = 0;
  for (std::string_view part : split_white_space(selector)) {
    std::int64_t add = 100 * static_cast<std::int64_t>(std::count(part.begin(), part.end(), '#')) +
                       10 * static_cast<std::int64_t>(std::count(part.begin(), part.end(), '.'));
    std::size_t len;
    char32_t first = decode_utf8_at(part, 0, len);
    // Setting bit 0x20 folds ASCII capitals onto small letters, so one range test covers both
    // cases.
    bool letter = (first < 0x80 && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z')) ||
                  (first >= 0xAA && is_unicode_alphabetic(first));
    total = saturating_add(total, add + (letter ? 1 : 0));
  }
  return total;
}

// Removes comments first, so that braces and commas inside them cannot split a rule. Then it cuts
// at each '}' and takes the text before the first '{' as the selector list. Rules come out in
// sheet order, which css_resolve_style uses to break ties.
std::vector<CssRule> css_parse_rules(std::string_view sheet) {
  std::string text;
  text.reserve(sheet.size());
  for (std::size_t pos = 0; pos < sheet.size();) {
    std::size_t open = sheet.find("/*", pos);
    if (open == std::string_view::npos) {
      text.append(sheet.substr(pos));
      break;
    }
    text.append(sheet.substr(pos, open - pos));
    std::size_t close = sheet.find("*/", open + 2);
    // An unclosed comment swallows the rest of the sheet.
    if (close == std::string_view::npos) break;
    pos = close + 2;
  }
  std::vector<CssRule> rules;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('}');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::size_t brace = piece.find('{');
    if (brace == std::string_view::npos) continue;
    // The list is parsed once and shared: for "h1, h2 { ... }" both rules point to the same
    // declarations, which live as long as any of the rules.
    auto decls = std::make_shared<const std::vector<CssDeclaration>>(css_parse_declarations(piece.substr(brace + 1)));
    std::string_view list = piece.substr(0, brace);
    while (true) {
      std::size_t comma = list.find(',');
      std::string_view sel = trim_unicode(list.substr(0, comma));
      // Selectors using these characters are dropped one by one, so in "p, a + b" the rule for p
      // remains.
      if (!sel.empty() && sel.find_first_of("@[~+") == std::string_view::npos) {
        // The selector is copied because sel is a view into the local text, which is destroyed on
        // return.
        rules.push_back(CssRule{std::string(sel), decls, css_specificity(sel)});
      }
      if (comma == std::string_view::npos) break;
      list = list.substr(comma + 1);
    }
  }
  return rules;
}

// Tests one node against a selector part without spaces. "p.note#x" is cut at the '.' and '#': the
// tag has to be p, the class list has to contain note, and the id has to equal x. An empty type or
// "*" fits any tag.
bool css_compound_matches(const HtmlTree& tree, std::size_t node, std::string_view compound) {
  const HtmlNode& n = tree.nodes[node];
  if (compound == ":root") return n.name == "html";
  // Apart from ":root", a part with a colon never matches, so rules for states such as ":hover"
  // have no effect.
  if (compound.find(':') != std::string_view::npos) return false;
  std::size_t first = compound.find_first_of(".#");
  std::string_view type = compound.substr(0, first);
  if (!type.empty() && type != "*" && !daxo::ascii_eq_ignore_case(type, n.name)) return false;
  while (first != std::string_view::npos) {
    char kind = compound[first];
    std::size_t next = compound.find_first_of(".#", first + 1);
    std::string_view name = compound.substr(first + 1, next == std::string_view::npos ? std::string_view::npos : next - first - 1);
    if (name.empty()) return false;
    if (kind == '.') {
      if (!has_class(n, name)) return false;
    } else {
      const std::string* id = n.attribute("id");
      if (!id || *id != name) return false;
    }
    first = next;
  }
  return true;
}

bool css_selector_matches(const HtmlTree& tree, std::size_t node, std::string_view selector) {
  std::string normalised;
  normalised.reserve(selector.size());
  for (char c : selector) {
    // Spaces around '>' make it a part of its own, so "ul>li" and "ul > li" both split into three
    // parts.
    if (c == '>') normalised += " > ";
    else normalised += c;
  }
  auto parts = split_white_space(normalised);
  // The last part has to fit the node itself; the remaining parts are checked against its
  // ancestors.
  if (parts.empty() || !css_compound_matches(tree, node, parts.back())) return false;
  std::size_t current = node;
  std::size_t i = parts.size() - 1;
  while (i > 0) {
    --i;  // parts[i] is the next part to use, right to left
    if (parts[i] == ">") {
      // A selector that begins with '>' has no parent part to compare, and parts[i - 1] would
      // index before the start.
      if (i == 0) return false;
      auto parent = tree.nodes[current].parent;
      if (!parent || !css_compound_matches(tree, *parent, parts[i - 1])) return false;
      current = *parent;
      // Steps over the parent part just used. For "ul > li" the index starts at 2, finds '>' at 1,
      // checks "ul" at 0 and then ends the loop.
      --i;
    } else {
      auto up = tree.nodes[current].parent;
      while (up && !css_compound_matches(tree, *up, parts[i])) up = tree.nodes[*up].parent;
      if (!up) return false;
      current = *up;
    }
  }
  return true;
}

// Sorts from weakest to strongest, because css_resolve_style applies the list front to back and
// the last write wins. Importance outranks specificity, which outranks sheet order. The sort has
// to be stable: declarations of one rule compare equal when their importance is the same, and they
// must keep their written order.
void css_sort_declarations(std::vector<MatchedDeclaration>& list) {
  std::stable_sort(list.begin(), list.end(), [](const MatchedDeclaration& a, const MatchedDeclaration& b) {
    if (a.important != b.important) return !a.important;
    if (a.specificity != b.specificity) return a.specificity < b.specificity;
    return a.order < b.order;
  });
}

CssLength css_parse_length(std::string_view value, float em) {
  std::string_view v = trim_unicode(value);
  CssLength out;
  std::optional<float> number;
  float factor = 1.0f;
  CssLengthKind kind = CssLengthKind::Px;
  if (ends_with(v, "%")) {
    number = parse_number(v.substr(0, v.size() - 1));
    kind = CssLengthKind::Percent;
  } else if (ends_with(v, "rem")) {
    // The "rem" test stands before "em" because every text ending in "rem" also ends in "em". One
    // rem is fixed at 16 pixels, whatever the font size.
    number = parse_number(v.substr(0, v.size() - 3));
    factor = 16.0f;
  } else if (ends_with(v, "em")) {
    number = parse_number(v.substr(0, v.size() - 2));
    factor = em;
  } else if (ends_with(v, "pt")) {
    number = parse_number(v.substr(0, v.size() - 2));
    // There are 96 pixels and 72 points to an inch, so "12pt" becomes 16 pixels.
    factor = 1.3333334f;
  } else {
    // Without "px" find returns npos and the whole text is parsed, so a bare number counts as
    // pixels.
    number = parse_number(v.substr(0, v.find("px")));
  }
  if (!number) return out;
  float result = *number * factor;
  if (!std::isfinite(result)) return out;
  out.kind = kind;
  out.value = result;
  return out;
}

std::optional<Rgba> css_parse_colour(std::string_view value) {
  std::string v = daxo::ascii_lowercase(trim_unicode(value));
  if (!v.empty() && v[0] == '#') {
    std::string_view hex = std::string_view(v).substr(1);
    for (char c : hex) {
      if (hex_digit(c) < 0) return std::nullopt;
    }
    auto channel = [&](std::size_t i, std::size_t width) {
      // A single digit is doubled by multiplying by 17: f gives 15 * 17 = 255 and 8 gives 136, the
      // same as 88 in the long form.
      if (width == 1) return static_cast<std::uint8_t>(hex_digit(hex[i]) * 17);
      return static_cast<std::uint8_t>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
    };
    // The optional fourth channel is alpha; without it the colour is opaque. Other digit counts
    // fall through to nullopt.
    if (hex.size() == 3 || hex.size() == 4) {
      return Rgba{channel(0, 1), channel(1, 1), channel(2, 1),
                  hex.size() == 4 ? channel(3, 1) : std::uint8_t{255}};
    }
    if (hex.size() == 6 || hex.size() == 8) {
      return Rgba{channel(0, 2), channel(1, 2), channel(2, 2),
                  hex.size() == 8 ? channel(3, 2) : std::uint8_t{255}};
    }
    return std::nullopt;
  }
  if (v == "black") return Rgba{0, 0, 0, 255};
  if (v == "white") return Rgba{255, 255, 255, 255};
  if (v == "red") return Rgba{255, 0, 0, 255};
  if (v == "green") return Rgba{0, 128, 0, 255};
  if (v == "blue") return Rgba{0, 0, 255, 255};
  if (v == "gray" || v == "grey") return Rgba{128, 128, 128, 255};
  if (v == "transparent") return Rgba{0, 0, 0, 0};
  return std::nullopt;
}

HtmlStyle css_resolve_style(const std::vector<CssRule>& rules, const HtmlTree& tree, std::size_t node,
                            const HtmlStyle& p) {
  HtmlStyle s;
  // Inherited fields come from the parent; the rest keep their reset values.
  s.line_height = p.line_height;
  s.font_size = p.font_size;
  s.color = p.color;
  s.monospace = p.monospace;
  s.underline = p.underline;
  s.preserve_white_space = p.preserve_white_space;
  s.no_wrap = p.no_wrap;
  s.font_style = p.font_style;
  s.font_weight = p.font_weight;
  s.text_align = p.text_align;

  const HtmlNode& n = tree.nodes[node];
  apply_tag_defaults(n.name, p, s);
  // Text nodes take only inherited values, so no selector, not even "*", can give them a style of
  // their own.
  if (n.name == "#text") return s;

  std::vector<MatchedDeclaration> matched;
  for (std::size_t order = 0; order < rules.size(); ++order) {
    const CssRule& rule = rules[order];
    if (!css_selector_matches(tree, node, rule.selector)) continue;
    for (const CssDeclaration& d : *rule.declarations) {
      matched.push_back({&d, d.important, rule.specificity, order});
    }
  }
  // Declared outside the if because matched keeps pointers into this vector until the end of the
  // function. It must not be changed once they are taken.
  std::vector<CssDeclaration> inline_decls;
  if (const std::string* style = n.attribute("style")) {
    inline_decls = css_parse_declarations(*style);
    for (const CssDeclaration& d : inline_decls) {
      // The largest possible order makes the style attribute win a tie against a sheet rule that
      // also scores 1000. An important declaration in the sheet still beats an ordinary one here.
      matched.push_back({&d, d.important, 1000, std::numeric_limits<std::uint64_t>::max()});
    }
  }
  css_sort_declarations(matched);

  // Font size gets its own pass before everything else, since em lengths in the other declarations
  // depend on it. Its own em and percent values refer to the parent: "150%" under a parent at 16
  // gives 24. Unreadable values are skipped, so a weaker valid one stays.
  for (const MatchedDeclaration& m : matched) {
    if (m.declaration->name != "font-size") continue;
    CssLength l = css_parse_length(m.declaration->value, p.font_size);
    if (l.kind == CssLengthKind::Unset) continue;
    float px = l.kind == CssLengthKind::Percent ? l.value / 100.0f * p.font_size : l.value;
    if (!std::isfinite(px)) continue;
    s.font_size = std::clamp(px, 1.0f, 512.0f);
  }
  const std::string& name = n.name;
  if (name == "p" || name == "ul" || name == "ol" || name == "pre" || name == "blockquote") {
    // One em of the final font size. This has to stand after the font-size pass and before the
    // remaining declarations, so that a "margin" in the sheet can override it.
    s.margin[0] = s.margin[2] = s.font_size;
  }
  for (const MatchedDeclaration& m : matched) {
    if (m.declaration->name != "font-size") apply_declaration(*m.declaration, s);
  }
  return s;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
