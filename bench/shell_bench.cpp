// The shell frame: a full view build (mount, first route, layout and
// compose) against a quiet routed frame on the month page, a mid-slide frame
// (panel step, placement, compose) against a full layout and compose, and a
// routed frame after a 1-pixel resize against the view build. With contacts:
// the view build and a quiet routed frame on the contacts page with 500
// rows, and quiet month-page frames while the hidden contacts list holds 50
// or 5,000 rows; with the program's contacts service, an idle frame at 50
// and 5,000 contacts (allocations counted) and one arriving picture against
// the first build of 500 rows.
// Targets (measured at load 23 on four cores): a quiet routed frame at most 2 %
// of the view build (2.8 against 339 us, 0.8 %); the mid-slide frame at most
// 0.1 of a full layout and compose (1.6 against 33.9 us, 0.047); the frame
// after a 1-pixel resize at most 0.3 of the view build (73.6 us, 0.22); on the
// contacts page the quiet frame at most 1 % of its build with 500 rows (1.45
// against 2,223 us); the quiet month frames and the program's idle contacts
// frames with 5,000 contacts at most 1.2 times with 50 (0.96 and 1.02), with no
// allocation; one arriving picture at most 0.25 of the first build (0.041); the
// accept during a search with 5,000 held contacts at most 1.3 times with 50
// (the apply and the frame rebuild the shown page, not the held list; 1,327
// against 1,115 us, 1.19).
#include <benchmark/benchmark.h>

#include <chrono>

#include "alloc_counter.hpp"

#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/shell.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;

// A contacts service holding `n` accepted contacts whose rows are text
// rows of 48 pixels, as the contacts subsystem's rows stand.
class BenchContacts final : public ContactsService {
 public:
  explicit BenchContacts(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      AcceptedContact a;
      a.texts = {"user-" + std::to_string(i), "Contact " + std::to_string(i), "c" + std::to_string(i) + "@example.com",
                 "", "", "", "", "", "", "", "accepted"};
      snapshot_->accepted.push_back(std::move(a));
    }
    snapshot_->accepted_total = n;
  }
  std::shared_ptr<const RelationshipsSnapshot> relationships() override { return snapshot_; }
  std::uint64_t relationships_revision() override { return 1; }
  bool load_busy() override { return false; }
  bool more_to_load() override { return false; }
  void load_more() override {}
  bool reload(bool, ContactsDoneMarker) override { return false; }
  void open_request_dialog() override {}
  void open_search_dialog() override {}
  void open_block_dialog() override {}
  void build_rows(qc::Controller& c, qc::WidgetId list, ContactsRowItems items, float) override {
    if (const qc::WidgetNode* node = c.node(list)) {
      for (const qc::WidgetId child : std::vector<qc::WidgetId>(node->children)) qc::controller_remove_widget(c, child);
    }
    qc::LayoutParams p;
    p.min_height = p.max_height = 48;
    for (const ContactsRowItem& item : *items) {
      const auto* a = std::get_if<AcceptedContact>(&item);
      qc::controller_add_child_widget(c, list, {}, p,
                                      std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(
                                          a ? a->texts[1] : std::string("-")));
    }
    qc::controller_mark_layout_dirty(c, list);
  }

 private:
  std::shared_ptr<RelationshipsSnapshot> snapshot_ = std::make_shared<RelationshipsSnapshot>();
};

struct Rig {
  std::shared_ptr<ShellView> view;
  ShellHandle shell = shell_state_new();
  std::unique_ptr<qc::Controller> c;
  // The page the frames route, and the page shown first after a build (the
  // contacts page builds its rows only while shown).
  ShellPage page = ShellPage::CalendarMonth;
  std::optional<ShellPage> visit_first;
  explicit Rig(std::shared_ptr<ContactsService> contacts = nullptr) {
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    ShellPorts ports;
    ports.clock = [] { return Instant{100, 0}; };
    ports.language = [] { return AppLanguage::En; };
    ports.signed_in = [] { return false; };
    ports.account_has_no_calendars = [] { return false; };
    ports.ready_user_key = [] { return std::optional<std::string>(); };
    ports.secure_read = [] { return SecureRead(); };
    ports.contacts = std::move(contacts);
    view = std::make_shared<ShellView>(ports, host::page_states_new(qcal::CalendarStore{}));
    std::lock_guard g(shell->lock);
    shell->state.page = ShellPage::CalendarMonth;
  }
  void show(ShellPage p) {
    std::lock_guard g(shell->lock);
    shell->state.page = p;
  }
  void build() {
    c = std::make_unique<qc::Controller>(qc::ViewportMetrics{1280, 800, 1});
    view->drop_shell_view_state();
    view->build_shell_view(*c, shell, {}, 0, 1);
    if (visit_first) {
      show(*visit_first);
      frame(true);
      show(page);
    }
    frame(true);
  }
  void frame(bool changed = false) {
    view->route_shell_frame(*c, shell, {c->metrics.width_px, c->metrics.height_px, 1}, changed);
    // As the window loop does: layout only when asked, compose only what changed.
    if (c->needs_layout) qc::controller_flush_layout(*c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*c));
  }
};

