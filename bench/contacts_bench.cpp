// The contacts data path: a 50-row ListAcceptedContacts reply read into the
// page's records against decoding the same reply alone; 40 pictures whose
// downloads each take 20 ms, loaded eight at a time, against the same
// downloads one after another; and the picture cache: a miss on a full cache
// (128 entries, 300-byte addresses and tokens) against 128 plain comparisons
// of such keys, with its allocations counted, and a hit on a 4 MiB picture
// against one on a 4 KiB picture. Ratios are computed in one run.
// Targets (measured at load 21 on four cores): the records at most 1.5 times
// the decode (a pass over the decoded rows; 1.13); the forty pictures at most
// 0.2 of the sequence (eight at a time gives 0.125 at best; 0.127); a cache
// miss at most 3 times the 128 plain comparisons, with no allocation (1.27); a
// hit on the 4 MiB picture at most 1.5 times one on the 4 KiB picture (the
// bytes are shared, not copied; 1.00).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "core/relationships/client/relationships_client.hpp"
#include "core/relationships/contacts_page/contacts_page.hpp"
#include "core/robj/robj.hpp"
#include "media_cdn/media_cdn_download.hpp"
#include "quorrel_async/runtime.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::relationships;
using Clock = std::chrono::steady_clock;

double ns_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

// A ListAcceptedContacts reply of 50 user cards, as the service sends it.
const std::string& contacts_reply_bytes() {
  static const std::string bytes = [] {
    RObj reply;
    reply.req = "VHAPI_Relationships_ListAcceptedContacts";
    reply.p1 = "Success";
    reply.p3 = {"180", "0", "50"};
    for (int i = 0; i < 50; ++i) {
      const std::string id = "0190a4c2-7b1e-7c00-8000-" + std::to_string(100000000000 + i);
      reply.p4.push_back({id, "Contact Person " + std::to_string(i), "@contact" + std::to_string(i),
                          "https://media.example.com/u/" + id + "/small.jpg", "media-token-" + std::to_string(i),
                          "accepted", "2026-03-01T10:00:00Z", "", "Berlin", "en", "", "", "", "1"});
    }
    return robj_encode_to_string(reply).value();
  }();
  return bytes;
}

// Reading the reply into records (decode, page, contacts) against the
// decode alone; target: at most 1.5.
void BM_AcceptedReplyIntoRecordsVsDecode(benchmark::State& state) {
  const std::string& bytes = contacts_reply_bytes();
  double records_ns = 0, decode_ns = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    auto decoded = robj_decode(bytes);
    if (!decoded) state.SkipWithError("decode failed");
    std::vector<AcceptedContact> contacts =
        accepted_contacts_with_pictures(relationships_parse_contacts(std::move(decoded).value()));
    benchmark::DoNotOptimize(contacts);
    const auto b = Clock::now();
    auto alone = robj_decode(bytes);
    benchmark::DoNotOptimize(alone);
    const auto c = Clock::now();
    if (contacts.size() != 50) state.SkipWithError("not 50 contacts");
    records_ns += ns_between(a, b);
    decode_ns += ns_between(b, c);
  }
  state.counters["records_vs_decode"] = records_ns / decode_ns;
}
BENCHMARK(BM_AcceptedReplyIntoRecordsVsDecode)->Unit(benchmark::kMicrosecond);

