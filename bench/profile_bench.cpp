// The own profile page's seed from the session copy: with the picture
// (800 x 800 JPEG) and the banner (1800 x 600 JPEG) already fitted in the
// image cache against the same seed that decodes both (their fitted images
// dropped before each cold seed). Target: the warm seed at most 5 % of the
// cold one, as a ratio in one run.
//
// The own profile load against the services stand-in on loopback, each of
// its first three requests (profile, public identity, small picture)
// answered after 40 ms, against the same load with only the profile delayed
// (`three_over_one`). The three are sent together, but the public identity is
// an identity operation, which saves the session first (two synchronised
// writes; with the request's own work about 20 ms measured at load 15 to 24
// while other programs wrote to the same disk, 2.3 to 3.4 ms at load 11 to
// 15 on a quiet one) and only then sends: so the three can end no sooner
// than that save plus the delay, and `three_over_one` is about
// 1 + save / 40 ms (1.4 to 1.5 on the busy disk, 1.05 on the quiet one), a
// measure of the disk. Target:
// `three_over_floor` at most 1.1, against the larger of the one-delayed load
// and the identity request alone (answered at once, timed in the same
// iteration) plus 40 ms: the three waits overlap whatever the disk does.
//
// An 8 MiB picture upload (the signed address request, then one PUT over
// loopback) against a bare libcurl PUT of the same bytes. Target: at most
// 1.2, as a ratio in one run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "core/user_profile/profile_load.hpp"
#include "core/user_profile/profile_upload.hpp"
#include "core/zrCore/native_auth/native_auth_test_context.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "host/app/page_context.hpp"
#include "host/app/profile_pages.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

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

// A signed-in session whose requests go to a stand-in that delays the
// profile always and the identity and small picture while `all_delayed`.
struct DelayedServices {
  daxo::standin::TestNativeServices native;
  daxo::standin::ServicesStandIn standin;
  std::atomic<std::uint64_t> back_off{0};
  std::atomic<bool> all_delayed{false};

  DelayedServices() {
    install_native_services(native.services);
    zrcore::set_native_auth_context(zrcore::testing::native_auth_test_context(standin.base_url(), 1'700'000'000, &back_off));
    {
      SessionStateLock session = lock_session_state();
      session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
    }
    {
      ClientStateLock client = lock_client_state();
      ClientState& c = *client;
      c.sign_in_generation += 1;
      c.primary_login_identifier = "ann@example.com";
      c.session_token = "tok-1";
      c.user_uuid = "u-1";
      c.account_email = "ann@example.com";
      c.identity_credential = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1LTEiLCJleHAiOjE3MDAwMDcyMDB9.sig";
      c.identity_refresh_token = "rt-1";
      c.account_state = "active";
      c.session_phase = zrcore::kSessionPhaseReady;
      zrcore::Checkpoint checkpoint;
      checkpoint.version = zrcore::kCheckpointVersion;
      checkpoint.email = "ann@example.com";
      checkpoint.user_uuid = "u-1";
      checkpoint.session_uuid = "s-1";
      checkpoint.refresh_token = "rt-1";
      checkpoint.account_state = "active";
      checkpoint.account_status = "active";
      checkpoint.progress = zrcore::SignInProgress::Ready;
      c.checkpoint = checkpoint;
    }
    using daxo::standin::ServiceCall;
    using daxo::standin::ServiceReply;
    constexpr std::chrono::milliseconds kDelay{40};
    standin.on("API_ProfileAll", [](const ServiceCall&) {
      return ServiceReply::success("API_ProfileAll", {"u-1", "Ann"}).with_delay(kDelay);
    });
    standin.on("EAAPI_GetPublicIdentity", [this](const ServiceCall&) {
      ServiceReply r = ServiceReply::success("EAAPI_GetPublicIdentity", {"u-1", "ann", "Ann", "3", "complete"});
      return all_delayed ? std::move(r).with_delay(kDelay) : r;
    });
    standin.on("API_ProfileSmallPic", [this](const ServiceCall&) {
      ServiceReply r = ServiceReply::success("API_ProfileSmallPic", {"t", "h", "u"});
      return all_delayed ? std::move(r).with_delay(kDelay) : r;
    });
    // No files: the fallbacks answer at once without a picture.
    standin.on("API_ProfilePic", [](const ServiceCall&) { return ServiceReply::fail("API_ProfilePic", "none"); });
    standin.on("API_ProfileBanner", [](const ServiceCall&) { return ServiceReply::fail("API_ProfileBanner", "none"); });
  }
  ~DelayedServices() {
    standin.stop();
    zrcore::set_native_auth_context(std::nullopt);
    clear_native_services();
  }
  double load_ns() {
    const auto a = Clock::now();
    auto loaded = daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(),
                                        user_profile::load_own_profile(session_credentials_clone()));
    const auto b = Clock::now();
    if (!loaded.ok()) return -1;
    return std::chrono::duration<double, std::nano>(b - a).count();
  }
  // The public identity request alone, answered at once: an identity
  // operation first saves the session (two synchronised writes), then sends.
  double identity_ns() {
    const auto a = Clock::now();
    auto identity = daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(),
                                          zrcore::get_public_identity(session_credentials_clone()));
    const auto b = Clock::now();
    if (!identity.ok()) return -1;
    return std::chrono::duration<double, std::nano>(b - a).count();
  }
};

