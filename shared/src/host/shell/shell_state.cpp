#include "host/shell/shell_state.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "analytics/analytics_ledger.hpp"
#include "async_runtime/ui_wake.hpp"

namespace daxo_app_shared::shell {

// The process-wide lock order (one ranked checker, debug builds): overlay
// slot 10, overlay runtime 20, overlay side records 30, shell state 40,
// event search 41, client state 50, session state 60, session cache 70.
const daxo::LockRank kShellStateLockRank{40, "shell state"};
const daxo::LockRank kEventSearchLockRank{41, "event search"};

namespace {
constexpr float kEpsilon = 1.1920929e-7f;
constexpr double kSlideSeconds = 0.24;

float clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;  // also NaN
  return v > 1.0f ? 1.0f : v;
}

std::atomic<std::uint64_t> g_drawer_seq{0};
std::atomic<bool> g_drawer_logging{false};
}  // namespace

std::string_view shell_page_screen_name(ShellPage page) noexcept {
  // The analytics catalogue names the screens (none for the posts feed).
  return analytics::screen_name_for_shell_page(static_cast<int>(page)).value_or(std::string_view{});
}

std::optional<LastViewedPage> shell_page_last_viewed(ShellPage page) noexcept {
  switch (page) {
    case ShellPage::CalendarAgenda: return LastViewedPage::CalendarAgenda;
    case ShellPage::CalendarDay: return LastViewedPage::CalendarDay;
    case ShellPage::CalendarMonth: return LastViewedPage::CalendarMonth;
    case ShellPage::CalendarWeek: return LastViewedPage::CalendarWeek;
    case ShellPage::CalendarYear: return LastViewedPage::CalendarYear;
    case ShellPage::Wellbeing:
    case ShellPage::WellbeingHabitDetail: return LastViewedPage::Wellbeing;
    default: return std::nullopt;
  }
}

ShellPage shell_page_from_last_viewed(std::uint8_t stored) noexcept {
  switch (stored) {
    case 1: return ShellPage::CalendarDay;
    case 2: return ShellPage::CalendarWeek;
    case 3: return ShellPage::CalendarYear;
    case 4: return ShellPage::Wellbeing;
    case 5: return ShellPage::CalendarMonth;
    default: return ShellPage::CalendarAgenda;
  }
}

std::string_view drawer_content_name(DrawerContent content) noexcept {
  switch (content) {
    case DrawerContent::AppMenu: return "AppMenu";
    case DrawerContent::Calendars: return "Calendars";
    case DrawerContent::EventSearch: return "EventSearch";
  }
  return "AppMenu";
}

std::string_view drawer_edge_name(DrawerEdge edge) noexcept {
  switch (edge) {
    case DrawerEdge::Left: return "Left";
    case DrawerEdge::Right: return "Right";
    case DrawerEdge::Top: return "Top";
    case DrawerEdge::Bottom: return "Bottom";
  }
  return "Left";
}

bool app_theme_is_dark(std::uint8_t theme) noexcept { return theme == 0 || theme == 2; }

// ---- ring ----

ShellCommandRing::ShellCommandRing(const ShellCommandRing& other) {
  slots_.reserve(other.size_);
  for (std::size_t i = 0; i < other.size_; ++i) slots_.push_back(other.at(i));
  size_ = other.size_;
}