// 40 pictures, each download held 20 ms: the page's load (eight at a time,
// one apply) against the same downloads awaited one after another; target:
// at most 0.2.
void BM_FortyHeldPicturesVsInSequence(benchmark::State& state) {
  auto runtime = daxo::async::Runtime::create({});
  const PictureFetch held = [](MediaCdnRequest) -> daxo::async::Task<PictureBytes> {
    co_await daxo::async::sleep_for(std::chrono::milliseconds(20));
    co_return std::make_shared<const std::string>(1024, 'p');
  };
  const auto requests = [] {
    std::vector<ContactPictureRequest> out;
    for (int i = 0; i < 40; ++i)
      out.push_back({"c" + std::to_string(i), media_cdn_request("https://media.example.com/p/" + std::to_string(i), "t")});
    return out;
  };
  double load_ns = 0, sequence_ns = 0;
  for (auto _ : state) {
    auto cell = std::make_shared<ContactsPageCell>();
    {
      auto snapshot = std::make_shared<RelationshipsSnapshot>();
      for (int i = 0; i < 40; ++i) {
        AcceptedContact a;
        a.texts = {"c" + std::to_string(i), "Contact", "", "https://media.example.com/p/" + std::to_string(i), "t"};
        a.picture_pending = true;
        snapshot->accepted.push_back(std::move(a));
      }
      std::lock_guard guard(cell->lock);
      cell->value.snapshot = std::move(snapshot);
    }
    const auto a = Clock::now();
    daxo::async::block_on(*runtime, load_contact_pictures(requests(), cell, 0, held));
    const auto b = Clock::now();
    daxo::async::block_on(*runtime, [](PictureFetch fetch, std::vector<ContactPictureRequest> all) -> daxo::async::Task<void> {
      for (ContactPictureRequest& r : all) benchmark::DoNotOptimize(co_await fetch(std::move(r.request)));
    }(held, requests()));
    const auto c = Clock::now();
    std::lock_guard guard(cell->lock);
    if (!cell->value.snapshot->accepted.back().picture) state.SkipWithError("the load applied nothing");
    load_ns += ns_between(a, b);
    sequence_ns += ns_between(b, c);
  }
  state.counters["load_vs_sequence"] = load_ns / sequence_ns;
}
BENCHMARK(BM_FortyHeldPicturesVsInSequence)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string long_text(char tag, int i) {
  std::string s(300, tag);
  const std::string n = std::to_string(i);
  s.replace(s.size() - n.size(), n.size(), n);
  return s;
}

// A miss on a full cache against 128 comparisons of keys of the same size;
// target: at most 3, no allocation.
void BM_PictureCacheMissVsPlainComparisons(benchmark::State& state) {
  profile_picture_cache_clear();
  std::vector<std::string> urls, tokens;
  for (int i = 0; i < 128; ++i) {
    urls.push_back("https://media.example.com/" + long_text('u', i));
    tokens.push_back(long_text('t', i));
    profile_picture_cache_insert(urls.back(), tokens.back(), "X-Media-Token",
                                 std::make_shared<const std::string>(64, 'p'));
  }
  if (profile_picture_cache_usage().entries != 128) state.SkipWithError("the cache does not hold 128 entries");
  const std::string missing_url = "https://media.example.com/" + long_text('u', 999);
  const std::string missing_token = long_text('t', 999);
  double miss_ns = 0, compare_ns = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = daxo::bench::allocations_so_far();
    const auto a = Clock::now();
    PictureBytes got = profile_picture_cache_get(missing_url, missing_token, "X-Media-Token");
    const auto b = Clock::now();
    allocations += daxo::bench::allocations_so_far() - before;
    benchmark::DoNotOptimize(got);
    std::size_t equal = 0;
    for (int i = 0; i < 128; ++i) equal += urls[static_cast<std::size_t>(i)] == missing_url ? 1 : 0;
    benchmark::DoNotOptimize(equal);
    const auto c = Clock::now();
    if (got) state.SkipWithError("a missing key was found");
    miss_ns += ns_between(a, b);
    compare_ns += ns_between(b, c);
  }
  state.counters["miss_vs_compares"] = miss_ns / compare_ns;
  state.counters["allocations_per_miss"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  profile_picture_cache_clear();
}
BENCHMARK(BM_PictureCacheMissVsPlainComparisons);

// A hit on a 4 MiB picture against one on a 4 KiB picture: the bytes are
// shared, never copied; target: at most 1.5.
void BM_PictureCacheHitLargeVsSmall(benchmark::State& state) {
  profile_picture_cache_clear();
  const std::string small_url = "https://media.example.com/small", large_url = "https://media.example.com/large";
  profile_picture_cache_insert(small_url, "t", "X-Media-Token", std::make_shared<const std::string>(4 * 1024, 's'));
  profile_picture_cache_insert(large_url, "t", "X-Media-Token",
                               std::make_shared<const std::string>(4 * 1024 * 1024, 'l'));
  double large_ns = 0, small_ns = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    PictureBytes large = profile_picture_cache_get(large_url, "t", "X-Media-Token");
    const auto b = Clock::now();
    PictureBytes small = profile_picture_cache_get(small_url, "t", "X-Media-Token");
    const auto c = Clock::now();
    if (!large || !small || large->size() != 4 * 1024 * 1024) state.SkipWithError("a stored picture was not found");
    benchmark::DoNotOptimize(large);
    benchmark::DoNotOptimize(small);
    large_ns += ns_between(a, b);
    small_ns += ns_between(b, c);
  }
  state.counters["large_vs_small"] = large_ns / small_ns;
  profile_picture_cache_clear();
}
BENCHMARK(BM_PictureCacheHitLargeVsSmall);

}  // namespace

BENCHMARK_MAIN();
