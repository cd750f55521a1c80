// The editor's HTML subset reader: a lenient, hand-written reader that turns
// HTML text into a flat node list and collects the text of all style
// elements. It never fails; malformed input is skipped or ends the reading
// early. Its work is linear in the input and its nesting is capped at 128.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

inline constexpr std::size_t kMaxOpenElements = 128;

struct HtmlNode {
  std::optional<std::size_t> parent;
  std::string name;  // lower case; "#text" or "#document" for those nodes
  std::string text;  // decoded character data of a text node
  std::vector<std::size_t> children;
  std::map<std::string, std::string> attributes;

  const std::string* attribute(std::string_view key) const {
    auto it = attributes.find(std::string(key));
    return it == attributes.end() ? nullptr : &it->second;
  }
};

struct HtmlTree {
  std::vector<HtmlNode> nodes;  // index 0 is the document node
};

struct HtmlParseResult {
  HtmlTree tree;
  std::string style_sheet;  // each style element's content followed by "\n"
};

HtmlParseResult html_parse(std::string_view html);

// Replaces the character references listed for the subset; anything else
// is copied verbatim.
std::string html_decode_entities(std::string_view text);

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
