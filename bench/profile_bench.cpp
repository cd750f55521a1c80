// The own profile page's seed from the session copy: with the picture
// (800 x 800 JPEG) and the banner (1800 x 600 JPEG) already fitted in the
// image cache against the same seed that decodes both (their fitted images
// dropped before each cold seed). Target: the warm seed at most 5 % of the
// cold one, as a ratio in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "host/app/page_context.hpp"
#include "host/app/profile_pages.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace {

using namespace daxo_app_shared;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> jpeg(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.031));
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y * 0.027));
      p[2] = static_cast<std::uint8_t>((x + y) & 0xFF);
      p[3] = 255;
    }
  return daxo::quorrel_image_processing::encode_jpeg_rgba(rgba, w, h, 85).value();
}

void BM_OwnProfileSeedWarmVsCold(benchmark::State& state) {
  host::SessionGroup session;
  host::ProfileMediaHandle media = host::profile_media_new();
  {
    std::lock_guard g(session.cache->lock);
    HeaderProfile header;
    header.user_key = "uuid-a";
    session.cache->value.account_header = header;
  }
  const std::vector<std::uint8_t> picture = jpeg(800, 800), banner = jpeg(1800, 600);
  host::ProfileRecord record;
  record.fields.display_name = "Ada";
  record.picture_bytes = std::make_shared<const std::string>(picture.begin(), picture.end());
  record.banner_bytes = std::make_shared<const std::string>(banner.begin(), banner.end());
  host::profile_seed_from_session(session, media, record);

  host::ProfilePagesPort port;
  port.kept_own_profile = [&] { return host::cached_own_profile(session, media); };
  port.profile_media_lookup = [&](const std::string& key) { return host::profile_media_lookup(media, key); };
  port.profile_image_cached_decode = [&](const std::string& key, const std::vector<std::uint8_t>& bytes,
                                         std::uint32_t bound) {
    return host::profile_image_cached_decode(media, key, bytes, bound);
  };
  const auto drop_fitted = [&] {
    std::lock_guard g(media->lock);
    media::profile_media_cache_drop_images(media->value.cache, "profile-pic:uuid-a");
    media::profile_media_cache_drop_images(media->value.cache, "profile-banner:uuid-a");
  };
  double cold_ns = 0, warm_ns = 0;
  for (auto _ : state) {
    drop_fitted();
    const auto a = Clock::now();
    auto cold = host::profile_seed_from_session_cache(port, "uuid-a");
    const auto b = Clock::now();
    auto warm = host::profile_seed_from_session_cache(port, "uuid-a");
    const auto c = Clock::now();
    if (!cold || !cold->picture_image || !cold->banner_image || !warm || warm->banner_image != cold->banner_image)
      state.SkipWithError("the seed lacks its images");
    benchmark::DoNotOptimize(cold);
    benchmark::DoNotOptimize(warm);
    cold_ns += std::chrono::duration<double, std::nano>(b - a).count();
    warm_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  state.counters["cold_us"] = cold_ns / 1000.0 / static_cast<double>(state.iterations());
  state.counters["warm_us"] = warm_ns / 1000.0 / static_cast<double>(state.iterations());
  state.counters["warm_over_cold"] = warm_ns / cold_ns;
}
BENCHMARK(BM_OwnProfileSeedWarmVsCold)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
