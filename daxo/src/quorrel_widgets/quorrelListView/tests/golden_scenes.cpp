// list-view-golden-scenes: builds list views on a real controller, puts them
// in fixed states (empty, pulling, refreshing, overscrolled, scrolled under a
// pinned row) and writes the composed scenes as dumps, which frame-golden
// draws on Vulkan and OpenGL ES and compares with golden images.
//
//   list-view-golden-scenes OUT_DIR
//
// Scenes (360 x 480 physical pixels, scale 1):
//   list_view_empty.dump      the empty-state pill under a pinned top row
//   list_view_pull.dump       rows pulled down by half the threshold: the
//                             ring's top half
//   list_view_refresh.dump    the spinner resting at 52 while refreshing
//   list_view_overscroll.dump rows pushed up past the end with the bar
//   list_view_pinned.dump     rows scrolled under a pinned top row, clipped
//                             at its lower edge
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

using namespace daxo::quorrel_widgets::quorrel_list_view;
namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;

namespace {

constexpr qc::ViewportMetrics kVm{360, 480, 1};
constexpr qc::Instant kT0{10, 0};

qc::Instant fixed_now() { return kT0; }

struct Scene {
  qc::Controller c{kVm};
  qw::ManualClock clock{kT0};
  daxo::quorrel_renderer::RingClock ring{fixed_now};
  WidgetId list = 0;
  std::optional<VirtualListRef> model;

  QuorrelListView& lv() { return *find_list_view(c, list); }

  explicit Scene(std::uint64_t rows, bool with_row = false) {
    model = virtual_list_new(rows, 52.0f, [](std::uint64_t i) {
      VirtualListItem item;
      item.tile = qw::quorrel_list_tile::QuorrelListTile::make("Event " + std::to_string(i + 1));
      item.tile->subtitle = "10:" + std::to_string(10 + i % 50);
      item.key = i;
      return item;
    });
    auto w = std::make_unique<QuorrelListView>(clock.clock());
    w->ring_clock = &ring;
    w->virtual_list = *model;
    w->handle = list_view_handle_new();
    w->item_gap = 8;
    // A clipping list clips its own box to its content too: no insets here.
    w->background = qc::Rgba{0.965f, 0.973f, 0.986f, 1.0f};
    {
      auto v = model->borrow_mut();
      v->handle = *w->handle;
      v->item_spacing = 8;
    }
    qc::LayoutParams params;
    params.clip = true;  // the list clips its rows
    list = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{0, 0}, {2, 2}}, params, std::move(w));
    model->borrow_mut()->list_widget = list;
    if (with_row) {
      ButtonRow row;
      row.buttons.push_back(daxo::quorrel_widgets::quorrel_button::QuorrelButton::make("New event"));
      row.buttons.push_back(daxo::quorrel_widgets::quorrel_button::QuorrelButton::make("Filter"));
      row.style = ButtonRowStyle{8, 44, 14, 20};
      lv().button_row = std::move(row);
    }
    settle();
  }
  void settle() {
    qc::controller_take_layout_requests(c);
    for (int i = 0; i < 12; ++i) {
      qc::controller_flush_layout(c);
      if (!c.needs_layout) break;
    }
  }
  bool write(const std::string& path) {
    settle();
    return qc::controller_write_scene_dump(c, path);
  }
  // A drag of `px` logical pixels (positive moves the content up).
  void drag(float px) { qc::controller_scroll_by(c, list, qw::units_y(px, kVm)); }
};

bool empty_scene(const std::string& dir) {
  Scene s(0, true);
  list_view_set_empty_state(s.c, s.list, true);
  return s.write(dir + "/list_view_empty.dump");
}

bool pull_scene(const std::string& dir) {
  Scene s(20);
  s.lv().refresh = RefreshController{};
  s.lv().stop_scroll_motion(s.clock.now());
  // A shown pull of 32, half the threshold: raw 32 × 112 ÷ (112 − 32).
  s.drag(-(32.0f * 112.0f / 80.0f));
  return s.write(dir + "/list_view_pull.dump");
}

bool refresh_scene(const std::string& dir) {
  Scene s(20);
  RefreshController r;
  r.callback = [](RefreshDoneFlag) {};
  s.lv().refresh = std::move(r);
  s.lv().stop_scroll_motion(s.clock.now());
  s.drag(-(80.0f * 112.0f / 32.0f));
  s.lv().on_scroll_gesture_end(false, s.clock.now());
  s.clock.advance_millis(300);
  qc::controller_advance_frame(s.c, s.clock.now());
  return s.write(dir + "/list_view_refresh.dump");
}

bool overscroll_scene(const std::string& dir) {
  Scene s(12);
  s.lv().stop_scroll_motion(s.clock.now());
  s.drag(5000);
  s.drag(40);
  return s.write(dir + "/list_view_overscroll.dump");
}

bool pinned_scene(const std::string& dir) {
  Scene s(30, true);
  s.drag(83);
  return s.write(dir + "/list_view_pinned.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list-view-golden-scenes OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  return empty_scene(dir) && pull_scene(dir) && refresh_scene(dir) && overscroll_scene(dir) && pinned_scene(dir)
             ? 0
             : 1;
}