ShellCommandRing& ShellCommandRing::operator=(const ShellCommandRing& other) {
  if (this != &other) {
    ShellCommandRing copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ShellCommandRing::ShellCommandRing(ShellCommandRing&& other) noexcept
    : slots_(std::move(other.slots_)), head_(other.head_), size_(other.size_) {
  other.slots_.clear();
  other.head_ = 0;
  other.size_ = 0;
}

ShellCommandRing& ShellCommandRing::operator=(ShellCommandRing&& other) noexcept {
  if (this != &other) {
    slots_ = std::move(other.slots_);
    head_ = other.head_;
    size_ = other.size_;
    other.slots_.clear();
    other.head_ = 0;
    other.size_ = 0;
  }
  return *this;
}

void ShellCommandRing::push_back(ShellCommand command) {
  if (size_ == slots_.size()) {
    std::size_t cap = std::max<std::size_t>(4, slots_.size() * 2);
    std::vector<ShellCommand> grown(cap);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(grown);
    head_ = 0;
  }
  slots_[(head_ + size_) % slots_.size()] = std::move(command);
  ++size_;
}

std::optional<ShellCommand> ShellCommandRing::pop_front() {
  if (size_ == 0) return std::nullopt;
  ShellCommand out = std::move(slots_[head_]);
  slots_[head_] = ShellCommand{};
  head_ = (head_ + 1) % slots_.size();
  --size_;
  return out;
}

// ---- state ----

HostStatePair host_state_new() {
  return {std::make_shared<EventSearchCell>(), make_client_task_slot<EventSearchOutcome>()};
}

void ShellState::set_theme(std::uint8_t index) {
  theme = index;
  dark_theme = app_theme_is_dark(index);
}

ShellHandle shell_state_new() {
  auto cell = std::make_shared<ShellStateCell>();
  HostStatePair pair = host_state_new();
  cell->state.event_search = std::move(pair.state);
  cell->state.event_search_task = std::move(pair.task);
  cell->state.set_theme(4);
  cell->state.page = ShellPage::Login;
  return cell;
}

ShellState shell_state_copy(const ShellStateCell& cell) {
  std::lock_guard guard(cell.lock);
  return cell.state;
}

// ---- panels ----

void shell_search_panel_close_locked(ShellState& s, bool animate, Instant now) {
  s.search_open = false;
  if (animate) {
    float p = clamp01(s.search_progress);
    s.search_progress = p;
    s.search_visible = true;
    if (p <= kEpsilon) {
      s.search_visible = false;
      s.search_anim.start.reset();
    } else {
      s.search_anim = {now, p, 0.0f};
    }
  } else {
    s.search_visible = false;
    s.search_progress = 0;
    s.search_anim.start.reset();
  }
}

DrawerTrace drawer_trace_of(const ShellState& s) {
  return {s.drawer_visible, s.drawer_open, s.drawer_progress, s.drawer_anim.start.has_value(), s.drawer_edge,
          s.drawer_content};
}

void shell_drawer_open(ShellState& s, DrawerEdge edge, DrawerContent content, bool animate, Instant now) {
  if (s.search_visible || s.search_progress > 0) shell_search_panel_close_locked(s, animate, now);
  std::uint64_t seq = next_drawer_transition_seq();
  DrawerTrace before = drawer_trace_of(s);
  s.drawer_edge = edge;
  s.drawer_content = content;
  s.drawer_open = true;
  s.drawer_visible = true;
  if (animate) {
    float p = clamp01(s.drawer_progress);
    s.drawer_progress = p;
    if (std::fabs(p - 1.0f) <= kEpsilon) {
      s.drawer_anim.start.reset();
    } else {
      s.drawer_anim = {now, p, 1.0f};
    }
  } else {
    s.drawer_progress = 1;
    s.drawer_anim.start.reset();
  }
  log_drawer_event(seq, animate, before, s);
}

void shell_drawer_close(ShellState& s, bool animate, Instant now) {
  std::uint64_t seq = next_drawer_transition_seq();
  DrawerTrace before = drawer_trace_of(s);
  s.drawer_open = false;
  if (animate) {
    float p = clamp01(s.drawer_progress);
    s.drawer_progress = p;
    if (p <= kEpsilon) {
      s.drawer_visible = false;
      s.drawer_anim.start.reset();
    } else {
      s.drawer_visible = true;
      s.drawer_anim = {now, p, 0.0f};
    }
  } else {
    s.drawer_visible = false;
    s.drawer_progress = 0;
    s.drawer_anim.start.reset();
  }
  log_drawer_event(seq, animate, before, s);
}

void shell_search_panel_open(ShellState& s, bool animate, Instant now) {
  s.search_open = true;
  s.search_visible = true;
  if (animate) {
    float p = clamp01(s.search_progress);
    s.search_progress = p;
    if (std::fabs(p - 1.0f) > kEpsilon) s.search_anim = {now, p, 1.0f};
  } else {
    s.search_progress = 1;
    s.search_anim.start.reset();
  }
}

void shell_search_panel_close(const ShellHandle& shell, bool animate, Instant now) {
  {
    std::lock_guard guard(shell->lock);
    shell_search_panel_close_locked(shell->state, animate, now);
  }
  wake_ui_thread();
}

namespace {
// One slide step; true when the progress moved by more than the epsilon or
// the slide ended. The eased curve reaches its end value in the slide's last
// millisecond, so the ending step may not move at all; it still settles the
// panel (its shown flag, the animation gone) and has to be drawn.
bool advance_one(PanelAnimation& anim, float& progress, bool& visible, bool open, Instant now) {
  if (!anim.start) return false;
  double t = 0;
  if (now > *anim.start) {
    double secs = static_cast<double>(now.secs) - static_cast<double>(anim.start->secs);
    double nanos = static_cast<double>(now.nanos) - static_cast<double>(anim.start->nanos);
    t = (secs + nanos / 1e9) / kSlideSeconds;
  }
  double e = std::min(t, 1.0);
  float before = progress;
  float inv = static_cast<float>(1.0 - e);
  progress = anim.from + (anim.to - anim.from) * (1.0f - inv * inv * inv);
  if (e >= 1.0) {
    progress = anim.to;
    anim.start.reset();
    visible = open;
    if (!open) progress = 0;
    return true;
  }
  return std::fabs(progress - before) > kEpsilon;
}
}  // namespace

bool shell_panels_advance(ShellState& s, Instant now) {
  bool a = advance_one(s.drawer_anim, s.drawer_progress, s.drawer_visible, s.drawer_open, now);
  bool b = advance_one(s.search_anim, s.search_progress, s.search_visible, s.search_open, now);
  return a || b;
}

bool shell_panels_animating(const ShellState& s) {
  return s.drawer_anim.start.has_value() || s.search_anim.start.has_value();
}

// ---- navigation ----

bool navigate_back(const ShellHandle& shell) {
  std::lock_guard guard(shell->lock);
  ShellState& s = shell->state;
  if (!s.back_stack.empty()) {
    ShellPage last = s.back_stack.back();
    s.back_stack.pop_back();
    if (last == s.page) return false;
    s.page = last;
    return true;
  }
  if (s.page == ShellPage::CreateAccount) {
    s.page = ShellPage::Login;
    return true;
  }
  return false;
}

bool navigate_forward(ShellState& s, ShellPage target) {
  if (target == s.page) return false;
  if (s.back_stack.empty() || s.back_stack.back() != s.page) s.back_stack.push_back(s.page);
  s.page = target;
  return true;
}

// ---- drawer trace ----

std::uint64_t next_drawer_transition_seq() { return g_drawer_seq.fetch_add(1, std::memory_order_relaxed) + 1; }

void set_drawer_logging_enabled(bool on) { g_drawer_logging.store(on, std::memory_order_relaxed); }

std::string drawer_event_message(std::uint64_t seq, bool animate, const DrawerTrace& b, const ShellState& s) {
  auto tf = [](bool v) { return v ? "true" : "false"; };
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "shell drawer transition: seq=%llu animate=%s open %s->%s target_open %s->%s progress %.3f->%.3f "
                "animation_active %s->%s edge %s->%s content %s->%s",
                static_cast<unsigned long long>(seq), tf(animate), tf(b.visible), tf(s.drawer_visible), tf(b.open),
                tf(s.drawer_open), static_cast<double>(b.progress), static_cast<double>(s.drawer_progress),
                tf(b.animating), tf(s.drawer_anim.start.has_value()), drawer_edge_name(b.edge).data(),
                drawer_edge_name(s.drawer_edge).data(), drawer_content_name(b.content).data(),
                drawer_content_name(s.drawer_content).data());
  return buf;
}

void log_drawer_event(std::uint64_t seq, bool animate, const DrawerTrace& before, const ShellState& state) {
  if (!g_drawer_logging.load(std::memory_order_relaxed)) return;
  std::cerr << "[INFO daxo_app_shared::shell::drawer] " << drawer_event_message(seq, animate, before, state) << '\n';
}

// ---- commands ----

void post_shell_command(const ShellHandle& shell, ShellCommand command) {
  {
    std::lock_guard guard(shell->lock);
    shell->state.commands.push_back(std::move(command));
  }
  wake_ui_thread();
}

ShellCommandRing take_shell_commands(const ShellHandle& shell) {
  std::lock_guard guard(shell->lock);
  return std::exchange(shell->state.commands, ShellCommandRing{});
}

}  // namespace daxo_app_shared::shell
