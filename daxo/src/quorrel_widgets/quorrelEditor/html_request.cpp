#include "quorrel_widgets/quorrelEditor/html_request.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrel_renderer/scene_text/scene_text.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

using editorhtml::CssLengthKind;
using editorhtml::HtmlStyle;

std::uint32_t pack_rgba(const editorhtml::Rgba& c) {
  return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
         (static_cast<std::uint32_t>(c.b) << 16) | (static_cast<std::uint32_t>(c.a) << 24);
}

float resolved_line_height(const HtmlStyle& s) {
  float lh = s.line_height.kind == CssLengthKind::Px ? s.line_height.value
                                                     : s.font_size * s.line_height.value / 100.0f;
  if (std::isnan(lh) || std::isnan(s.font_size)) return lh;
  return std::max(lh, s.font_size);
}

HtmlParagraphRequest html_paragraph_text_request(const editorhtml::HtmlParagraph& p, float max_width,
                                                 float max_height, float scale, bool wrap) {
  HtmlParagraphRequest out;
  out.colour = pack_rgba(p.style.color);
  out.runs.reserve(p.runs.size());
  for (const editorhtml::HtmlRun& r : p.runs) {
    quorrel_controller::StyleRun run;
    run.start = r.start;
    run.end = r.end;
    const float fs = std::max(r.style.font_size * scale, 1.0f);
    const float lh = std::max(resolved_line_height(r.style) * scale, fs);
    run.face = std::array<std::uint32_t, 2>{std::bit_cast<std::uint32_t>(fs), std::bit_cast<std::uint32_t>(lh)};
    run.weight = r.style.monospace ? 1 : 0;
    run.foreground = pack_rgba(r.style.color);
    run.underline = r.style.underline ? 1 : 0;
    run.underline_colour = pack_rgba(r.style.color);
    if (r.style.background) run.background = pack_rgba(*r.style.background);
    run.extra = {static_cast<std::uint8_t>(r.style.font_style), r.style.font_weight};
    out.runs.push_back(run);
  }
  out.spans.reserve(out.runs.size());
  for (const auto& run : out.runs) {
    out.spans.push_back(daxo::scene_text::text_span_for_style_run(run, out.colour));
  }
  TextMeasureRequest& q = out.request;
  q.text = p.text;
  q.spans = out.spans;
  q.width_limit = std::max(max_width, 1.0f);
  q.height_limit = std::max(max_height, 1.0f);
  q.font_size = p.style.font_size * scale;
  q.line_height = resolved_line_height(p.style) * scale;
  q.unbounded_height = 1;
  q.face_a = p.style.monospace ? 1 : 0;
  q.face_b = 1;
  q.face_c = static_cast<std::uint8_t>(p.style.font_style);
  q.wrap_mode = wrap && !p.style.no_wrap ? 3 : 0;
  q.face_d = p.style.font_weight;
  q.h_align = static_cast<std::uint8_t>(p.style.text_align);
  return out;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
