// The licences dialog's data, as ratios within one run:
//   - SearchKeystroke: one keystroke's search (trim, root-locale lowering of
//     the query, one substring test per key, the mask) over a synthetic
//     1,200-entry index, against a bare find loop over the same pre-lowered
//     keys with a pre-lowered query. Target <= 2 (`ratio`); also the
//     allocations per keystroke.
//   - IndexParse: reading a synthetic 280 KB index into components, against
//     a plain DOM parse of the same bytes. Target <= 1.5 (`ratio`).
//   - DocumentOpen: the largest built-in document opened in the document
//     viewer up to its first laid-out frame (two overlay passes), against a
//     bare editor loading the same HTML and laid out once. Target <= 1.5.
// Measured and reported (counters), not asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "shell/dialogs/documents/document_dialog.hpp"
#include "shell/dialogs/documents/embedded_documents.hpp"
#include "shell/dialogs/documents/licence_index.hpp"

namespace {

namespace docs = daxo_app_shared::shell::documents;
using Clock = std::chrono::steady_clock;

const char* const kLicences[] = {"MIT", "Apache-2.0", "BSD-3-Clause", "LGPL-2.1-or-later", "GPL-2+", "Zlib",
                                 "OFL-1.1", "MIT OR Apache-2.0"};

std::vector<docs::LicenceComponent> synthetic(std::size_t n) {
  std::vector<docs::LicenceComponent> out;
  for (std::size_t i = 0; i < n; ++i) {
    docs::LicenceComponent c;
    c.name = "lib" + std::to_string(i * 7919 % 100000) + "-component-" + std::to_string(i) + " 1." + std::to_string(i % 40) + ".0-" +
             std::to_string(i % 9) + "+deb12u1";
    c.licence = kLicences[i % 8];
    c.source = "https://sources.example.org/projects/component-" + std::to_string(i) + "/releases";
    for (std::size_t r = 0; r < 1 + i % 3; ++r) c.notices.push_back({i * 1000 + r * 100, 100 + r});
    out.push_back(std::move(c));
  }
  return out;
}

// The writer's shape: keys in order, one blank after colons and commas.
std::string index_text(const std::vector<docs::LicenceComponent>& components) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& c : components) {
    nlohmann::ordered_json e;
    e["name"] = c.name;
    e["licence"] = c.licence;
    e["source"] = c.source;
    e["notices"] = nlohmann::ordered_json::array();
    for (const auto& r : c.notices) e["notices"].push_back({r.offset, r.length});
    all.push_back(std::move(e));
  }
  return all.dump() + "\n";
}

template <class F>
double seconds(int rounds, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void SearchKeystroke(benchmark::State& state) {
  const auto components = synthetic(1200);
  const std::vector<std::string> keys = docs::licence_search_keys(components);
  std::vector<bool> mask;
  docs::licence_search_mask(keys, "", mask);
  const std::string query = " MIT ";
  const std::string lowered = "mit";
  std::vector<bool> bare(keys.size());
  double ours = 0, plain = 0;
  std::uint64_t allocs = 0, keystrokes = 0;
  for (auto _ : state) {
    const std::uint64_t before = daxo::bench::thread_allocations_so_far();
    ours += seconds(50, [&] { benchmark::DoNotOptimize(docs::licence_search_mask(keys, query, mask)); });
    allocs += daxo::bench::thread_allocations_so_far() - before;
    keystrokes += 50;
    plain += seconds(50, [&] {
      for (std::size_t i = 0; i < keys.size(); ++i) bare[i] = keys[i].find(lowered) != std::string::npos;
      benchmark::DoNotOptimize(bare);
    });
  }
  state.counters["ratio"] = ours / plain;
  state.counters["allocs_per_keystroke"] = static_cast<double>(allocs) / static_cast<double>(keystrokes);
}
BENCHMARK(SearchKeystroke)->Unit(benchmark::kMicrosecond);

void IndexParse(benchmark::State& state) {
  // About 280 KB: entries until the text reaches it.
  std::size_t n = 1000;
  std::string text = index_text(synthetic(n));
  while (text.size() < 280000) text = index_text(synthetic(n += 50));
  double ours = 0, dom = 0;
  for (auto _ : state) {
    ours += seconds(5, [&] {
      auto read = docs::licence_index_read(text);
      benchmark::DoNotOptimize(read);
    });
    dom += seconds(5, [&] {
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
    });
  }
  state.counters["ratio"] = ours / dom;
  state.counters["index_bytes"] = static_cast<double>(text.size());
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(IndexParse)->Unit(benchmark::kMillisecond);

void DocumentOpen(benchmark::State& state) {
  namespace qc = daxo::quorrel_controller;
  namespace ov = daxo::quorrel_overlay::runtime;
  namespace qe = daxo::quorrel_widgets::quorrel_editor;
  std::string_view text;
  for (auto set : {docs::DocumentSet::Terms, docs::DocumentSet::Privacy, docs::DocumentSet::About}) {
    std::string_view t = docs::embedded_document(set, daxo_app_shared::AppLanguage::En);
    if (t.size() > text.size()) text = t;
  }
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  const qc::WidgetId page =
      qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page")).first;
  qc::controller_flush_layout(c);
  auto pass = [&] {
    for (int i = 0; i < 2; ++i) {
      ov::overlay_runtime_frame_pass(overlays, c);
      qc::controller_flush_layout(c);
    }
  };
  double ours = 0, bare = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    docs::DocumentDialogHandle h = docs::open_document_dialog(
        overlays, {docs::document_editor(true), "Terms and Conditions", std::string(text), {}, docs::kDocumentContentHeight, true});
    pass();
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    ov::overlay_close(overlays, h.id);
    docs::document_dialog_handle_drop(h);
    pass();

    start = Clock::now();
    qe::QuorrelEditor editor = docs::document_editor(true);
    qe::editor_load_html(editor, std::string(text));
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    const qc::WidgetId w = qc::controller_add_child_widget(c, page, qc::LayoutRect{{0, 0}, {1.28f, 1.49f}}, fill,
                                                           std::make_unique<qe::QuorrelEditor>(std::move(editor)));
    qc::controller_flush_layout(c);
    bare += std::chrono::duration<double>(Clock::now() - start).count();
    qc::controller_remove_widget(c, w);
    qc::controller_flush_layout(c);
  }
  state.counters["ratio"] = ours / bare;
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(DocumentOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
