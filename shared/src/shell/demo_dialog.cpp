/*
 * Opens a dialog with no title or buttons of its own and fills its body with three widgets. The
 * window size picks one of three fixed dialog sizes, and the chosen width gives a single scale for
 * fonts, gaps and bands alike. Opening only hands over a builder; when it runs, the builder adds
 * the widgets and returns a refresher, which places them from the body size it is given. The
 * widget ids pass from builder to refresher through a shared record.
 */
#include "shell/demo_dialog.hpp"

#include <memory>
#include <string>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;

// Largest first, because the first fit is taken. The first entry's width is also the base of the
// scale, so changing it rescales the fonts and bands of every size.
constexpr ov::Size2 kCandidates[] = {{420, 340}, {360, 290}, {320, 260}};
constexpr float kMargin = 16;
constexpr float kCornerRadius = 24;

struct DemoWidgets {
  qc::WidgetId title = 0;
  qc::WidgetId animation = 0;
  qc::WidgetId text = 0;
};

std::unique_ptr<qw::quorrel_text::QuorrelText> centred_text(std::string text, float font_size, float line_height,
                                                            std::uint32_t colour) {
  auto t = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(text));
  t->font_size = font_size;
  t->line_height = line_height;
  t->align = 2;  // centred
  t->wrap = 3;  // by word, by glyph only for a word longer than the line
  t->colour = colour;
  return t;
}

// Places `id` in the body (logical pixels from the body's top, centred
// horizontally); body frames of children are relative to the body's centre.
void place_band(qc::Controller& c, qc::WidgetId id, ov::Size2 body, float top, float width, float height,
                const qc::ViewportMetrics& m) {
  const LogicalWindow win{m.width_px / std::max(m.scale, 0.1f), m.height_px / std::max(m.scale, 0.1f)};
  // The offset runs from centre to centre, hence half the band down and half the body back up: a
  // band 28 high at top 0 in a body 272 high gets 0 + 14 - 136 = -122.
  place_widget_px(c, id, {0, top + height / 2 - body.h / 2, width, height}, win);
}

}  // namespace

ov::Size2 demo_dialog_size(LogicalWindow win) {
  for (const ov::Size2& s : kCandidates) {
    // A window of 400 by 600 refuses the first size (420 + 32 = 452) and takes 360 by 290, which
    // needs 392 by 322.
    if (s.w + 2 * kMargin <= win.w && s.h + 2 * kMargin <= win.h) return s;
  }
  return kCandidates[std::size(kCandidates) - 1];
}

DemoDialogBands demo_dialog_bands(float scale) {
  DemoDialogBands b;
  const float gap = 16 * scale;
  b.title_top = 0;
  b.title_height = 28 * scale;
  b.animation_top = b.title_top + b.title_height + gap;
  b.animation_side = 132 * scale;
  b.text_top = b.animation_top + b.animation_side + gap;
  // Four lines of 20: a translated text wraps to three lines where the
  // English takes two, and a shorter band would cut the last line off at
  // its baseline.
  b.text_height = 80 * scale;
  // At scale 1 the bands run from 0 to 28, 44 to 176 and 192 to 272, so the body needs a height of
  // 272 times the scale.
  return b;
}

ov::OverlayId open_animation_demo_dialog(const ov::OverlayHandles& overlays, AppLanguage language, LogicalWindow win,
                                         qw::WidgetClock clock) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::OverlaySpec spec = host::standard_dialog_spec(theme);
  spec.dismiss_on_outside_tap = true;
  spec.surface_style.border = daxo::quorrel_renderer::solid_box_border(
      {theme.dialog_border.r, theme.dialog_border.g, theme.dialog_border.b, theme.dialog_border.a}, 1.0f, kCornerRadius);
  const ov::Size2 size = demo_dialog_size(win);
  const float scale = size.w / kCandidates[0].w;
  ov::DialogOptions options;
  options.has_title = false;
  options.has_buttons = false;
  options.size_mode = ov::kDialogSizeContent;  // the explicit size holds both sides
  options.explicit_size = size;
  const std::string title(translate(language, TextId{1, 16}));
  const std::string text(translate(language, TextId{1, 17}));
  // The builder can run after this call has returned, so it holds its own copies of the texts,
  // theme and scale. The text colour is therefore the one in force at opening.
  options.content = ov::DialogBodyBuilder([=, clock = std::move(clock)](ov::DialogContext& ctx) -> ov::DialogRefresher {
    auto widgets = std::make_shared<DemoWidgets>();
    const std::uint32_t colour = theme.text.word;
    widgets->title = qc::controller_add_child_widget(ctx.controller, ctx.body, {}, {},
                                                     centred_text(title, 18 * scale, 24 * scale, colour));
    widgets->animation = qc::controller_add_child_widget(
        ctx.controller, ctx.body, {}, {}, std::make_unique<qw::lottie::QuorrelLottie>(qw::lottie::QuorrelLottie::demo_star(clock)));
    widgets->text = qc::controller_add_child_widget(ctx.controller, ctx.body, {}, {},
                                                    centred_text(text, 14 * scale, 20 * scale, colour));
    return [widgets, scale](qc::Controller& c, const ov::DialogFrameContext& f) {
      const DemoDialogBands b = demo_dialog_bands(scale);
      place_band(c, widgets->title, f.body_size, b.title_top, f.body_size.w, b.title_height, f.viewport);
      place_band(c, widgets->animation, f.body_size, b.animation_top, b.animation_side, b.animation_side, f.viewport);
      place_band(c, widgets->text, f.body_size, b.text_top, f.body_size.w, b.text_height, f.viewport);
    };
  });
  return ov::overlay_open(overlays, std::move(spec), std::move(options));
}

}  // namespace daxo_app_shared::shell
