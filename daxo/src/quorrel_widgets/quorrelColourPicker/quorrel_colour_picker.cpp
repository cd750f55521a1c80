/*
 * Converts colours between 8-bit RGB and HSV, fills pixel buffers for the saturation/value square
 * and the strips, and applies colour changes to the picker's state. For the square and the
 * saturation strip, a hue becomes a sector and fraction, then per-pixel factors, which
 * `hue_run_rgba` multiplies by one value per run; the value strip reads a rounding table instead.
 * The setters first check for re-entry, update `colour_state` inside a short borrow, and call
 * `on_change` only after that borrow has ended, so the callback can read the new state.
 */
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <utility>

#include "quorrel_base/abort.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo::quorrel_widgets::quorrel_colour_picker {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;  // the single-precision machine epsilon
constexpr Rgb8 kDefaultColour{31, 122, 140};

quorrel_controller::Rgba theme_rgba(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// Pixel words (red in the low byte, alpha in the high one) as RGBA bytes. A
// whole block is a copy of fixed size, which the compiler inlines.
template <std::size_t kBlock>
void store_rgba_words(const std::array<std::uint32_t, kBlock>& words, std::size_t n, std::uint8_t* out) {
  // `n` must not exceed `kBlock`. Only `n` pixels are written, which keeps the padding of a last,
  // partial block out of the caller's buffer. On a little-endian machine the word already has its
  // bytes in R, G, B, A order; otherwise they are shifted out one by one.
  if constexpr (std::endian::native == std::endian::little) {
    if (n == kBlock) {
      std::memcpy(out, words.data(), kBlock * 4);
    } else {
      std::memcpy(out, words.data(), n * 4);
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      for (std::uint32_t c = 0; c < 4; ++c) out[k * 4 + c] = static_cast<std::uint8_t>(words[k] >> (8 * c));
    }
  }
}

}  // namespace

// The size 49 is also part of the declaration, so adding or removing a text means changing both.
// Too few texts would still compile and leave empty views at the end.
const std::array<std::string_view, 49>& builtin_palette_texts() {
  static const std::array<std::string_view, 49> kTexts{
      "#0D3B66", "#0B4F8C", "#1C6BA0", "#1E5AA8", "#2A4D9B", "#5AA9E6",             // blues
      "#0B6E4F", "#0F7A5A", "#1B7F4C", "#2F6B3B", "#1E6642", "#72B978",             // greens
      "#8B1E2D", "#9B2226", "#A61B2B", "#B02A37", "#8F2D2D", "#E0757D",             // reds
      "#5B2A86", "#6A2C91", "#6F2DA8", "#583D72", "#4F2D7F", "#AF79D6",             // purples
      "#B85C00", "#C25E00", "#CC6600", "#D2691E", "#8C4A12", "#EAA564",             // oranges
      "#9C7300", "#AE7C00", "#C08900", "#D9A404", "#E7BF34", "#F0D768",             // golds
      "#6F4E37", "#7B4B2A", "#6E3B1F", "#5C4033", "#5D4037", "#4A2C2A", "#9A7A61",  // browns
      "#2F343B", "#3E444D", "#4D5561", "#616B77", "#788390", "#929EAB",             // greys
  };
  return kTexts;
}

float reduce_hue(float hue) {
  // Already reduced (the usual case: every hue the picker stores is): the
  // remainder would be the hue itself.
  if (hue >= 0.0f && hue < 360.0f) return hue;
  // `fmod` keeps the sign of the hue: 725 gives 5, while -30 stays -30 and becomes 330 below. NaN
  // and infinite hues come out as NaN, which passes the remaining comparisons unchanged.
  float h = std::fmod(hue, 360.0f);
  if (h < 0.0f) h += 360.0f;
  // A tiny negative remainder plus 360 rounds to 360 in single precision.
  if (h >= 360.0f) h = 0.0f;
  return h;
}