void BM_OwnProfileLoadThreeDelayedVsOne(benchmark::State& state) {
  DelayedServices services;
  double all_ns = 0, one_ns = 0, floor_ns = 0, identity_total_ns = 0;
  for (auto _ : state) {
    services.all_delayed = true;
    const double all = services.load_ns();
    services.all_delayed = false;
    const double one = services.load_ns();
    const double identity = services.identity_ns();
    if (all < 0 || one < 0 || identity < 0) {
      state.SkipWithError("the load failed");
      break;
    }
    all_ns += all;
    one_ns += one;
    identity_total_ns += identity;
    // The three together can end no sooner than the load with one delayed,
    // nor than the identity's own way to its request plus the delay.
    floor_ns += std::max(one, identity + 40e6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["three_delayed_ms"] = all_ns / 1e6 / n;
  state.counters["one_delayed_ms"] = one_ns / 1e6 / n;
  state.counters["identity_alone_ms"] = identity_total_ns / 1e6 / n;
  state.counters["three_over_one"] = all_ns / one_ns;
  state.counters["three_over_floor"] = all_ns / floor_ns;
}
BENCHMARK(BM_OwnProfileLoadThreeDelayedVsOne)->Unit(benchmark::kMillisecond)->Iterations(10);

// An 8 MiB picture through `upload_profile_image` (the signed address
// request, then one PUT over loopback) against a bare libcurl PUT of the
// same bytes to the same route (target: at most 1.2x).
std::size_t curl_read(char* out, std::size_t size, std::size_t count, void* user) {
  auto* left = static_cast<std::string_view*>(user);
  const std::size_t n = std::min(size * count, left->size());
  std::memcpy(out, left->data(), n);
  left->remove_prefix(n);
  return n;
}
std::size_t curl_discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_UploadEightMebibytesVsBareCurlPut(benchmark::State& state) {
  DelayedServices services;
  using daxo::standin::RecordedRequest;
  using daxo::standin::ScriptedReply;
  using daxo::standin::ServiceCall;
  using daxo::standin::ServiceReply;
  std::atomic<std::size_t> received{0};
  services.standin.http().route("/media/upload/bench", [&received](const RecordedRequest& r) {
    received = r.body.size();
    return ScriptedReply::text(200, "");
  });
  const std::string url = services.standin.base_url() + "/media/upload/bench?sig=bench";
  services.standin.on("API_ProfilePicEdit",
                      [url](const ServiceCall&) { return ServiceReply::success("API_ProfilePicEdit", {url}); });
  const std::vector<std::uint8_t> bytes(8u << 20, 0x5A);
  const std::string body(bytes.begin(), bytes.end());
  CURL* curl = curl_easy_init();
  double ours_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    user_profile::ProfileUploadJob job;
    job.bytes = bytes;  // the copy is the caller's, outside the upload
    auto a = Clock::now();
    daxo::Status uploaded = daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(),
                                                  user_profile::upload_profile_image(session_credentials_clone(),
                                                                                     std::move(job)));
    auto b = Clock::now();
    if (!uploaded.ok() || received != bytes.size()) {
      state.SkipWithError("the upload failed");
      break;
    }
    ours_ns += std::chrono::duration<double, std::nano>(b - a).count();

    received = 0;
    std::string_view left = body;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, curl_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &left);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_discard);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    // As the program's network service: no wait for an interim 100 answer.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    a = Clock::now();
    const CURLcode done = curl_easy_perform(curl);
    b = Clock::now();
    curl_slist_free_all(headers);
    if (done != CURLE_OK || received != bytes.size()) {
      state.SkipWithError("the bare PUT failed");
      break;
    }
    bare_ns += std::chrono::duration<double, std::nano>(b - a).count();
  }
  curl_easy_cleanup(curl);
  state.counters["upload_ms"] = ours_ns / 1e6 / static_cast<double>(state.iterations());
  state.counters["bare_put_ms"] = bare_ns / 1e6 / static_cast<double>(state.iterations());
  state.counters["upload_over_bare"] = ours_ns / bare_ns;
}
BENCHMARK(BM_UploadEightMebibytesVsBareCurlPut)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
