#include "quorrel_widgets/lottie/lottie_source.hpp"

#include <rlottie.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "quorrel_image/image.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_widgets/core/float_rules.hpp"

namespace daxo::quorrel_widgets::lottie {

namespace {

std::atomic<std::uint64_t> g_parse_count{0};

// One parsed animation of the renderer. Each thread parses its own: the
// renderer's animation objects are not shared between threads, and its model
// cache is off so nothing parsed is shared behind our back.
std::unique_ptr<rlottie::Animation> renderer_parse(std::span<const std::uint8_t> json) {
  static std::once_flag cache_off;
  std::call_once(cache_off, [] { rlottie::configureModelCacheSize(0); });
  g_parse_count.fetch_add(1, std::memory_order_relaxed);
  return rlottie::Animation::loadFromData(std::string(reinterpret_cast<const char*>(json.data()), json.size()),
                                          std::string(), std::string(), false);
}

float json_number(const nlohmann::json& doc, const char* key, float fallback) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number()) return fallback;
  return it->get<float>();
}

// Our own reading of the document, done before the renderer sees the bytes:
// the renderer reports no parse message of its own.
Result<nlohmann::json> read_document(std::span<const std::uint8_t> json) {
  nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) {
    // Parse again with exceptions only to obtain the parser's message.
    try {
      const nlohmann::json ignored = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& e) {
      return Error(std::string(e.what()));
    }
    return Error(std::string("the document is not JSON"));
  }
  if (!doc.is_object()) return Error(std::string("the document is not a JSON object"));
  for (const char* key : {"w", "h", "fr", "ip", "op"}) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number())
      return Error("the animation has no numeric \"" + std::string(key) + "\"");
  }
  if (!doc.contains("layers") || !doc["layers"].is_array())
    return Error(std::string("the animation has no \"layers\" list"));
  return doc;
}

bool is_embedded_image(const nlohmann::json& asset) {
  const auto p = asset.find("p");
  if (p == asset.end() || !p->is_string()) return false;
  return p->get_ref<const std::string&>().rfind("data:", 0) == 0;
}

void check_layers(const nlohmann::json& layers, const std::string& path, std::vector<std::string>& problems) {
  if (!layers.is_array()) return;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const nlohmann::json& layer = layers[i];
    if (!layer.is_object()) continue;
    const auto ty = layer.find("ty");
    if (ty != layer.end() && ty->is_number_integer() && ty->get<int>() == 5)
      problems.push_back(path + "layers[" + std::to_string(i) + "]: text layers are not supported");
  }
}

// What the renderer cannot show faithfully or must not touch: image assets
// that are files (the renderer would open them from disk while parsing) and
// text layers (which it drops silently). Precompositions are searched too.
std::string support_report(const nlohmann::json& doc) {
  std::vector<std::string> problems;
  const auto assets = doc.find("assets");
  if (assets != doc.end() && assets->is_array()) {
    for (std::size_t i = 0; i < assets->size(); ++i) {
      const nlohmann::json& asset = (*assets)[i];
      if (!asset.is_object()) continue;
      const std::string where = "assets[" + std::to_string(i) + "]";
      if (asset.contains("layers")) {
        check_layers(asset["layers"], where + ".", problems);
      } else if (asset.contains("p") && !is_embedded_image(asset)) {
        problems.push_back(where + ": external image assets are not supported yet");
      }
    }
  }
  check_layers(doc["layers"], "", problems);
  std::string report;
  for (const std::string& p : problems) {
    if (!report.empty()) report += "; ";
    report += p;
  }
  return report;
}

std::string format_name(const char* pattern_head, const std::string& name, const char* tail) {
  return std::string(pattern_head) + name + tail;
}

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The renderer draws into native-endian premultiplied ARGB words, that is
// bytes B, G, R, A here; turn them into R, G, B, A.
void swizzle_bgra(std::uint8_t* p, std::size_t len) {
  for (std::size_t i = 0; i + 3 < len; i += 4) std::swap(p[i], p[i + 2]);
}

