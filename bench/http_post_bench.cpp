// 1,000 sequential JSON POSTs to a loopback stand-in server, both sides
// keeping the connection alive:
//   - NativePosts: through NativeNetwork::request_json, in one task spawned on
//     a runtime (the path every service call of the program takes);
//   - BareCurlPosts: a plain libcurl easy-handle loop sending the same
//     requests from the calling thread.
// Both run in the same process against the same server; at the end the
// ratio of their real times is printed (target: at most 1.2). Measured and
// reported, not asserted.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "quorrel_app/native_services/network.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/http_server.hpp"

namespace {

namespace ns = daxo::quorrel_app::native_services;
using daxo::standin::HttpServer;
using daxo::standin::RecordedRequest;
using daxo::standin::ScriptedReply;

constexpr int kPosts = 1000;
const std::string kBody = R"({"op":"VAPI_ping","args":{"n":1}})";

HttpServer& server() {
  static HttpServer* s = [] {
    auto* srv = new HttpServer();
    srv->route("/rpc", [](const RecordedRequest&) {
      return ScriptedReply::text(200, R"({"status":"Ok","data":{}})", "application/json");
    });
    return srv;
  }();
  return *s;
}

std::shared_ptr<daxo::async::Runtime> runtime() {
  static std::shared_ptr<daxo::async::Runtime> rt = daxo::async::Runtime::create({});
  return rt;
}

// The requests of one benchmark iteration, one after another in one task.
daxo::async::Task<void> post_many(std::shared_ptr<ns::NativeNetwork> net, std::string url, bool& all_ok) {
  for (int i = 0; i < kPosts; ++i) {
    ns::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Accept", "application/json"});
    request.body = kBody;
    auto r = co_await net->request_json(std::move(request));
    if (!r.ok() || r->status != 200) {
      all_ok = false;
      co_return;
    }
    benchmark::DoNotOptimize(r->body.data());
  }
}

void NativePosts(benchmark::State& state) {
  auto client = ns::HttpClient::create();
  if (!client) {
    state.SkipWithError("HTTP client could not be created");
    return;
  }
  auto net = ns::make_native_network(std::move(client).value());
  const std::string url = server().url("/rpc");
  const std::size_t connections_before = server().stats().accepted_connections;
  for (auto _ : state) {
    bool ok = true;
    auto handle = runtime()->spawn(post_many(net, url, ok));
    handle.join_blocking();
    if (!ok) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
  state.counters["new_connections"] =
      static_cast<double>(server().stats().accepted_connections - connections_before);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->assign(size * count, '\0');
  return size * count;
}

void BareCurlPosts(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string sink;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json; charset=UTF-8");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Expect:");
  const std::string url = server().url("/rpc");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.data());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  const std::size_t connections_before = server().stats().accepted_connections;
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) {
      long status = 0;
      if (curl_easy_perform(easy) != CURLE_OK ||
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("a request failed");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
  state.counters["new_connections"] =
      static_cast<double>(server().stats().accepted_connections - connections_before);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

BENCHMARK(NativePosts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BareCurlPosts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Console output as usual, plus the ratio of the two real times per
// iteration. With --benchmark_repetitions the medians are compared (the
// machine may be shared and noisy); otherwise the single runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      } else {
        singles_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    const bool median = medians_.count("NativePosts") != 0 && medians_.count("BareCurlPosts") != 0;
    const auto& times = median ? medians_ : singles_;
    auto native = times.find("NativePosts");
    auto bare = times.find("BareCurlPosts");
    if (native == times.end() || bare == times.end() || bare->second <= 0) {
      std::printf("ratio: not available (a benchmark did not run)\n");
      return;
    }
    // Both benchmarks report in milliseconds.
    std::printf("%d POSTs (%s): NativeNetwork %.2f ms, bare libcurl %.2f ms, ratio %.3fx (target <= 1.2x)\n",
                kPosts, median ? "medians" : "single runs", native->second, bare->second,
                native->second / bare->second);
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