// Example: (31, 122, 140) has blue largest and a spread of 109/255, so the hue is 60 · ((31 −
// 122)/109 + 4), about 189.9 degrees, the saturation 109/140, about 0.78, and the value 140/255,
// about 0.55.
Hsv rgb8_to_hsv(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float R = r / 255.0f, G = g / 255.0f, B = b / 255.0f;
  const float mx = std::max({R, G, B});
  const float mn = std::min({R, G, B});
  const float delta = mx - mn;
  float hue = 0.0f;
  // A grey has no spread, so the division by `delta` is skipped and the hue stays 0.
  if (delta > kEpsilon) {
    if (std::fabs(mx - R) <= kEpsilon) {
      float x = std::fmod((G - B) / delta, 6.0f);
      // Reds leaning to blue give a negative quotient: (255, 0, 128) gives about -0.5, which
      // becomes 5.5 and a hue near 330.
      if (x < 0.0f) x += 6.0f;
      hue = 60.0f * x;
    } else if (std::fabs(mx - G) <= kEpsilon) {
      hue = 60.0f * ((B - R) / delta + 2.0f);
    } else {
      hue = 60.0f * ((R - G) / delta + 4.0f);
    }
  }
  hue = reduce_hue(hue);
  // Black would divide by zero here, so it gets saturation 0.
  const float saturation = clamp_keep(mx <= kEpsilon ? 0.0f : delta / mx, 0.0f, 1.0f);
  return {hue, saturation, std::min(mx, 1.0f)};
}

HueSector hue_sector(float hue) {
  const float h = reduce_hue(hue) / 60.0f;
  // Hue 200 gives 3.33: index 3, fraction 0.33. A NaN hue leaves a NaN fraction, which
  // `hue_run_factors` detects.
  const std::int32_t i = floor_saturate_i32(h);
  return {i, h - static_cast<float>(i)};
}

Rgb8 hsv_to_rgb8(float hue, float saturation, float value) { return hsv_to_rgb8(hue_sector(hue), saturation, value); }

namespace {

// Words of whole blocks past the end of a run are computed and dropped.
std::size_t padded_count(std::size_t n) { return (n + kHueRunBlock - 1) / kHueRunBlock * kHueRunBlock; }

}  // namespace

HueRunFactors hue_run_factors(const HueSector& sector, const std::vector<float>& saturations) {
  HueRunFactors out;
  out.sector = sector;
  out.count = static_cast<std::uint32_t>(std::min<std::size_t>(saturations.size(), 0xFFFFFFFFu));
  const float f = sector.fraction;
  // Written as a negated range test so that a NaN fraction also selects the direct path.
  out.direct = !(f >= 0.0f && f <= 1.0f);
  std::vector<float> clamped(out.count);
  for (std::uint32_t j = 0; j < out.count; ++j) {
    clamped[j] = clamp_keep(saturations[j], 0.0f, 1.0f);
    // Saturation 0 is grey by the factors as well (both are 1); a positive
    // one up to epsilon is grey only by the per-pixel rule.
    if (clamped[j] > 0.0f && clamped[j] <= kEpsilon) out.direct = true;
  }
  if (out.direct) {
    // `p` and `x` stay empty on this path, so a reader must test `direct` before using them.
    out.saturations = std::move(clamped);
    return out;
  }
  // With v, the saturation and f within 0..1, every channel v·(1 − s·k)
  // lies within 0..1.
  const bool uses_t = sector.index == 0 || sector.index == 2 || sector.index == 4;
  // Even sectors have a rising channel, t = v·(1 − s·(1 − f)); odd ones a falling channel, q =
  // v·(1 − s·f). Both fit 1 − s·k with a suitable k, so one factor list serves either. For hue 200
  // (sector 3) k is f, about 0.33.
  const float k = uses_t ? 1.0f - f : f;
  // The positions are shifts within a pixel word: 0 is red, 8 green, 16 blue. The cases must match
  // the channel order in the per-pixel `hsv_to_rgb8`.
  switch (sector.index) {
    case 0: out.at_v = 0, out.at_x = 8, out.at_p = 16; break;   // v, t, p
    case 1: out.at_x = 0, out.at_v = 8, out.at_p = 16; break;   // q, v, p
    case 2: out.at_p = 0, out.at_v = 8, out.at_x = 16; break;   // p, v, t
    case 3: out.at_p = 0, out.at_x = 8, out.at_v = 16; break;   // p, q, v
    case 4: out.at_x = 0, out.at_p = 8, out.at_v = 16; break;   // t, p, v
    default: out.at_v = 0, out.at_p = 8, out.at_x = 16; break;  // v, p, q
  }
  // Padding pixels get saturation 0 and are never written.
  const std::size_t padded = padded_count(out.count);
  out.p.resize(padded);
  out.x.resize(padded);
  for (std::size_t j = 0; j < padded; ++j) {
    const float sat = j < out.count ? clamped[j] : 0.0f;
    out.p[j] = 1.0f - sat;
    out.x[j] = 1.0f - sat * k;
  }
  return out;
}

