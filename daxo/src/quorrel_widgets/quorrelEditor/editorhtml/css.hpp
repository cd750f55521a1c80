// The editor's CSS subset: style-sheet rules, declarations, selector
// matching and the computed style of a node of the HTML tree.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_widgets/quorrelEditor/editorhtml/parser.hpp"

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

enum class CssLengthKind : std::uint8_t { Px = 0, Percent = 1, Unset = 2 };

struct CssLength {
  CssLengthKind kind = CssLengthKind::Unset;
  float value = 0.0f;
  // Two unset lengths are equal whatever number they hold.
  bool operator==(const CssLength& o) const {
    return kind == o.kind && (kind == CssLengthKind::Unset || value == o.value);
  }
};

enum class CssDisplay : std::uint8_t { Block = 0, Inline = 1, None = 2 };
enum class CssFontStyle : std::uint8_t { Normal = 0, Italic = 1, Oblique = 2 };
enum class CssTextAlign : std::uint8_t { Left = 0, Right = 1, Center = 2, Justify = 3 };

inline constexpr std::uint8_t kFontWeightRegular = 0;
inline constexpr std::uint8_t kFontWeightBold = 3;

// Box sides in the order top, right, bottom, left.
using BoxSides = std::array<float, 4>;

struct HtmlStyle {
  CssLength line_height{CssLengthKind::Percent, 120.0f};
  CssLength width{};
  CssLength max_width{};
  float font_size = 16.0f;
  Rgba color{0, 0, 0, 255};
  BoxSides margin{0, 0, 0, 0};
  BoxSides padding{0, 0, 0, 0};
  float border_width = 0.0f;
  Rgba border_color{0, 0, 0, 255};
  float border_radius = 0.0f;
  bool margin_left_auto = false;
  bool margin_right_auto = false;
  bool monospace = false;
  std::optional<Rgba> background;
  bool underline = false;
  bool preserve_white_space = false;
  bool no_wrap = false;
  CssDisplay display = CssDisplay::Block;
  CssFontStyle font_style = CssFontStyle::Normal;
  std::uint8_t font_weight = kFontWeightRegular;
  CssTextAlign text_align = CssTextAlign::Left;

  bool operator==(const HtmlStyle&) const = default;
};

// The style the outermost resolved node inherits from.
inline HtmlStyle html_root_style() { return HtmlStyle{}; }

struct CssDeclaration {
  std::string name;   // trimmed, ASCII lower case
  std::string value;  // trimmed, case as written
  bool important = false;
  bool operator==(const CssDeclaration&) const = default;
};

struct CssRule {
  std::string selector;
  // Shared by every selector of one comma-separated group (never changed).
  std::shared_ptr<const std::vector<CssDeclaration>> declarations;
  std::int32_t specificity = 0;
};

struct MatchedDeclaration {
  const CssDeclaration* declaration = nullptr;
  bool important = false;
  std::int32_t specificity = 0;
  std::uint64_t order = 0;
};

std::vector<CssRule> css_parse_rules(std::string_view style_sheet);

// Iterates the declarations of a block ("a: b; c: d").
class CssDeclarationIterator {
 public:
  explicit CssDeclarationIterator(std::string_view block) : rest_(block) {}
  std::optional<CssDeclaration> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};
inline CssDeclarationIterator css_next_declaration(std::string_view block) {
  return CssDeclarationIterator(block);
}
std::vector<CssDeclaration> css_parse_declarations(std::string_view block);

std::int32_t css_specificity(std::string_view selector);
bool css_selector_matches(const HtmlTree& tree, std::size_t node, std::string_view selector);
bool css_compound_matches(const HtmlTree& tree, std::size_t node, std::string_view compound);
void css_sort_declarations(std::vector<MatchedDeclaration>& list);
CssLength css_parse_length(std::string_view value, float em);
std::optional<Rgba> css_parse_colour(std::string_view value);

HtmlStyle css_resolve_style(const std::vector<CssRule>& rules, const HtmlTree& tree, std::size_t node,
                            const HtmlStyle& parent);

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
