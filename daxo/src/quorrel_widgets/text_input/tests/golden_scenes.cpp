// text-input-golden-scenes: mounts text inputs in their typical states on a
// real controller and writes the composed scene as a dump, which frame-golden
// draws on Vulkan and OpenGL ES and compares with a golden image.
//
//   text-input-golden-scenes OUT_DIR
//
// text_input_states.dump (480 x 360 physical pixels, scale 1), top to bottom:
//   a focused input with its caret after "Hello world";
//   a focused input with "quick" of "The quick fox" selected;
//   an empty input showing its placeholder "Search events";
//   a masked input (one star per grapheme cluster) with its eye icon;
//   the same value revealed: in clear, the icon on its highlight;
//   a right-to-left value, whose icon sits on the left;
//   an unfocused multi-line input of three lines.
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace qc = daxo::quorrel_controller;
namespace ti = daxo::quorrel_widgets::quorrel_text_input;
using daxo::quorrel_widgets::ManualClock;

namespace {

constexpr qc::ViewportMetrics kVm{480, 360, 1};

using Page = qc::testing::GoldenPage;

qc::LayoutRect px_rect(float x, float y, float w, float h) { return qc::testing::golden_px_rect(x, y, w, h, kVm); }

bool states_scene(const std::string& dir) {
  ManualClock clock;
  qc::Controller c(kVm);
  const qc::WidgetId page = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Page>());
  const auto& eye = daxo::quorrel_widgets::icons::builtin_icon("eye");
  auto add = [&](ti::QuorrelTextInput w, float x, float y, float width, float height) {
    auto box = std::make_unique<ti::QuorrelTextInput>(std::move(w));
    ti::QuorrelTextInput* raw = box.get();
    qc::controller_add_child_widget(c, page, px_rect(x, y, width, height), {}, std::move(box));
    return raw;
  };
  auto make = [&] { return ti::QuorrelTextInput(clock.clock()); };

  ti::QuorrelTextInput* caret = add(make().with_text("Hello world"), 16, 10, 216, 36);
  caret->set_focused(true);
  ti::QuorrelTextInput* selected = add(make().with_text("The quick fox"), 248, 10, 216, 36);
  selected->set_focused(true);
  selected->anchor_ = 4;
  selected->caret_ = 9;
  add(make().with_placeholder("Search events"), 16, 58, 216, 36);
  add(make().with_masked(true).with_text("p\xC3\xA4ssw\xC3\xB6rd").with_icon(&eye, ti::kRevealToggle), 248, 58, 216,
      36);
  ti::QuorrelTextInput* revealed =
      add(make().with_masked(true).with_text("p\xC3\xA4ssw\xC3\xB6rd").with_icon(&eye, ti::kRevealToggle), 16, 106,
          216, 36);
  revealed->revealed = true;
  // "Shalom world" in Hebrew: the icon takes the end of the text, its left.
  add(make().with_text("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D").with_icon(&eye, ti::kRevealNone),
      248, 106, 216, 36);
  add(make().with_multiline(true).with_text("First line\nSecond line that is long enough to wrap here\nThird"), 16,
      158, 448, 104);
  qc::controller_flush_layout(c);
  return qc::controller_write_scene_dump(c, dir + "/text_input_states.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: text-input-golden-scenes OUT_DIR\n");
    return 2;
  }
  return states_scene(argv[1]) ? 0 : 1;
}
