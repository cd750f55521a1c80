/*
 * Reads HTML in one forward pass into a flat list of nodes that refer to each other by index.
 * Reader::run decides at each position between a comment, a tag and text; read_tag finds the end
 * of a tag and hands its content to open_element or close_element. These two maintain the stack of
 * open elements, whose top becomes the parent of each new node. The content of "style" goes to the
 * style sheet and that of "script" is skipped. Broken markup raises no error: reading stops or
 * skips, and the nodes built so far are returned.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/parser.hpp"

#include <array>
#include <cstdint>

#include "quorrel_base/text.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/unicode.hpp"

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

namespace {

struct NamedReference {
  std::string_view name;
  char32_t cp;
};

// Names are compared with their exact case, so "&LT;" is not recognised and stays as written.
constexpr std::array<NamedReference, 15> kNamed = {{
    {"lt", 0x3C}, {"gt", 0x3E}, {"amp", 0x26}, {"quot", 0x22}, {"apos", 0x27},
    {"nbsp", 0xA0}, {"copy", 0xA9}, {"reg", 0xAE}, {"pound", 0xA3}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
}};

// A numeric reference name ("#65", "#x41"); the value must fit 32 bits and
// be a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits;
  unsigned base;
  if (name[1] == 'x' || name[1] == 'X') {
    digits = name.substr(2);
    base = 16;
  } else {
    digits = name.substr(1);
    base = 10;
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = base == 16 ? daxo::ascii_hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(d);
    // Checked after every digit, so the 64-bit value cannot wrap however many digits follow. For
    // "#x41" it goes 4, then 4 * 16 + 1 = 65.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Position of `needle` (ASCII, lower case) in `hay` from `from`, ignoring
// ASCII case; npos when absent.
std::size_t find_ignore_case(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    // Skips quickly to candidates, which means that the needle must itself begin with "<", as
    // "</style" does.
    if (hay[i] != '<') continue;
    if (daxo::ascii_eq_ignore_case(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

bool is_void_element(std::string_view n) {
  return n == "br" || n == "hr" || n == "img" || n == "wbr" || n == "meta" || n == "link" || n == "input";
}

class Reader {
 public:
  // The document node has index 0 and lies at the bottom of the stack. It is never popped, so
  // stack_.back() is always valid.
  explicit Reader(std::string_view input) : in_(input) {
    HtmlNode doc;
    doc.name = "#document";
    result_.tree.nodes.push_back(std::move(doc));
    stack_.push_back(0);
  }

  HtmlParseResult run() {
    while (pos_ < in_.size()) {
      std::string_view rest = in_.substr(pos_);
      if (rest.size() >= 4 && rest.substr(0, 4) == "<!--") {
        // The search starts at the "<" itself, so "<!-->" is already a whole comment. A comment
        // without an end stops the reading.
        std::size_t end = rest.find("-->");
        if (end == std::string_view::npos) break;
        pos_ += end + 3;
      } else if (rest[0] == '<') {
        if (rest.size() == 1) break;
        if (!read_tag()) break;
      } else {
        std::size_t end = rest.find('<');
        if (end == std::string_view::npos) end = rest.size();
        add_text(rest.substr(0, end));
        pos_ += end;
      }
    }
    // Moves the result out of the member, so run can be called only once per reader.
    return std::move(result_);
  }

 private:
  // Links the node both ways under the innermost open element. Indexes stay valid when the vector
  // grows, where pointers or references to nodes would not.
  std::size_t add_node(HtmlNode node) {
    std::size_t parent = stack_.back();
    node.parent = parent;
    std::size_t index = result_.tree.nodes.size();
    result_.tree.nodes.push_back(std::move(node));
    result_.tree.nodes[parent].children.push_back(index);
    return index;
  }

  void add_text(std::string_view raw) {
    HtmlNode node;
    node.name = "#text";
    node.text = html_decode_entities(raw);
    add_node(std::move(node));
  }

  // Reads the tag at pos_ ("<" ...). Returns false when the reading stops.
  bool read_tag() {
    // Tracks quotes so that a ">" inside a quoted value, as in title="a>b", does not end the tag.
    char quote = 0;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = pos_ + 1; i < in_.size(); ++i) {
      char c = in_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        end = i;
        break;
      }
    }
    // A tag that is never closed ends the reading, and the rest of the input is left out of the
    // tree.
    if (end == std::string_view::npos) return false;
    std::string_view content = in_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    // Skips "<>", doctypes and processing instructions without adding a node.
    if (content.empty() || content[0] == '!' || content[0] == '?') return true;
    if (content[0] == '/') {
      close_element(trim_unicode(content.substr(1)));
      return true;
    }
    return open_element(content);
  }

  void close_element(std::string_view name) {
    // Searches from the innermost element outwards and closes everything above the match too:
    // "</div>" with div and b open closes both. A closing tag without a match is ignored.
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (daxo::ascii_eq_ignore_case(result_.tree.nodes[stack_[i]].name, name)) {
        // At least one entry stays, even if the name matches the document node.
        stack_.resize(std::max<std::size_t>(i, 1));
        return;
      }
    }
  }

  bool open_element(std::string_view content) {
    std::size_t name_end = 0;
    while (name_end < content.size() && !is_ascii_white_space(content[name_end]) && content[name_end] != '/') {
      ++name_end;
    }
    if (name_end == 0) return true;
    std::string name = daxo::ascii_lowercase(content.substr(0, name_end));

    // A new "p" or "li" closes an open one of the same name only when that is the innermost
    // element, so "<li>x<li>y" gives siblings.
    if ((name == "p" || name == "li") && stack_.size() > 1 && result_.tree.nodes[stack_.back()].name == name) {
      stack_.pop_back();
    }
    if (name == "style" || name == "script") return read_raw_text(name);

    HtmlNode node;
    node.name = name;
    read_attributes(trim_unicode(content.substr(name_end)), node.attributes);
    std::size_t index = add_node(std::move(node));
    std::string_view trimmed = trim_end_unicode(content);
    bool self_closing = !trimmed.empty() && trimmed.back() == '/';
    // At the depth limit an element still gets its node but is not opened, so what follows becomes
    // its sibling. This bounds the depth of the tree and of any recursion over it.
    if (!self_closing && !is_void_element(name) && stack_.size() < kMaxOpenElements) {
      stack_.push_back(index);
    }
    return true;
  }

  static void read_attributes(std::string_view text, std::map<std::string, std::string>& out) {
    while (true) {
      text = trim_start_unicode(text);
      // A lone "/" is what remains of a self-closing tag, not an attribute.
      if (text.empty() || text == "/") return;
      std::size_t name_end = 0;
      while (name_end < text.size() && !is_ascii_white_space(text[name_end]) && text[name_end] != '=') ++name_end;
      if (name_end == 0) return;
      std::string name = daxo::ascii_lowercase(text.substr(0, name_end));
      text = trim_start_unicode(text.substr(name_end));
      std::string_view value;
      if (!text.empty() && text[0] == '=') {
        text = trim_start_unicode(text.substr(1));
        if (text.empty()) {
          value = {};
        } else if (text[0] == '"' || text[0] == '\'') {
          std::size_t close = text.find(text[0], 1);
          if (close == std::string_view::npos) {
            value = text.substr(1);
            text = {};
          } else {
            value = text.substr(1, close - 1);
            text = text.substr(close + 1);
          }
        } else {
          std::size_t ws = find_unicode_white_space(text);
          value = text.substr(0, ws);
          text = text.substr(ws);
        }
      }
      // A repeated attribute overwrites the earlier value. One without "=" is stored with an empty
      // value.
      out[std::move(name)] = html_decode_entities(value);
    }
  }

  // Raw text of style and script: up to "</name" in any ASCII case; the
  // closing tag itself is then read as an ordinary closing tag.
  bool read_raw_text(const std::string& name) {
    std::string needle = "</" + name;
    std::size_t close = find_ignore_case(in_, needle, pos_);
    if (close == std::string_view::npos) {
      pos_ = in_.size();
      return false;
    }
    if (name == "style") {
      result_.style_sheet.append(in_.substr(pos_, close - pos_));
      // The newline keeps the sheets of several "style" elements apart.
      result_.style_sheet.push_back('\n');
    }
    // Stops in front of the closing tag. No "style" or "script" is ever on the stack, so
    // close_element later finds no match and ignores it.
    pos_ = close;
    return true;
  }

  // A view of the caller's text, which must outlive the reader; the nodes hold copies.
  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> stack_;
  HtmlParseResult result_;
};

}  // namespace

std::string html_decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // Looks for the ";" only in the 31 bytes after the "&", which keeps text with many bare
    // ampersands from being scanned to its end each time.
    std::size_t semi = text.substr(amp + 1, 31).find(';');
    if (semi == std::string_view::npos) {
      // A bare "&" is kept, and reading resumes right behind it.
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    semi += amp + 1;
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> cp;
    for (const NamedReference& r : kNamed) {
      if (r.name == name) cp = r.cp;
    }
    if (!cp) cp = numeric_reference(name);
    if (cp) {
      daxo::append_utf8(out, *cp);
    } else {
      // An unknown or invalid reference stays as written, with its "&" and ";".
      out.append(text.substr(amp, semi - amp + 1));
    }
    i = semi + 1;
  }
  return out;
}

HtmlParseResult html_parse(std::string_view html) { return Reader(html).run(); }

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
