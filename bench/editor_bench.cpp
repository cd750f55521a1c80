// Rich text editor: HTML load plus first layout against measuring the same
// paragraphs directly; the soft-wrap layout pass of a wheel-notch scroll and
// of a resize frame on 400 against 40,000 lines (ratios in one run; the
// paint and compose parts of a frame are not included); a one-row scroll
// answered by a content shift against one that repaints, each with the
// frame's publication, in a real controller.
// Targets (measured at load 21 on four cores): the HTML load and first layout
// at most 1.3 times measuring the same paragraphs directly (the parse and the
// document on top; 16.9 against 15.9 ms, 1.06); the wheel-notch and resize
// passes on 40,000 lines at most 1.5 times those on 400 (they walk only the
// lines in view; 1.24 and 1.00, 1.00 with the pointer moving); a content-shift
// scroll at most 0.15 of one that repaints (0.03; 0.09 with the pointer moving,
// which adds the hover pass).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/quorrelEditor/html_request.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_scroll_geometry.hpp"

namespace qe = daxo::quorrel_widgets::quorrel_editor;

namespace {

// About 64 KB of paragraphs; `salt` makes the texts new so the renderer's
// text memo is cold.
std::string html_document(int salt) {
  std::string html = "<html><body>";
  int i = 0;
  while (html.size() < 64 * 1024) {
    html += "<p>Paragraph " + std::to_string(i++) + " salt " + std::to_string(salt) +
            " with <b>some bold</b> words and <i>italic</i> text that wraps over a line or two "
            "in the about dialog of the calendar.</p>";
  }
  return html + "</body></html>";
}

const qe::DisplayTriple kDisplay{1280, 800, 1};
const qe::EditorRect kArea{0, 0, 2 * 600.0f / 1280, 2 * 500.0f / 800};

void BM_HtmlLoadAndFirstLayout(benchmark::State& state) {
  int salt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string html = html_document(++salt);
    qe::QuorrelEditor e = qe::editor_set_html_mode(qe::QuorrelEditor(), true);
    state.ResumeTiming();
    qe::editor_load_html(e, std::move(html));
    benchmark::DoNotOptimize(qe::html_layout_ensure(e, kArea, kDisplay));
  }
}
BENCHMARK(BM_HtmlLoadAndFirstLayout)->Unit(benchmark::kMillisecond);

void BM_HtmlMeasureParagraphsDirectly(benchmark::State& state) {
  int salt = 1000000;
  auto service = qe::renderer_text_service();
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = qe::editorhtml::html_build_document(html_document(++salt));
    const float width = std::floor((600.0f - 16.0f) / qe::editor_width_quantum()) * qe::editor_width_quantum();
    state.ResumeTiming();
    float total = 0;
    qe::editorhtml::html_for_each_paragraph(doc.root, [&](const qe::editorhtml::HtmlParagraph& p) {
      auto r = qe::html_paragraph_text_request(p, width, 1, 1, true);
      total += service->height(r.request);
    });
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_HtmlMeasureParagraphsDirectly)->Unit(benchmark::kMillisecond);

struct SoftWrapFixture {
  qe::EditorInstant t{1, 0};
  qe::QuorrelEditor e;
  explicit SoftWrapFixture(int lines) : e(env()) {
    e.soft_wrap = true;
    e.word_wrap = true;
    e.read_only = true;
    std::string text;
    for (int i = 0; i < lines; ++i) {
      text += "Licence line " + std::to_string(i) + ": permission is hereby granted to use";
      if (i % 5 == 0) text += " and copy the software, subject to the conditions that follow below here";
      text += "\n";
    }
    qe::editor_set_text(e, std::move(text));
    // Let the re-measure sweep finish, then settle at the middle.
    for (int i = 0; i < 100000; ++i) {
      pass();
      auto c = e.soft_wrap_cache.borrow();
      if ((*c)->key.provisional == 0) break;
    }
    e.scroll_y = e.max_scroll_y / 2;
    e.scroll_anchor.valid = false;
    pass();
  }
  qe::EditorEnvironment env() {
    qe::EditorEnvironment v;
    v.clock = [this] { return t; };
    return v;
  }
  void pass(const qe::EditorRect& area = kArea) {
    t = qe::editor_after(t, std::chrono::milliseconds(17));
    benchmark::DoNotOptimize(qe::soft_wrap_visible_lines(e, area, kDisplay, true));
  }
};

void BM_SoftWrapWheelNotch(benchmark::State& state) {
  SoftWrapFixture f(static_cast<int>(state.range(0)));
  bool down = true;
  for (auto _ : state) {
    qe::editor_apply_scroll(f.e, kDisplay, down ? 0.12f : -0.12f);
    down = !down;
    f.pass();
  }
}
BENCHMARK(BM_SoftWrapWheelNotch)->Arg(400)->Arg(40000)->Unit(benchmark::kMicrosecond);

