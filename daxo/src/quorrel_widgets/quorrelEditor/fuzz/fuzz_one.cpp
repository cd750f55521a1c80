// One fuzz input through the HTML reader, the CSS reader, the document
// builder and the rope. Shared by the libFuzzer target (fuzz_main.cpp,
// built by scripts/fuzz-editor-html.sh) and the corpus smoke test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"
#include "quorrel_widgets/quorrelEditor/rope.hpp"
#ifdef DAXO_EDITOR_FUZZ_LAYOUT
#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"
#endif

namespace qe = daxo::quorrel_widgets::quorrel_editor;

int editor_html_fuzz_one(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The editor repairs outside text to valid UTF-8 before loading it, so
  // the document text and the rope hold the same bytes.
  auto doc = qe::editorhtml::html_build_document(qe::repair_utf8(input));
  qe::Rope rope(doc.text);
  if (rope.len_bytes() != doc.text.size()) __builtin_trap();
#ifdef DAXO_EDITOR_FUZZ_LAYOUT
  // The document layout on the fixed-advance service (the unit-test build
  // links the renderer's text types; the clang fuzz build does not).
  auto layout = qe::html_layout_build(doc, 50.0f + static_cast<float>(size % 700), 1.0f + static_cast<float>(size % 3),
                                      size % 2 == 0, std::make_shared<qe::FixedAdvanceService>());
  if (!(layout->content_height >= 0)) __builtin_trap();
  (void)qe::html_hit_test(*layout, 10, layout->content_height / 2);
  (void)qe::html_caret_rect(*layout, doc.text.size() / 2);
#endif
  auto rules = qe::editorhtml::css_parse_rules(input);
  (void)rules;
  // Raw (possibly ill-formed) text in the rope, then a few edits.
  qe::Rope raw(input);
  raw.insert(size / 2, input.substr(0, size / 3));
  raw.remove(size / 4, size / 2);
  for (std::uint64_t line = 0; line < raw.len_lines() && line < 64; ++line) {
    auto r = raw.line_content_range(line);
    if (r.start > r.end) __builtin_trap();
  }
  return 0;
}
