// Basic widgets: the theme store read (`current_theme`) against an
// uncontended shared lock plus a copy of the same bytes, alone and with four
// readers and a publication every millisecond (p99 from one run, and heap
// allocations per read through a replaced operator new); and the warm
// repaint of a 300-widget page against emitting the same boxes, texts and
// images directly.
// Targets (measured at load 19 on four cores): the theme read at most 1.5 times
// the shared lock plus copy, with no allocation (24.7 against 18.5 ns, 1.34);
// with four readers and a publication every millisecond its p99 at most 500 ns
// (measured 51 to 370 ns in seven runs at load 4 to 21; `ratio`, the p99
// against the uncontended p99, went from 1.0 to 7.3: it follows how the
// readers' cores pass the lock's cache line between them, not the store); the
// warm repaint of 300 widgets at most 2.5 times emitting the same boxes, texts
// and images directly (the widgets' own paint calls and layout reads on top;
// 104 against 51 us, 2.04).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/chips/chips_panel.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/text/label.hpp"

#include "alloc_counter.hpp"

namespace {

namespace themes = daxo_app_shared::appthemes;
namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;

// The baseline: the same record behind an uncontended shared lock.
std::shared_mutex g_lock;
themes::ThemeSnapshot g_copy;
themes::ThemeSnapshot baseline_read() {
  std::shared_lock guard(g_lock);
  return g_copy;
}

void BM_CurrentTheme(benchmark::State& state) {
  themes::init_theme_store_once();
  const auto before = daxo::bench::allocations_so_far();
  for (auto _ : state) benchmark::DoNotOptimize(themes::current_theme());
  state.counters["allocs_per_read"] =
      static_cast<double>(daxo::bench::allocations_so_far() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CurrentTheme);

void BM_SharedLockCopyBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(baseline_read());
}
BENCHMARK(BM_SharedLockCopyBaseline);

template <class Read>
double p99_ns(Read read, bool contended) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  if (contended) {
    for (int i = 0; i < 3; ++i)
      others.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(read());
      });
    others.emplace_back([&] {
      bool dark = false;
      while (!stop.load(std::memory_order_relaxed)) {
        themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(), dark);
        dark = !dark;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::vector<double> samples;
  samples.reserve(200000);
  for (int i = 0; i < 200000; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read());
    const auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  stop = true;
  for (auto& t : others) t.join();
  std::nth_element(samples.begin(), samples.begin() + samples.size() * 99 / 100, samples.end());
  return samples[samples.size() * 99 / 100];
}

// Four readers (this one measured) and a publication every millisecond,
// against the uncontended baseline, in one run.
void BM_CurrentThemeP99Ratio(benchmark::State& state) {
  for (auto _ : state) {
    const double contended = p99_ns([] { return themes::current_theme(); }, true);
    const double baseline = p99_ns(baseline_read, false);
    state.counters["p99_contended_ns"] = contended;
    state.counters["p99_baseline_ns"] = baseline;
    state.counters["ratio"] = contended / baseline;
  }
}
BENCHMARK(BM_CurrentThemeP99Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

// A page of 300 widgets, painted once to warm every memo.
struct Page {
  std::vector<std::unique_ptr<qc::QuorrelWidget>> widgets;
  std::vector<qc::LayoutRect> frames;
  qc::ViewportMetrics m{1280, 4000, 1};
  Page() {
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    for (int i = 0; i < 60; ++i) {
      const float y = 1.0f - (static_cast<float>(i) + 0.5f) * 2.0f / 60.0f;
      auto at = [&](float cx, float w) { return qc::LayoutRect{{cx, y}, {w, 2.0f / 60.0f * 0.8f}}; };
      widgets.push_back(qw::quorrel_button::QuorrelButton::make("Button " + std::to_string(i)));
      frames.push_back(at(-0.8f, 0.3f));
      auto label = std::make_unique<qw::quorrel_label::QuorrelLabel>("A label of row " + std::to_string(i));
      widgets.push_back(std::move(label));
      frames.push_back(at(-0.4f, 0.3f));
      auto tile = qw::quorrel_list_tile::QuorrelListTile::make("Meeting " + std::to_string(i) +
                                                               " with a title that is far too long to fit");
      tile->subtitle = "10:30";
      widgets.push_back(std::move(tile));
      frames.push_back(at(0.0f, 0.35f));
      auto check = qw::quorrel_checkbox::QuorrelCheckbox::make(i % 2 == 0);
      check->label = "Option " + std::to_string(i);
      widgets.push_back(std::move(check));
      frames.push_back(at(0.4f, 0.3f));
      auto chips = qw::quorrel_chips_panel::QuorrelChipsPanel::make();
      for (int k = 0; k < 3; ++k) {
        qw::quorrel_chips_panel::Chip c;
        c.id = static_cast<std::uint64_t>(k + 1);
        c.label = "Chip " + std::to_string(k);
        chips->chips.push_back(std::move(c));
      }
      widgets.push_back(std::move(chips));
      frames.push_back(at(0.8f, 0.38f));
    }
    for (std::size_t i = 0; i < widgets.size(); ++i) (void)widgets[i]->paint(frames[i], m);
  }
};

Page& page() {
  static Page* p = new Page;
  return *p;
}

void BM_WarmRepaint300(benchmark::State& state) {
  Page& p = page();
  for (auto _ : state) {
    for (std::size_t i = 0; i < p.widgets.size(); ++i) benchmark::DoNotOptimize(p.widgets[i]->paint(p.frames[i], p.m));
  }
}
BENCHMARK(BM_WarmRepaint300)->Unit(benchmark::kMicrosecond);

// The same primitives emitted directly: boxes with paint_box, texts with
// paint_text_layout, images as items.
void BM_DirectEmission300(benchmark::State& state) {
  Page& p = page();
  struct Recorded {
    std::vector<qc::LayoutRect> boxes;
    std::vector<qw::TextPaintItem> texts;
    std::vector<qc::PaintImage> images;
  };
  std::vector<Recorded> recorded;
  auto collect = [&](const qc::PaintList& l, Recorded& r, auto& self) -> void {
    for (const auto& rect : l.rects) r.boxes.push_back({{rect.rect[0], rect.rect[1]}, {rect.rect[2], rect.rect[3]}});
    for (const auto& t : l.texts) {
      qw::TextPaintItem item;
      item.text = t.text.str();
      item.rect = {{t.box[0] + t.box[2] / 2, t.box[1] - t.box[3] / 2}, {t.box[2], t.box[3]}};
      item.font_size = t.font_size;
      item.line_height = t.line_height;
      item.colour = t.colour;
      r.texts.push_back(std::move(item));
    }
    for (const auto& img : l.images) r.images.push_back(img);
    for (const auto& c : l.children)
      if (c.list) self(*c.list, r, self);
  };
  for (std::size_t i = 0; i < p.widgets.size(); ++i) {
    Recorded r;
    collect(p.widgets[i]->paint(p.frames[i], p.m), r, collect);
    recorded.push_back(std::move(r));
  }
  const auto style = daxo::quorrel_renderer::solid_box_border({0.5f, 0.5f, 0.5f, 1}, 1, 8);
  for (auto _ : state) {
    for (const Recorded& r : recorded) {
      qc::PaintList list;
      for (const auto& b : r.boxes) daxo::quorrel_renderer::paint_box(list, b, p.m, {1, 1, 1, 1}, style);
      for (const auto& t : r.texts) qw::paint_text_layout(t, list, p.m);
      for (const auto& img : r.images) list.images.push_back(img);
      benchmark::DoNotOptimize(list);
    }
  }
}
BENCHMARK(BM_DirectEmission300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