// The same notch with the pointer handlers bound: after each pass the
// pointer moves over the text (hover and pointer shape, which looks for an
// address under it), as the window runtime asks on every motion.
void BM_SoftWrapWheelNotchPointerMoving(benchmark::State& state) {
  namespace qc = daxo::quorrel_controller;
  SoftWrapFixture f(static_cast<int>(state.range(0)));
  f.e.line_numbers = false;
  const qc::LayoutRect local{{0, 0}, {kArea.w, kArea.h}};
  const qc::ViewportMetrics m{kDisplay.surface_width, kDisplay.surface_height, kDisplay.scale};
  const qe::EditorRect text_area = qe::editor_text_area(f.e, kArea, kDisplay);
  f.pass(text_area);
  bool down = true;
  int step = 0;
  for (auto _ : state) {
    qe::editor_apply_scroll(f.e, kDisplay, down ? 0.12f : -0.12f);
    down = !down;
    f.pass(text_area);
    const qc::Vec2 p{text_area.left() + text_area.w * static_cast<float>(step++ % 97) / 97.0f, text_area.cy};
    benchmark::DoNotOptimize(f.e.on_hover_move(p, local, m));
    benchmark::DoNotOptimize(f.e.cursor_at(p, local, m));
  }
}
BENCHMARK(BM_SoftWrapWheelNotchPointerMoving)->Arg(400)->Arg(40000)->Unit(benchmark::kMicrosecond);

void BM_SoftWrapResizeFrame(benchmark::State& state) {
  SoftWrapFixture f(static_cast<int>(state.range(0)));
  int step = 0;
  for (auto _ : state) {
    qe::EditorRect area = kArea;
    area.w = 2 * (500.0f + static_cast<float>(step++ % 200)) / 1280;
    f.t = qe::editor_after(f.t, std::chrono::milliseconds(1));  // still resizing
    benchmark::DoNotOptimize(qe::soft_wrap_visible_lines(f.e, area, kDisplay, true));
  }
}
BENCHMARK(BM_SoftWrapResizeFrame)->Arg(400)->Arg(40000)->Unit(benchmark::kMicrosecond);

// A 4,000-line licence text mounted in a controller, scrolled by one row
// (20 px) down and up: `repaint` forces the repaint a shift avoids.
void scroll_frames(benchmark::State& state, bool repaint, bool pointer = false) {
  namespace qc = daxo::quorrel_controller;
  SoftWrapFixture f(4000);
  f.e.scroll_reporting = true;  // pixel scrolling
  qc::Controller c{qc::ViewportMetrics{kDisplay.surface_width, kDisplay.surface_height, 1}};
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{0, 0}, {1.9f, 1.9f}},
                                                       qc::LayoutParams{}, std::make_unique<qe::QuorrelEditor>(std::move(f.e)));
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, qc::Instant{1, 0}, {1, 1, 1, 1});
  const float row = 2 * 20.0f / kDisplay.surface_height;
  bool down = true;
  int step = 0;
  for (auto _ : state) {
    qc::controller_scroll_by(c, id, down ? row : -row);
    down = !down;
    if (pointer) {
      // The pointer moving over the text: the controller's hover pass and
      // the pointer shape the window runtime asks for.
      const qc::Vec2 p{-0.8f + 1.6f * static_cast<float>(step++ % 89) / 89.0f, 0.1f};
      qc::controller_dispatch_pointer_move(c, p);
      const auto frame = qc::controller_widget_frame(c, id);
      benchmark::DoNotOptimize(c.widget(id)->cursor_at({p.x - frame->center.x, p.y - frame->center.y},
                                                      qc::LayoutRect{{0, 0}, frame->size}, c.metrics));
    }
    if (repaint) qc::controller_invalidate_widget(c, id);
    qc::publish_scene(out, nullptr, c, qc::Instant{1, 0}, {1, 1, 1, 1});
    benchmark::DoNotOptimize(out);
  }
}
void BM_ScrollByContentShift(benchmark::State& state) { scroll_frames(state, false); }
void BM_ScrollWithRepaint(benchmark::State& state) { scroll_frames(state, true); }
BENCHMARK(BM_ScrollByContentShift)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollWithRepaint)->Unit(benchmark::kMicrosecond);
void BM_ScrollByContentShiftPointerMoving(benchmark::State& state) { scroll_frames(state, false, true); }
void BM_ScrollWithRepaintPointerMoving(benchmark::State& state) { scroll_frames(state, true, true); }
BENCHMARK(BM_ScrollByContentShiftPointerMoving)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollWithRepaintPointerMoving)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