struct RenderJob {
  std::span<const std::uint8_t> json;
  const std::string* name = nullptr;
  Canvas canvas;
  std::int32_t first = 0;
  std::int32_t last = 0;
  float in_point = 0;
  float out_point = 0;
  std::int64_t library_start = 0;
};

// Renders frame number n into a new image, or an error text.
Result<SharedImage> render_one(const RenderJob& job, rlottie::Animation& anim, std::int32_t n) {
  const std::size_t bytes = static_cast<std::size_t>(job.canvas.width) * job.canvas.height * 4;
  std::vector<std::uint8_t> pixels;
  try {
    pixels.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return Error("failed to render Lottie '" + *job.name + "' frame " + std::to_string(n) +
                 ": cannot allocate " + std::to_string(bytes) + " bytes");
  }
  const float fn = static_cast<float>(n);
  if (fn >= job.in_point && fn < job.out_point) {
    // The renderer counts frame indices from its own start frame and clamps
    // past the end.
    const std::int64_t index = std::max<std::int64_t>(0, static_cast<std::int64_t>(n) - job.library_start);
    rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(pixels.data()), job.canvas.width, job.canvas.height,
                             static_cast<std::size_t>(job.canvas.width) * 4);
    anim.renderSync(static_cast<std::size_t>(index), surface, false);
    swizzle_bgra(pixels.data(), pixels.size());
    quorrel_image_colour::image_premultiply_linear(pixels.data(), pixels.size());
  }
  return quorrel_image::image_rgba8_from_pixels(job.canvas.width, job.canvas.height, 0, std::move(pixels));
}

// Worker count for a cold set: the renderer itself keeps about two cores
// busy, so more workers than frames or than 16 gain nothing.
unsigned worker_count(std::size_t frames) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({frames, std::size_t{16}, std::size_t{hw}}));
}

Result<std::vector<SharedImage>> render_all(const RenderJob& job, std::unique_ptr<rlottie::Animation> first_parse) {
  const std::size_t count = static_cast<std::size_t>(static_cast<std::int64_t>(job.last) - job.first + 1);
  std::vector<std::optional<Result<SharedImage>>> out(count);
  const unsigned workers = worker_count(count);
  // Worker k renders frames k, k + workers, ... so every worker meets the
  // animation's busy and quiet parts alike.
  auto work = [&](unsigned k, rlottie::Animation* anim) {
    std::unique_ptr<rlottie::Animation> own;
    if (anim == nullptr) {
      own = renderer_parse(job.json);
      anim = own.get();
    }
    for (std::size_t i = k; i < count; i += workers) {
      const std::int32_t n = static_cast<std::int32_t>(job.first + static_cast<std::int64_t>(i));
      if (anim == nullptr) {
        out[i] = Result<SharedImage>(Error("failed to render Lottie '" + *job.name + "' frame " + std::to_string(n) +
                                           ": the animation renderer could not read the document"));
        continue;
      }
      out[i] = render_one(job, *anim, n);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  for (unsigned k = 1; k < workers; ++k) {
    try {
      threads.emplace_back(work, k, nullptr);
    } catch (const std::system_error&) {
      // No thread to be had: this thread renders that share too.
      work(k, first_parse.get());
    }
  }
  work(0, first_parse.get());
  for (std::thread& t : threads) t.join();

  std::vector<SharedImage> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Result<SharedImage>& r = *out[i];
    if (!r.ok()) {
      const std::int32_t n = static_cast<std::int32_t>(job.first + static_cast<std::int64_t>(i));
      const std::string msg(r.error().message());
      if (msg.rfind("failed to render Lottie", 0) == 0) return Error(msg);
      return Error("failed to render Lottie '" + *job.name + "' frame " + std::to_string(n) + ": " + r.error().to_string());
    }
    frames.push_back(std::move(r.value()));
  }
  return frames;
}

// Bytes of a set's pixels, saturated: frame count, width and height can
// multiply past 64 bits for absurd documents.
std::uint64_t frame_bytes(std::uint64_t frames, const Canvas& c) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(frames) * c.width * c.height * 4;
  return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(bytes);
}

