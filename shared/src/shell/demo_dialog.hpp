// The animation demo dialog: a title, the star animation looping over its
// frames 8 to 92 at 0.85 times speed, and a line of explanation, stacked in a
// dialog of the largest of three sizes that fits the window.
#pragma once

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

// The dialog's size for a window (logical pixels): the first of 420 × 340,
// 360 × 290 and 320 × 260 that fits with a 16-pixel margin, else the last.
ov::Size2 demo_dialog_size(LogicalWindow win);

// Vertical bands of the dialog's body, from its top, at `scale` (the
// dialog's width over 420): title, animation square, text, 16 apart.
struct DemoDialogBands {
  float title_top = 0, title_height = 0;
  float animation_top = 0, animation_side = 0;
  float text_top = 0, text_height = 0;
};
DemoDialogBands demo_dialog_bands(float scale);

ov::OverlayId open_animation_demo_dialog(const ov::OverlayHandles& overlays, AppLanguage language, LogicalWindow win,
                                         daxo::quorrel_widgets::WidgetClock clock);

}  // namespace daxo_app_shared::shell