namespace {

// The factor path of `hue_run_rgba`. Each channel lies within 0..1, so
// `channel_byte` is x·255 + 0.5 truncated: no clamp and no branch, and the
// loop vectorises. Inlined into one copy per instruction set below.
[[gnu::always_inline]] inline void hue_run_words(const HueRunFactors& factors, float v, std::uint8_t* rgba) {
  const auto byte = [](float x) {
    // The cast goes through a signed integer because x86 vector sets up to AVX2 convert doubles
    // directly to signed 32-bit integers but not to unsigned ones.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<double>(x) * 255.0 + 0.5));
  };
  const std::uint32_t n = factors.count;
  // The channel equal to v and the opaque alpha are the same for the whole run, so they are
  // combined once.
  const std::uint32_t v_word = channel_byte(v) << factors.at_v | 0xFF000000u;
  const std::uint32_t at_p = factors.at_p, at_x = factors.at_x;
  for (std::uint32_t base = 0; base < n; base += kHueRunBlock) {
    // Each pass reads 32 factors even when fewer pixels remain, which is why both lists are padded
    // to whole blocks.
    const float* p = factors.p.data() + base;
    const float* x = factors.x.data() + base;
    std::array<std::uint32_t, kHueRunBlock> word;
    for (std::uint32_t k = 0; k < kHueRunBlock; ++k)
      word[k] = v_word | byte(v * p[k]) << at_p | byte(v * x[k]) << at_x;
    // With 40 pixels the second block computes 32 words and writes 8.
    store_rgba_words(word, std::min(kHueRunBlock, n - base), rgba + std::size_t{base} * 4);
  }
}

void hue_run_words_baseline(const HueRunFactors& factors, float v, std::uint8_t* rgba) {
  hue_run_words(factors, v, rgba);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DAXO_PICKER_WIDE_VECTORS 1
// The same arithmetic eight lanes wide. Every step is an exactly rounded
// IEEE operation (AVX2 brings no fused multiply-add), so the bytes are the
// baseline's.
[[gnu::target("avx2")]] void hue_run_words_avx2(const HueRunFactors& factors, float v, std::uint8_t* rgba) {
  hue_run_words(factors, v, rgba);
}

bool cpu_has_avx2() {
  // The processor is queried once, on the first call, and the answer is kept. The explicit init
  // matters if that call comes before constructors have run.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

void hue_run_rgba(const HueRunFactors& factors, float value, std::uint8_t* rgba, HueRunPath path) {
  // The factor path has no clamp of its own and relies on v being within 0..1 from here on.
  const float v = clamp_keep(value, 0.0f, 1.0f);
  // The direct path converts pixel by pixel and ignores `path`.
  if (factors.direct) {
    for (std::uint32_t j = 0; j < factors.count; ++j) {
      const Rgb8 c = hsv_to_rgb8(factors.sector, factors.saturations[j], v);
      rgba[j * 4 + 0] = c[0], rgba[j * 4 + 1] = c[1], rgba[j * 4 + 2] = c[2], rgba[j * 4 + 3] = 255;
    }
    return;
  }
#ifdef DAXO_PICKER_WIDE_VECTORS
  if (path == HueRunPath::Automatic && cpu_has_avx2()) {
    hue_run_words_avx2(factors, v, rgba);
    return;
  }
#else
  (void)path;
#endif
  hue_run_words_baseline(factors, v, rgba);
}

HueRunFactors saturation_strip_factors(const HueSector& sector, std::uint32_t rows) {
  std::vector<float> saturations(rows);
  // With no rows the subtraction wraps, but the loop then does not run and the result is an empty
  // run. Five rows give 1, 0.75, 0.5, 0.25 and 0.
  const float last = static_cast<float>(rows - 1);
  // One row (0 / 0) clamps to saturation 0.
  for (std::uint32_t i = 0; i < rows; ++i)
    saturations[i] = clamp_keep(1.0f - static_cast<float>(i) / last, 0.0f, 1.0f);
  return hue_run_factors(sector, saturations);
}

void saturation_strip_rgba(const HueSector& sector, float value, std::uint32_t rows, std::uint8_t* rgba,
                           HueRunPath path) {
  // The factors are built anew on each call. A caller that changes only the value can keep them
  // and call `hue_run_rgba` directly.
  hue_run_rgba(saturation_strip_factors(sector, rows), value, rgba, path);
}

void colour_square_rgba(float hue, std::uint32_t side, std::uint8_t* rgba, HueRunPath path) {
  const float n = static_cast<float>(side);
  std::vector<float> saturations(side);
  for (std::uint32_t x = 0; x < side; ++x)
    saturations[x] = std::min((static_cast<float>(x) + 0.5f) / n, 1.0f);
  // Every row has the same saturations, so one set of factors serves the whole square and only the
  // value changes per row.
  const HueRunFactors row = hue_run_factors(hue_sector(hue), saturations);
  for (std::uint32_t y = 0; y < side; ++y) {
    // Sampling at pixel centres: a side of 4 gives the values 0.875, 0.625, 0.375 and 0.125 from
    // the top down.
    const float v = clamp_keep(1.0f - (static_cast<float>(y) + 0.5f) / n, 0.0f, 1.0f);
    hue_run_rgba(row, v, rgba + std::size_t{y} * side * 4, path);
  }
}

ValueStripTable value_strip_table(std::uint32_t rows) {
  ValueStripTable t;
  t.rows = rows;
  // The stride includes padding so that `value_strip_rgba` can read whole blocks without leaving a
  // channel value's part of the table.
  t.stride = static_cast<std::uint32_t>(padded_count(rows));
  t.bytes.assign(std::size_t{256} * t.stride, 0);  // padding rows: 0, never written
  for (std::uint32_t i = 0; i < rows; ++i) {
    // A single row shows the full colour.
    const double f = rows < 2 ? 1.0 : 1.0 - static_cast<double>(i) / (rows - 1);
    // f·c lies within 0..255: rounding is y + 0.5 truncated.
    for (std::uint32_t c = 0; c < 256; ++c) {
      // Example with 5 rows and stride 32: channel value 200 in row 1 is 0.75 · 200 = 150, stored
      // at 200 · 32 + 1 = 6401.
      t.bytes[std::size_t{c} * t.stride + i] =
          static_cast<std::uint8_t>(static_cast<std::int32_t>(f * c + 0.5));
    }
  }
  return t;
}

void value_strip_rgba(const ValueStripTable& table, const Rgb8& full, std::uint8_t* rgba) {
  // Each channel value selects one contiguous run of rows, so the strip is read front to back from
  // three places.
  const std::uint8_t* r = table.bytes.data() + std::size_t{full[0]} * table.stride;
  const std::uint8_t* g = table.bytes.data() + std::size_t{full[1]} * table.stride;
  const std::uint8_t* b = table.bytes.data() + std::size_t{full[2]} * table.stride;
  // Offsets from the block's start (not the row number) let the loop
  // vectorise: the compiler need not allow for a wrapping index.
  for (std::uint32_t base = 0; base < table.rows; base += kHueRunBlock) {
    const std::uint8_t* rb = r + base;
    const std::uint8_t* gb = g + base;
    const std::uint8_t* bb = b + base;
    std::array<std::uint32_t, kHueRunBlock> word;
    for (std::uint32_t k = 0; k < kHueRunBlock; ++k) {
      word[k] = 0xFF000000u | rb[k] | std::uint32_t{gb[k]} << 8 | std::uint32_t{bb[k]} << 16;
    }
    store_rgba_words(word, std::min(kHueRunBlock, table.rows - base), rgba + std::size_t{base} * 4);
  }
}

std::string colour_hex_text(const Rgb8& rgb) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (const std::uint8_t c : rgb) {
    // High digit first: 31 gives "1F", so (31, 122, 140) becomes "#1F7A8C".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

QuorrelColourPicker::QuorrelColourPicker(WidgetClock clock) {
  const Rgb8 start = [] {
    const auto parsed = parse_hex_colour("#1F7A8C");
    // The fallback is the same colour as the text, so the picker starts alike whether or not the
    // text parses.
    return parsed ? Rgb8{(*parsed)[0], (*parsed)[1], (*parsed)[2]} : kDefaultColour;
  }();
  mode_toggle = quorrel_button::QuorrelButton::make_text("Any colour", std::move(clock));
  mode_toggle->icon = icons::icon_catalog_lookup("daxo_colour_picker_palette");
  mode_toggle->icon_size = {22, 22};
  mode_toggle->icon_only = 1;
  for (const std::string_view text : builtin_palette_texts()) {
    // A text that does not parse is skipped, so `palette` can be shorter than the built-in list.
    if (const auto c = parse_hex_colour(text)) palette.push_back({(*c)[0], (*c)[1], (*c)[2]});
  }
  const auto theme = daxo_app_shared::appthemes::current_theme();
  // A negative or NaN radius becomes 0.
  const float radius = theme.corner_radius > 0.0f ? theme.corner_radius : 0.0f;
  const auto outline = theme_rgba(theme.panel_border);
  panel_fill = theme_rgba(theme.panel_fill);
  panel_style = solid_box(outline, 1.0f, radius);
  ring_style = solid_box(theme_rgba(theme.accent), 2.0f, std::max(radius - 2.0f, 0.0f));
  preview_style = solid_box(outline, 1.0f, radius);
  auto faded = outline;
  // Alters a copy, because `outline` itself keeps the theme's alpha for the panel and preview.
  faded[3] = 0.55f;
  swatch_style = solid_box(faded, 1.0f, 8.0f);
  text_colour = theme.text.word;
  const Hsv hsv = rgb8_to_hsv(start[0], start[1], start[2]);
  colour_state.set(ColourState{hsv.hue, hsv.saturation, hsv.value, start, std::nullopt});
}

std::unique_ptr<QuorrelColourPicker> QuorrelColourPicker::make(WidgetClock clock) {
  return std::make_unique<QuorrelColourPicker>(std::move(clock));
}

quorrel_controller::TypeId128 QuorrelColourPicker::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelColourPicker>();
}

void QuorrelColourPicker::set_initial_colour(std::string_view text) {
  guard_reentry();
  const auto c = parse_hex_colour(text);
  if (!c) return;
  const Rgb8 rgb{(*c)[0], (*c)[1], (*c)[2]};
  const Hsv hsv = rgb8_to_hsv(rgb[0], rgb[1], rgb[2]);
  // Replaces the whole state, so a drag in progress loses its target, unlike in `set_rgb` and
  // `set_hsv`, which leave it alone.
  colour_state.set(ColourState{hsv.hue, hsv.saturation, hsv.value, rgb, std::nullopt});
}

void QuorrelColourPicker::guard_reentry() const {
  if (in_callback_) abort_with("colour picker re-entered from its own callback");
}

void QuorrelColourPicker::notify_change(const Rgb8& rgb) {
  if (!on_change) return;
  // While the flag is set, methods that call `guard_reentry` stop the program; `state()` does not
  // check it and stays usable.
  in_callback_ = true;
  {
    auto callback = on_change->borrow_mut_named("colour picker change callback");
    // There are two ways to have no callback: no cell at all, or a cell holding an empty function.
    if (*callback) (*callback)(colour_hex_text(rgb));
  }
  in_callback_ = false;
}

bool QuorrelColourPicker::set_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  guard_reentry();
  const Rgb8 rgb{r, g, b};
  {
    auto s = colour_state.borrow_mut_named("colour picker state");
    // An unchanged colour returns before the HSV is derived again, so a hue chosen earlier
    // survives. After `set_hsv(200, 0, 0.5)`, setting (128, 128, 128) keeps hue 200, while a
    // different grey would reset it to 0.
    if (s->rgb == rgb) return false;
    const Hsv hsv = rgb8_to_hsv(r, g, b);
    s->rgb = rgb;
    s->hue = hsv.hue;
    s->saturation = hsv.saturation;
    s->value = hsv.value;
  }
  notify_change(rgb);
  return true;
}

bool QuorrelColourPicker::set_hsv(float hue, float saturation, float value) {
  guard_reentry();
  const Rgb8 rgb = hsv_to_rgb8(hue, saturation, value);
  bool changed = false;
  bool colour_changed = false;
  {
    auto s = colour_state.borrow_mut_named("colour picker state");
    // Exact comparisons; a NaN on either side counts as a change.
    changed = !(s->hue == hue) || !(s->saturation == saturation) || !(s->value == value);
    colour_changed = s->rgb != rgb;
    // The components are stored as passed, not derived back from the bytes, so hue and saturation
    // are kept when the colour passes through grey or black.
    s->hue = hue;
    s->saturation = saturation;
    s->value = value;
    s->rgb = rgb;
  }
  // Moving the hue from 200 to 210 at saturation 0 returns true but does not notify, because the
  // bytes stay the same.
  if (colour_changed) notify_change(rgb);
  return changed;
}

std::size_t QuorrelColourPicker::remember_current() {
  guard_reentry();
  const Rgb8 current = colour_state.borrow()->rgb;
  // Erasing first moves a repeated colour to the front instead of listing it twice: A, B, C, D
  // with C current becomes C, A, B, D. A new colour E gives E, A, B, C.
  std::erase(recent, current);
  recent.insert(recent.begin(), current);
  if (recent.size() > 4) recent.resize(4);
  return recent.size();
}

void QuorrelColourPicker::set_any_colour(bool on) {
  guard_reentry();
  any_colour = on;
  const std::uint8_t flag = on ? 1 : 0;
  if (mode_toggle->selected != flag) mode_toggle->selected = flag;
  // The label names the mode a press leads to, not the current one, and both label fields get the
  // same text.
  const std::string_view label = on ? "Palette" : "Any colour";
  quorrel_button::text_value_replace_if_changed(mode_toggle->label, label);
  quorrel_button::text_value_replace_if_changed(mode_toggle->selected_label, label);
}

void QuorrelColourPicker::toggle_mode() {
  guard_reentry();
  // Leaving any-colour mode records the colour in `recent`. This has to come before the flip, and
  // calling `set_any_colour(false)` directly does not do it.
  if (any_colour) remember_current();
  set_any_colour(!any_colour);
}

}  // namespace daxo::quorrel_widgets::quorrel_colour_picker