// The canvas for a scale: the largest whole-pixel size that keeps the
// animation's aspect ratio within the request.
Result<Canvas> canvas_for_scale(double w, double h, double scale) {
  const double cw = std::max(1.0, std::ceil(w * scale));
  const double ch = std::max(1.0, std::ceil(h * scale));
  if (!(cw <= 4294967296.0) || !(ch <= 4294967296.0))
    return Error(std::string("the canvas side is above 2^32 pixels"));
  if (cw > 536870911.0) return Error(std::string("the canvas is wider than 536,870,911 pixels"));
  return Canvas{static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch)};
}

}  // namespace

LottieSource::LottieSource(std::string name, std::span<const std::uint8_t> json, std::uint64_t frame_budget)
    : name_(std::move(name)), json_(json), budget_(frame_budget) {}

std::size_t LottieSource::cached_sizes() const {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return frames_.size();
}

std::uint64_t LottieSource::cached_bytes() const {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  std::uint64_t sum = 0;
  for (const auto& [key, set] : frames_) sum += set->pixel_bytes;
  return sum;
}

std::uint16_t lottie_normalize_side(std::uint32_t side) {
  std::uint32_t v = side == 0 ? 1 : std::min<std::uint32_t>(side, 65535);
  if (v >= 9) v = std::min<std::uint32_t>((v + 4) & ~7u, 65535);
  return static_cast<std::uint16_t>(v);
}

std::uint64_t lottie_renderer_parse_count() { return g_parse_count.load(std::memory_order_relaxed); }

Result<LottieMetadata> lottie_metadata(const LottieSource& source) {
  std::call_once(source.metadata_once_, [&] {
    Result<nlohmann::json> doc = read_document(source.json_);
    if (!doc.ok()) {
      source.metadata_ = doc.error().to_string();
      return;
    }
    double w = json_number(*doc, "w", 1), h = json_number(*doc, "h", 1), fr = json_number(*doc, "fr", 1);
    // Documents the renderer must not parse (files named as assets) keep the
    // size of our own reading; drawing them fails with the support report.
    if (support_report(*doc).empty()) {
      std::unique_ptr<rlottie::Animation> anim = renderer_parse(source.json_);
      if (!anim) {
        source.metadata_ = std::string("the animation renderer could not read the document");
        return;
      }
      std::size_t aw = 0, ah = 0;
      anim->size(aw, ah);
      w = static_cast<double>(aw);
      h = static_cast<double>(ah);
      fr = anim->frameRate();
    }
    LottieMetadata m;
    m.width = std::max<std::uint32_t>(1, saturate_u32(w));
    m.height = std::max<std::uint32_t>(1, saturate_u32(h));
    m.frame_rate = max_keep(static_cast<float>(fr), 1.0f);
    source.metadata_ = m;
  });
  if (const auto* m = std::get_if<LottieMetadata>(&source.metadata_)) return *m;
  return Error(std::get<std::string>(source.metadata_));
}

