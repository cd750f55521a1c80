/*
 * Lays out text for measuring and keeps recent layouts in a bounded memo, so that repeated queries
 * can share one layout. A request becomes a key with rounded sizes; the text digest finds the
 * candidates, then the key and the full content decide the hit. memo_ holds the entries newest
 * first, and places_ maps digests to positions in that list; both change together under mutex_.
 * The width, height and chip measurements all go through with_layout.
 */
#include "quorrel_renderer/text/text_measure.hpp"

#include <bit>
#include <cmath>
#include <iterator>
#include <utility>

#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/services.hpp"
#include "quorrel_base/siphash.hpp"

namespace daxo::quorrel_renderer::text {

namespace qg = quorrel_glyph;

namespace {
bool same_bits(float a, float b) noexcept {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
}  // namespace

// Rounds to quarter pixels so that nearly equal sizes can share a memo entry: 13.1 times 4 is
// 52.4, rounded to 52, which gives 13.0, while 13.2 gives 13.25. Anything below 1 becomes 1.
float quarter_px(float v) noexcept {
  const float x = std::fmax(v, 1.0f);  // NaN gives 1
  if (std::isinf(x) || x >= 1'000'000.0f) return x;
  return std::round(4.0f * x) / 4.0f;
}

bool operator==(const TextMeasureKey& a, const TextMeasureKey& b) noexcept {
  return a.text_hash == b.text_hash && a.text_len == b.text_len && a.spans_hash == b.spans_hash &&
         a.spans_len == b.spans_len && same_bits(a.width, b.width) && same_bits(a.height, b.height) &&
         same_bits(a.font_size, b.font_size) && same_bits(a.line_height, b.line_height) &&
         a.wrap_mode == b.wrap_mode && a.report_full_width == b.report_full_width && a.face_d == b.face_d &&
         a.h_align == b.h_align && a.face_c == b.face_c && a.unbounded_height == b.unbounded_height &&
         a.face_a == b.face_a && a.face_b == b.face_b;
}

std::uint64_t text_bytes_hash(std::string_view text) noexcept {
  daxo::SipHasher13 h;
  h.write(text.data(), text.size());
  h.write_u8(0xFF);
  return h.finish();
}

TextMeasureKey text_layout_key(const TextMeasureRequest& r) noexcept {
  TextMeasureKey k;
  k.text_hash = text_bytes_hash(r.text);
  k.text_len = r.text.size();
  k.spans_hash = qg::text_spans_hash(r.spans);
  k.spans_len = r.spans.size();
  k.width = quarter_px(r.width_limit);
  // The height can only change the result of a height-limited layout that
  // wraps or reports its full width; elsewhere it must not split entries.
  const bool height_matters = r.unbounded_height == 0 && (r.wrap_mode != 0 || r.report_full_width != 0);
  k.height = height_matters ? quarter_px(r.height_limit) : 1.0f;
  k.font_size = quarter_px(r.font_size);
  // layout_request_for rounds and raises the sizes in the same way. The two must stay in step, or
  // an entry would serve requests that need a different layout.
  k.line_height = std::fmax(quarter_px(r.line_height), k.font_size);
  k.wrap_mode = r.wrap_mode;
  k.report_full_width = r.report_full_width;
  k.face_d = r.face_d;
  k.h_align = r.h_align;
  k.face_c = r.face_c;
  k.unbounded_height = r.unbounded_height;
  k.face_a = r.face_a;
  k.face_b = r.face_b;
  return k;
}

qg::TextLayoutRequest layout_request_for(const TextMeasureRequest& r) noexcept {
  qg::TextLayoutRequest out;
  out.spans = r.spans;
  out.text = r.text;
  out.max_width = quarter_px(r.width_limit);
  out.max_height =
      r.unbounded_height == 1 ? std::numeric_limits<float>::infinity() : quarter_px(r.height_limit);
  out.font_size = quarter_px(r.font_size);
  out.line_height = std::fmax(quarter_px(r.line_height), out.font_size);
  out.family = static_cast<qg::TextFamily>(r.face_a);
  out.force_full = r.face_b;
  out.style = static_cast<qg::TextSlant>(r.face_c);
  out.weight = static_cast<qg::TextWeight>(r.face_d);
  out.wrap = static_cast<qg::TextWrap>(r.wrap_mode);
  out.unclamped_width = r.report_full_width;
  out.align = static_cast<qg::TextAlign>(r.h_align);
  return out;
}

// owned_ must be declared before fonts_, since members are initialised in declaration order and
// fonts_ reads it.
SharedTextEngine::SharedTextEngine(std::unique_ptr<qg::QuorrelGlyphEngine> fonts)
    : owned_(std::move(fonts)), fonts_(owned_.get()) {}

// Borrows the fonts, which must outlive this engine.
SharedTextEngine::SharedTextEngine(const qg::QuorrelGlyphEngine& fonts) : fonts_(&fonts) {}

// Calls the query before returning, with the lock held on a hit and on a miss, so a slow query or
// layout holds up other callers. The query must not keep the layout reference, because a later
// trim can drop the entry.
void SharedTextEngine::with_layout(const TextMeasureRequest& request,
                                   const std::function<void(const qg::TextLayout&)>& query) {
  const TextMeasureKey key = text_layout_key(request);
  std::lock_guard lock(mutex_);
  // The most recently used entry with this key that holds this very text
  // (equal digests are not enough).
  Place* found = nullptr;
  const auto [from, to] = places_.equal_range(key.text_hash);
  for (auto p = from; p != to; ++p) {
    const TextMemoEntry& e = *p->second.entry;
    // The content is compared last, and only for an entry with an equal key that was used more
    // recently than the best so far. If entries with uses 5 and 9 both match, 9 wins in whichever
    // order they come.
    if ((found == nullptr || p->second.used > found->used) && e.key == key &&
        e.content->matches(request.text, request.spans)) {
      found = &p->second;
    }
  }
  if (found != nullptr) {
    // splice moves the list node without invalidating iterators, so the entry's Place still points
    // to it.
    memo_.splice(memo_.begin(), memo_, found->entry);
    found->used = ++uses_;
    query(*memo_.front().layout);
    return;
  }
  auto layout =
      std::make_shared<const qg::TextLayout>(qg::layout_text_buffer(*fonts_, layout_request_for(request)));
  ++layouts_made_;
  push_front_locked(TextMemoEntry{key, TextContent::make(request.text, request.spans), std::move(layout)});
  // Trimming drops entries from the back, so the new one is still at the front for the query,
  // given a capacity of at least 1.
  trim_locked();
  query(*memo_.front().layout);
}

void SharedTextEngine::push_front_locked(TextMemoEntry entry) {
  const std::uint64_t digest = entry.key.text_hash;
  memo_.push_front(std::move(entry));
  places_.emplace(digest, Place{memo_.begin(), ++uses_});
}

void SharedTextEngine::trim_locked() {
  while (memo_.size() > kMemoCapacity) {
    const auto last = std::prev(memo_.end());
    const auto [from, to] = places_.equal_range(last->key.text_hash);
    for (auto p = from; p != to; ++p) {
      // Other entries can share the digest, so the list position picks out the right Place. It has
      // to go before pop_back, which would leave it pointing to a freed node.
      if (p->second.entry == last) {
        places_.erase(p);
        break;
      }
    }
    memo_.pop_back();
  }
}

std::uint64_t SharedTextEngine::layouts_made() const {
  std::lock_guard lock(mutex_);
  return layouts_made_;
}

std::size_t SharedTextEngine::memo_size() const {
  std::lock_guard lock(mutex_);
  return memo_.size();
}

std::vector<TextMeasureKey> SharedTextEngine::memo_keys() const {
  std::lock_guard lock(mutex_);
  std::vector<TextMeasureKey> keys;
  keys.reserve(memo_.size());
  for (const auto& e : memo_) keys.push_back(e.key);
  return keys;
}

// Does not look for an equal entry already held; if there is one, with_layout prefers whichever
// was used last.
void SharedTextEngine::insert_front(TextMemoEntry entry) {
  std::lock_guard lock(mutex_);
  push_front_locked(std::move(entry));
  trim_locked();
}

SharedTextEngine& shared_text_engine() {
  // Never destroyed: measurements may run until the very end of the process.
  static SharedTextEngine* engine = new SharedTextEngine(qg::load_embedded_font_faces());
  return *engine;
}

float measure_text_cached(SharedTextEngine& engine, const TextMeasureRequest& request) {
  float width = 0.0f;
  engine.with_layout(request, [&](const qg::TextLayout& layout) { width = layout.width; });
  return width;
}

// Returns the layout's height alone; the width comes from measure_text_cached.
float measure_text_size_cached(SharedTextEngine& engine, const TextMeasureRequest& request) {
  float height = 0.0f;
  engine.with_layout(request, [&](const qg::TextLayout& layout) { height = layout.height; });
  return height;
}

float measure_text_cached(const TextMeasureRequest& request) {
  return measure_text_cached(shared_text_engine(), request);
}

float measure_text_size_cached(const TextMeasureRequest& request) {
  return measure_text_size_cached(shared_text_engine(), request);
}

// Gives the chip's width in NDC, where 2 units span the surface. With scale 1.5 and a surface of
// 1200, a padding of 8 is 2 * 8 * 1.5 / 1200 = 0.02 at each end.
float measure_label_text(SharedTextEngine& engine, const ChipStyle& style, const ChipContent& chip,
                         float surface_width, float scale) {
  const float w = std::fmax(surface_width, 1.0f);
  auto ndc = [&](float logical) { return 2.0f * logical * scale / w; };
  float width = 2.0f * ndc(style.chip_padding);  // padding at both ends
  const bool has_text = chip.text.has_value() && !chip.text->empty();
  if (has_text) {
    TextMeasureRequest r;
    r.text = *chip.text;
    r.width_limit = kNoLimit;
    r.height_limit = kNoLimit;
    r.font_size = quarter_px(style.chip_font_size * scale);
    r.line_height = std::fmax(quarter_px(style.chip_line_height * scale), r.font_size);
    r.unbounded_height = 1;
    // The text was measured at its scaled font size, so its width is converted to NDC without
    // applying the scale again.
    width += 2.0f * measure_text_cached(engine, r) / w;
  }
  if (chip.has_leading) {
    width += ndc(style.leading_width);
    // An empty label draws nothing, so it is no reason for a gap.
    if (has_text) width += ndc(style.chip_gap);
  }
  if (chip.has_trailing) {
    width += ndc(style.trailing_width);
    // There is one gap between neighbours: leading, text and trailing together have two, leading
    // and trailing without text have one.
    if (has_text || chip.has_leading) width += ndc(style.chip_gap);
  }
  const float minimum = ndc(style.chip_min_width);
  if (std::isnan(width)) return minimum;
  return std::fmax(width, minimum);
}

float measure_label_text(const ChipStyle& style, const ChipContent& chip, float surface_width, float scale) {
  return measure_label_text(shared_text_engine(), style, chip, surface_width, scale);
}

}  // namespace daxo::quorrel_renderer::text