void BM_ShellViewBuild(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.build();
}
BENCHMARK(BM_ShellViewBuild)->Unit(benchmark::kMicrosecond);

void BM_QuietRoutedFrame(benchmark::State& state) {
  Rig rig;
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame();
  for (auto _ : state) rig.frame();
}
BENCHMARK(BM_QuietRoutedFrame)->Unit(benchmark::kMicrosecond);

// A settled frame that may carry changes: the month page's checks (store
// generation, theme, taps, commands) run and find nothing to do.
void BM_QuietRoutedFrameWithChecks(benchmark::State& state) {
  Rig rig;
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame(true);
  for (auto _ : state) rig.frame(true);
}
BENCHMARK(BM_QuietRoutedFrameWithChecks)->Unit(benchmark::kMicrosecond);

// The view build with the contacts page shown and its rows built.
void BM_ContactsViewBuild(benchmark::State& state) {
  Rig rig(std::make_shared<BenchContacts>(static_cast<std::size_t>(state.range(0))));
  rig.page = ShellPage::Contacts;
  rig.show(ShellPage::Contacts);
  for (auto _ : state) rig.build();
}
BENCHMARK(BM_ContactsViewBuild)->Arg(500)->Unit(benchmark::kMicrosecond);

// A settled frame on the contacts page with its rows (the section's checks
// run and find nothing to do).
void BM_QuietRoutedFrameContacts(benchmark::State& state) {
  Rig rig(std::make_shared<BenchContacts>(static_cast<std::size_t>(state.range(0))));
  rig.page = ShellPage::Contacts;
  rig.show(ShellPage::Contacts);
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame(true);
  for (auto _ : state) rig.frame(true);
}
BENCHMARK(BM_QuietRoutedFrameContacts)->Arg(500)->Unit(benchmark::kMicrosecond);

// Quiet month-page frames while the contacts page, visited once so its rows
// exist, is hidden: its row count must not matter.
void BM_QuietRoutedFrameHiddenContacts(benchmark::State& state) {
  Rig rig(std::make_shared<BenchContacts>(static_cast<std::size_t>(state.range(0))));
  rig.visit_first = ShellPage::Contacts;
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame(true);
  for (auto _ : state) rig.frame(true);
}
BENCHMARK(BM_QuietRoutedFrameHiddenContacts)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The program's contacts service over a page holding `n` accepted contacts
// (one shared 20 KB picture each), 500 saved contacts and 200 requests.
std::shared_ptr<relationships::ContactsPage> bench_contacts_page(std::size_t n) {
  auto page = std::make_shared<relationships::ContactsPage>();
  auto s = std::make_shared<RelationshipsSnapshot>();
  for (std::size_t i = 0; i < n; ++i) {
    AcceptedContact a;
    a.texts = {"user-" + std::to_string(i), "Contact " + std::to_string(i), "@c" + std::to_string(i), "https://m/p"};
    a.texts.resize(14);
    a.picture = std::make_shared<const std::string>(20 * 1024, 'p');
    s->accepted.push_back(std::move(a));
  }
  for (std::size_t i = 0; i < 500; ++i) {
    ContactEntry e;
    e.texts = {"s-" + std::to_string(i), "", "external_email", "external_email:s@x", "", "s@x"};
    s->saved.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < 200; ++i) {
    ContactEntry e;
    e.texts = {"r-" + std::to_string(i), "", "user", "user:u", "u"};
    (i % 2 ? s->incoming : s->outgoing).push_back(std::move(e));
  }
  s->accepted_total = n;
  s->saved_total = 500;
  std::lock_guard guard(page->state->lock);
  page->state->value.snapshot = std::move(s);
  page->state->value.revision = 1;
  return page;
}

// An idle frame of the contacts page with the program's service: the
// revision stands, nothing is read or copied (compare 50 with 5000).
void BM_IdleFrameProgramContacts(benchmark::State& state) {
  Rig rig(make_contacts_service(ContactsPageHandles{bench_contacts_page(static_cast<std::size_t>(state.range(0)))}));
  rig.page = ShellPage::Contacts;
  rig.show(ShellPage::Contacts);
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame(true);
  const std::uint64_t before = daxo::bench::thread_allocations_so_far();
  for (auto _ : state) rig.frame(true);
  // Target: none.
  state.counters["allocations_per_frame"] =
      static_cast<double>(daxo::bench::thread_allocations_so_far() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleFrameProgramContacts)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

// One contact's picture arrives (a new snapshot with a raised revision, as
// the picture load leaves it) on the contacts page of 500 rows with
// pictures, against the page's first build with its rows; target: at most
// 0.25.
void BM_ProgramContactsOnePictureVsFirstBuild(benchmark::State& state) {
  auto page = bench_contacts_page(500);
  Rig rig(make_contacts_service(ContactsPageHandles{page}));
  rig.page = ShellPage::Contacts;
  rig.show(ShellPage::Contacts);
  double picture_ns = 0, build_ns = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    rig.build();
    for (int i = 0; i < 3; ++i) rig.frame(true);
    const auto b = std::chrono::steady_clock::now();
    {
      std::lock_guard guard(page->state->lock);
      auto next = std::make_shared<RelationshipsSnapshot>(*page->state->value.snapshot);
      next->accepted[turn++ % 20].picture = std::make_shared<const std::string>(20 * 1024, 'n');
      page->state->value.snapshot = std::move(next);
      page->state->value.revision += 1;
    }
    const auto c = std::chrono::steady_clock::now();
    rig.frame(true);
    const auto d = std::chrono::steady_clock::now();
    build_ns += std::chrono::duration<double, std::nano>(b - a).count();
    picture_ns += std::chrono::duration<double, std::nano>(d - c).count();
  }
  state.counters["picture_vs_first_build"] = picture_ns / build_ns;
}
BENCHMARK(BM_ProgramContactsOnePictureVsFirstBuild)->Unit(benchmark::kMillisecond);