Result<SharedFrameSet> lottie_frames_for_size(const LottieSource& source, std::uint32_t width,
                                              std::uint32_t height) {
  const std::uint16_t nw = lottie_normalize_side(width);
  const std::uint16_t nh = lottie_normalize_side(height);
  const std::uint32_t key = (static_cast<std::uint32_t>(nw) << 16) | nh;
  {
    std::lock_guard<std::mutex> lock(source.frames_mutex_);
    const auto it = source.frames_.find(key);
    if (it != source.frames_.end()) return it->second;
  }
  const std::string& name = source.name_;

  Result<nlohmann::json> doc = read_document(source.json_);
  if (!doc.ok()) return Error(format_name("failed to parse Lottie '", name, "' JSON: ") + doc.error().to_string());
  const std::string report = support_report(*doc);
  if (!report.empty()) return Error(format_name("failed to prepare Lottie '", name, "': ") + report);
  std::unique_ptr<rlottie::Animation> anim = renderer_parse(source.json_);
  if (!anim)
    return Error(format_name("failed to parse Lottie '", name, "' JSON: ") +
                 "the animation renderer could not read the document");

  std::size_t aw = 0, ah = 0;
  anim->size(aw, ah);
  const double w = static_cast<double>(std::max<std::size_t>(aw, 1));
  const double h = static_cast<double>(std::max<std::size_t>(ah, 1));
  RenderJob job;
  job.json = source.json_;
  job.name = &name;
  job.in_point = json_number(*doc, "ip", 0);
  job.out_point = json_number(*doc, "op", 0);
  job.first = floor_saturate_i32(job.in_point);
  job.last = std::max(ceil_saturate_i32(job.out_point) - 1, job.first);
  // The renderer keeps the in point as a whole frame number, cut towards zero.
  job.library_start = static_cast<std::int64_t>(trunc_saturate_i32(job.in_point));
  const std::uint64_t count = static_cast<std::uint64_t>(static_cast<std::int64_t>(job.last) - job.first + 1);

  double scale = std::min(nw / w, nh / h);
  if (std::isnan(scale)) scale = nw / w;
  scale = std::max(scale, 1.0 / std::max(w, h));
  auto render_error = [&](const std::string& why) {
    return Error("failed to render Lottie '" + name + "' frame " + std::to_string(job.first) + ": " + why);
  };
  if (scale == 0.0 || std::isinf(scale)) return render_error("the scale is not a finite positive number");
  Result<Canvas> canvas = canvas_for_scale(w, h, scale);
  if (!canvas.ok()) return render_error(canvas.error().to_string());

  // Keep the whole set within the source's budget: shrink the scale until
  // every frame fits, keeping the aspect ratio.
  const std::uint64_t budget = source.frame_budget();
  if (frame_bytes(count, *canvas) > budget) {
    if (frame_bytes(count, Canvas{1, 1}) > budget)
      return render_error("the frames do not fit the memory budget of " + std::to_string(budget) + " bytes");
    double s = scale * std::sqrt(static_cast<double>(budget) / static_cast<double>(frame_bytes(count, *canvas)));
    for (int step = 0; step < 100000; ++step) {
      canvas = canvas_for_scale(w, h, s);
      if (canvas.ok() && frame_bytes(count, *canvas) <= budget) break;
      s *= 0.999;
    }
    if (!canvas.ok() || frame_bytes(count, *canvas) > budget)
      return render_error("the frames do not fit the memory budget of " + std::to_string(budget) + " bytes");
  }
  job.canvas = *canvas;

  Result<std::vector<SharedImage>> frames = render_all(job, std::move(anim));
  if (!frames.ok()) return std::move(frames).error();
  if (frames->empty()) return Error("Lottie '" + name + "' produced no raster frames");

  auto set = std::make_shared<LottieFrameSet>();
  set->frames = std::move(*frames);
  set->pixel_width = set->frames.front()->width;
  set->pixel_height = set->frames.front()->height;
  set->frame_rate = max_keep(json_number(*doc, "fr", 1), 1.0f);
  set->in_point = job.in_point;
  set->out_point = job.out_point;
  set->first_frame = job.first;
  set->last_frame = job.last;
  set->pixel_bytes = frame_bytes(count, job.canvas);

  std::lock_guard<std::mutex> lock(source.frames_mutex_);
  const auto it = source.frames_.find(key);
  if (it != source.frames_.end()) return it->second;  // a concurrent render stored first
  std::uint64_t held = 0;
  for (const auto& [k, s] : source.frames_) held += s->pixel_bytes;
  if (source.frames_.size() >= kLottieCachedSizes || held + set->pixel_bytes > budget) source.frames_.clear();
  SharedFrameSet stored = std::move(set);
  source.frames_.emplace(key, stored);
  return stored;
}

}  // namespace daxo::quorrel_widgets::lottie