// Accept while a search is shown: the page holds `n` accepted contacts and
// the relist brings the search's first page of 50, which starts with the
// contact just accepted; the apply of that result and the next frame (which
// rebuilds the Contacts and Requests lists) are timed. The cost must not
// follow the held count (compare 50 with 5000). The accepted contact is new
// at both counts: at 50 a page equal to the held one would rebuild nothing.
void BM_AcceptDuringSearchApplyAndFrame(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto page = bench_contacts_page(n);
  RelationshipsSnapshot held = *relationships::contacts_snapshot(*page);
  held.query = "contact";
  RelationshipsSnapshot relisted = held;
  AcceptedContact accepted;
  accepted.texts = {"user-accepted", "Contact accepted", "@accepted", "https://m/p"};
  accepted.texts.resize(14);
  accepted.picture = std::make_shared<const std::string>(20 * 1024, 'a');
  relisted.accepted.insert(relisted.accepted.begin(), std::move(accepted));
  relisted.accepted.resize(std::min<std::size_t>(n, 50));
  relisted.accepted_total = n + 1;
  relisted.incoming.clear();
  Rig rig(make_contacts_service(ContactsPageHandles{page}));
  rig.page = ShellPage::Contacts;
  rig.show(ShellPage::Contacts);
  rig.build();
  double apply_ns = 0, frame_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard guard(page->state->lock);
      page->state->value.snapshot = std::make_shared<const RelationshipsSnapshot>(held);
      page->state->value.revision += 1;
    }
    rig.frame(true);
    {
      std::lock_guard guard(page->slot->lock);
      page->slot->completed.emplace(relationships::ContactsSlot::element_type::Completed{
          relationships::ContactsTaskResult(relationships::ContactsLoaded{relisted, "Contact request accepted."}),
          page->slot->generation});
    }
    state.ResumeTiming();
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(relationships::take_contacts_result(*page, "", std::nullopt));
    const auto b = std::chrono::steady_clock::now();
    rig.frame(true);
    const auto e = std::chrono::steady_clock::now();
    apply_ns += std::chrono::duration<double, std::nano>(b - a).count();
    frame_ns += std::chrono::duration<double, std::nano>(e - b).count();
  }
  // The two parts, to tell which one follows the held count.
  state.counters["apply_us"] = apply_ns / 1e3 / static_cast<double>(state.iterations());
  state.counters["frame_us"] = frame_ns / 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AcceptDuringSearchApplyAndFrame)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_MidSlideFrame(benchmark::State& state) {
  Rig rig;
  {
    std::lock_guard g(rig.shell->lock);
    shell_drawer_open(rig.shell->state, DrawerEdge::Left, DrawerContent::AppMenu, false, Instant{100, 0});
  }
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame();
  float p = 0;
  for (auto _ : state) {
    p = p >= 0.95f ? 0.05f : p + 0.05f;
    ShellState copy = shell_state_copy(*rig.shell);
    copy.drawer_progress = p;
    rig.view->sync_shell_widgets(*rig.c, copy, {1280, 800, 1});
    if (rig.c->needs_layout) qc::controller_flush_layout(*rig.c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*rig.c));
  }
}
BENCHMARK(BM_MidSlideFrame)->Unit(benchmark::kMicrosecond);

void BM_FullLayoutAndCompose(benchmark::State& state) {
  Rig rig;
  {
    std::lock_guard g(rig.shell->lock);
    shell_drawer_open(rig.shell->state, DrawerEdge::Left, DrawerContent::AppMenu, false, Instant{100, 0});
  }
  rig.build();
  for (auto _ : state) {
    qc::controller_invalidate_all(*rig.c, 4);
    qc::controller_flush_layout(*rig.c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*rig.c));
  }
}
BENCHMARK(BM_FullLayoutAndCompose)->Unit(benchmark::kMicrosecond);

void BM_RoutedFrameAfterResize(benchmark::State& state) {
  Rig rig;
  rig.build();
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    qc::controller_set_display_scale(*rig.c, qc::ViewportMetrics{wide ? 1281.0f : 1280.0f, 800, 1});
    rig.frame();
  }
}
BENCHMARK(BM_RoutedFrameAfterResize)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
