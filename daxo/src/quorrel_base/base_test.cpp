#include <gtest/gtest.h>

#include <mutex>

#include "quorrel_base/lock_order.hpp"

#include <cstdlib>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_base/address.hpp"
#include "quorrel_base/argb.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/runtime_library.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/thread_name.hpp"
#include "standin/secret_addresses.hpp"

namespace daxo {
namespace {

TEST(Address, ShowsSchemeHostPortAndPathOnlyAndNothingOfAnAmbiguousText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://user:pw@a.example:8443/p?sig=1#frag", "https://a.example:8443/p"},
      {"https://a.example/p?sig=1&exp=2", "https://a.example/p"},
      {"https://user@a.example?x=1", "https://a.example"},
      {"http://a.example/p#access_token=abc", "http://a.example/p"},
      {"http://user:p@w@cal.example/", "http://cal.example/"},
      {"http://user:p[w]@cal.example/", "http://cal.example/"},
      {"wss://[::1]:8080/ws", "wss://[::1]:8080/ws"},
      {"HTTPS://Cal.Example/A%20b;c=d", "HTTPS://Cal.Example/A%20b;c=d"},
      {"http://127.0.0.1:/x", "http://127.0.0.1/x"},
      // A password with an unencoded "#", "?" or "/" ends the authority early:
      // whatever follows may be the password, so nothing is shown.
      {"http://user:p#w@cal.example/", std::nullopt},
      {"https://user:p?w@a.example/p", std::nullopt},
      {"http://user:12/pw@cal.example/", std::nullopt},
      {"http://a.example/mail@box", std::nullopt},
      {"http://a.example/?next=a@b", std::nullopt},
      // Not an address that can be shown.
      {"cal.example", std::nullopt},
      {"not a url?token=1", std::nullopt},
      {"", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"http://", std::nullopt},
      {"http://user:pw@/x", std::nullopt},
      {"http://h:port/", std::nullopt},
      {"http://h:123456/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://h/a b", std::nullopt},
      {"http://h/a\x01", std::nullopt},
      {"http://h/\xc3\xa9", std::nullopt},
      {"http://h/a|b", std::nullopt},
      {"http://h/%zz", std::nullopt},
      {"1http://h/", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(redacted_address(in), out) << in;
    EXPECT_EQ(shown_address(in), out.value_or(std::string(kAddressNotShown))) << in;
  }
}

TEST(Address, NoAddressShowsTheSecretItCarries) {
  std::size_t shown = 0;
  std::size_t total = 0;
  for (const char* scheme : {"https", "http", "wss", "ws"}) {
    for (const char* host : {"cal.example", "127.0.0.1:8080", "[::1]:9"}) {
      for (const std::string& address : standin::addresses_with_secret_marker(scheme, host)) {
        const std::string text = shown_address(address);
        EXPECT_EQ(text.find(standin::kSecretMarker), std::string::npos) << address << " -> " << text;
        ++total;
        if (text != kAddressNotShown) ++shown;
      }
    }
  }
  // Addresses whose secret sits where a reader finds it unambiguously are
  // still shown, without it.
  EXPECT_GT(shown, total / 4);
  EXPECT_LT(shown, total);
}

TEST(Error, ContextChainTextAndDebugForms) {
  Error inner = make_error_static("connection refused");
  Error middle = make_error_with_context("HTTP JSON request failed for https://x/api", inner);
  Error outer = make_error_with_context("failed to load calendars", middle);
  EXPECT_EQ(outer.to_string(),
            "failed to load calendars: HTTP JSON request failed for https://x/api: connection refused");
  EXPECT_EQ(outer.message(), "failed to load calendars");
  ASSERT_NE(outer.source(), nullptr);
  EXPECT_EQ(outer.root_cause().message(), "connection refused");
  EXPECT_EQ(make_error_with_context("a \"q\"", make_error_owned("b")).debug_string(),
            "Error { context: \"a \\\"q\\\"\", source: Error { context: \"b\" } }");
  EXPECT_EQ(make_error_static("missing window").source(), nullptr);
}

TEST(Error, KindIsRecognisedByTypeNotText) {
  static const ErrorKind kRejection{"Rejection"};
  static const ErrorKind kOther{"Other"};
  Error typed(kRejection, "Nope \"x\"");
  EXPECT_TRUE(typed.is(kRejection));
  EXPECT_FALSE(typed.is(kOther));
  EXPECT_EQ(typed.to_string(), "Nope \"x\"");
  EXPECT_EQ(typed.debug_string(), "Rejection(\"Nope \\\"x\\\"\")");
  // A plain error with the same text is not of the type.
  EXPECT_EQ(make_error_owned("Nope \"x\"").kind(), nullptr);
  EXPECT_FALSE(make_error_owned("Nope").is(kRejection));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 5;
  Result<int> bad = make_error_static("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "nope");
  Status fine;
  Status failed = make_error_static("x");
  EXPECT_TRUE(fine.ok());
  EXPECT_FALSE(failed.ok());
}

TEST(Env, PositiveIntegerParsingRules) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"42", 42},
      {"  7\t", 7},
      {"+9", 9},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-3", std::nullopt},
      {"++3", std::nullopt},
      {"1.5", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"\xff", std::nullopt},
      {"\xe2\x80\x83" "12", 12},  // em space is white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_positive_u64(c.text), c.want) << "text=" << c.text;
  }
}

TEST(Env, ReadersFallBackAndSwitchesAcceptFourWords) {
  ::setenv("DAXO_TEST_U64", " 123 ", 1);
  EXPECT_EQ(env_u64_or("DAXO_TEST_U64", 5), 123u);
  ::setenv("DAXO_TEST_U64", "0", 1);
  EXPECT_EQ(env_u64_or("DAXO_TEST_U64", 5), 5u);
  ::unsetenv("DAXO_TEST_U64");
  EXPECT_EQ(env_usize_or("DAXO_TEST_U64", 16), 16u);
  for (const char* on : {"1", "on", "YES", "True"}) {
    ::setenv("DAXO_TEST_SWITCH", on, 1);
    EXPECT_TRUE(env_switch_on("DAXO_TEST_SWITCH")) << on;
  }
  for (const char* off : {"0", "off", "y", "enable", ""}) {
    ::setenv("DAXO_TEST_SWITCH", off, 1);
    EXPECT_FALSE(env_switch_on("DAXO_TEST_SWITCH")) << off;
  }
  ::unsetenv("DAXO_TEST_SWITCH");
  EXPECT_FALSE(env_switch_on("DAXO_TEST_SWITCH"));
  // Trimmed; "2", "enabled" and "" are off.
  struct SwitchCase {
    const char* text;
    bool on;
  };
  for (SwitchCase k : {SwitchCase{" Yes ", true}, {"\ton\n", true}, {"2", false}, {"enabled", false}, {"", false},
                       {"\xff", false}}) {
    ::setenv("DAXO_TEST_SWITCH", k.text, 1);
    EXPECT_EQ(env_switch_on("DAXO_TEST_SWITCH"), k.on) << k.text;
  }
  ::unsetenv("DAXO_TEST_SWITCH");
}

// Switches with a default and the float reader.
TEST(Env, FlagAndFloatReaders) {
  struct FlagCase {
    const char* text;
    bool fallback, expected;
  };
  for (FlagCase k : {FlagCase{"Off", false, false}, {"maybe", false, false}, {"maybe", true, true},
                     {" FALSE ", true, false}, {"yes", false, true}, {"", true, true}}) {
    ::setenv("DAXO_TEST_FLAG", k.text, 1);
    EXPECT_EQ(env_flag_or("DAXO_TEST_FLAG", k.fallback), k.expected) << k.text;
  }
  ::unsetenv("DAXO_TEST_FLAG");
  EXPECT_TRUE(env_flag_or("DAXO_TEST_FLAG", true));
  struct FloatCase {
    const char* text;
    float expected;
  };
  for (FloatCase k : {FloatCase{"0", 2.0f}, {"-1", 2.0f}, {"inf", 2.0f}, {"NaN", 2.0f}, {"0x1p1", 2.0f},
                      {"0.5", 0.5f}, {" 3 ", 3.0f}, {"1e2", 100.0f}, {"1e99", 2.0f}, {"1.5x", 2.0f}}) {
    ::setenv("DAXO_TEST_FLOAT", k.text, 1);
    EXPECT_EQ(env_float_or("DAXO_TEST_FLOAT", 2.0f), k.expected) << k.text;
  }
  ::unsetenv("DAXO_TEST_FLOAT");
}

TEST(Text, TrimAndBase64Url) {
  EXPECT_EQ(trim_unicode_whitespace(" \t POST \n"), "POST");
  EXPECT_EQ(trim_unicode_whitespace("\xc2\xa0x y\xe3\x80\x80"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  // The ASCII trim keeps a no-break space (not ASCII white space).
  EXPECT_EQ(trim_ascii_whitespace("\v\f owner\r\n"), "owner");
  EXPECT_EQ(trim_ascii_whitespace("\xc2\xa0x "), "\xc2\xa0x");
  EXPECT_EQ(trim_ascii_whitespace(" \t "), "");
  EXPECT_EQ(base64url_encode_unpadded(""), "");
  EXPECT_EQ(base64url_encode_unpadded("f"), "Zg");
  EXPECT_EQ(base64url_encode_unpadded("fo"), "Zm8");
  EXPECT_EQ(base64url_encode_unpadded("foo"), "Zm9v");
  EXPECT_EQ(base64url_encode_unpadded("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_encode_unpadded("tovracal.session").size(), 22u);
}

TEST(Text, AsciiCaseInsensitiveEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Menu", "menu", true},        {"MENU", "menu", true},      {"men", "menu", false},
      {"menu", "menus", false},      {"", "", true},              {"m@nu", "m`nu", false},
      {"\xc3\x89", "\xc3\xa9", false},  // only ASCII letters fold
      {"a[z", "A[Z", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_eq_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Argb, NativeWordsBecomeRgbaBytesAcrossStrides) {
  // Two rows of two pixels with a padded source stride and a padded target.
  const std::uint32_t words[] = {0x80402010u, 0xFF00FF00u, 0xDEADBEEFu, 0x01020304u, 0x00000000u, 0x7F7F7F7Fu};
  std::vector<std::uint8_t> out(2 * 12, 0xAA);
  argb32_to_rgba(reinterpret_cast<const unsigned char*>(words), 12, 2, 2, out.data(), 12);
  const std::vector<std::uint8_t> want = {0x40, 0x20, 0x10, 0x80, 0x00, 0xFF, 0x00, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA,
                                          0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(out, want);
}

TEST(ThreadName, KernelNameIsTruncatedLogsKeepFullName) {
  EXPECT_EQ(kernel_thread_name("daxo-runtime-worker"), "daxo-runtime-wo");
  EXPECT_EQ(kernel_thread_name("short"), "short");
  // A multi-byte character straddling byte 15 is dropped whole.
  EXPECT_EQ(kernel_thread_name("abcdefghijklmn\xc3\xa9z"), "abcdefghijklmn");
  std::string seen;
  std::thread t([&] {
    set_current_thread_name("daxo-runtime-worker");
    seen = current_thread_name();
  });
  t.join();
  EXPECT_EQ(seen, "daxo-runtime-worker");
}

std::vector<std::string>* g_lines;
void capture(std::string_view line) { g_lines->emplace_back(line); }

TEST(Log, FilterByTargetPrefixAndLevel) {
  std::vector<std::string> lines;
  g_lines = &lines;
  log::set_sink(&capture);
  log::set_filter("off");
  DAXO_LOG(Error, "daxo::quorrel_app::runtime", "event=x");
  EXPECT_TRUE(lines.empty());
  log::set_filter("warn,daxo::quorrel_app::native_services=debug");
  EXPECT_TRUE(log::enabled("daxo::quorrel_app::native_services", log::Level::Debug));
  EXPECT_FALSE(log::enabled("daxo::quorrel_app::native_services", log::Level::Trace));
  EXPECT_FALSE(log::enabled("daxo::quorrel_app::runtime", log::Level::Info));
  EXPECT_TRUE(log::enabled("daxo::quorrel_app::runtime", log::Level::Warn));
  bool evaluated = false;
  DAXO_LOG(Debug, "daxo::quorrel_app::runtime", (evaluated = true, "x"));
  EXPECT_FALSE(evaluated);
  DAXO_LOG(Debug, "daxo::quorrel_app::native_services", "event=open url=wss://h/ws");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DEBUG daxo::quorrel_app::native_services"), std::string::npos);
  EXPECT_NE(lines[0].find("event=open url=wss://h/ws"), std::string::npos);
  log::set_filter("off");
  log::set_sink(nullptr);
}

// The timing switches let their own lines through, at info, and nothing else.
TEST(Log, TimingSwitchesSelectTheirTargets) {
  EXPECT_EQ(log::timing_switch_filter(false, false), "off");
  struct Probe {
    const char* target;
    log::Level level;
    bool metrics, trace;  // enabled under each switch alone
  } probes[] = {
      {"daxo::quorrel_controller", log::Level::Info, true, false},
      {"daxo::quorrel_controller", log::Level::Debug, false, false},
      {"daxo::quorrel_renderer::runtime", log::Level::Info, true, true},
      {"daxo::quorrel_app::runtime", log::Level::Info, true, false},
      {"daxo::quorrel_app::runtime::render_dispatch::gpu_backend", log::Level::Info, true, true},
      {"daxo::resize_trace", log::Level::Info, false, true},
      {"daxo::quorrel_app::native_services::secure_storage", log::Level::Debug, false, false},
      {"daxo_app_shared::zrcore::session_restore", log::Level::Info, false, false},
  };
  for (int mode = 0; mode < 4; ++mode) {
    const bool metrics = mode & 1, trace = mode & 2;
    log::set_filter(log::timing_switch_filter(metrics, trace));
    for (const Probe& p : probes) {
      EXPECT_EQ(log::enabled(p.target, p.level), (metrics && p.metrics) || (trace && p.trace))
          << p.target << " metrics=" << metrics << " trace=" << trace;
    }
  }
  log::set_filter("off");
}

// A capture collects the enabled lines of every thread and ends with the
// filter off and stderr as the sink again.
TEST(Log, CaptureCollectsLinesOfEveryThreadUnderItsFilter) {
  {
    log::Capture capture("daxo::quorrel_app=warn");
    std::thread t([] {
      set_current_thread_name("daxo-render-7");
      DAXO_LOG(Warn, "daxo::quorrel_app::runtime", "from the worker");
      DAXO_LOG(Info, "daxo::quorrel_app::runtime", "below the filter");
    });
    t.join();
    DAXO_LOG(Error, "daxo::quorrel_app::runtime::render_dispatch", "from the test");
    DAXO_LOG(Error, "daxo::quorrel_renderer", "other target");
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN daxo::quorrel_app::runtime thread=daxo-render-7 from the worker");
    EXPECT_EQ(capture.containing("from the test").size(), 1u);
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
  }
  EXPECT_FALSE(log::enabled("daxo::quorrel_app::runtime", log::Level::Error));
  log::Capture again("info");  // the first one ended, so a new one may start
  DAXO_LOG(Info, "x", "y");
  EXPECT_EQ(again.lines().size(), 1u);
}

#ifndef NDEBUG
TEST(LockOrder, HigherRankAfterLowerIsAllowedAndRecordEmptiesOnRelease) {
  static const LockRank low{10, "low"};
  static const LockRank high{20, "high"};
  std::mutex a, b;
  {
    RankedLockGuard ga(a, low);
    RankedLockGuard gb(b, high);
    EXPECT_EQ(lock_order::held_count(), 2);
  }
  EXPECT_EQ(lock_order::held_count(), 0);
  RankedUniqueLock u(a, low);
  u.unlock();
  EXPECT_EQ(lock_order::held_count(), 0);
}

const LockRank kLow{10, "low"};
const LockRank kHigh{20, "high"};
const LockRank kPeer{20, "peer"};

void take_in_order(const LockRank& first, const LockRank& second) {
  std::mutex a;
  std::mutex b;
  RankedLockGuard ga(a, first);
  RankedLockGuard gb(b, second);
}

void wait_while_holding_high() {
  std::mutex b;
  RankedLockGuard gb(b, kHigh);
  lock_order::assert_none_at_or_above(15, "wait_for_x");
}

TEST(LockOrder, RankedMutexKeepsTheRecordAndCountsPairs) {
  RankedMutex low_lock(kLow);
  RankedMutex high_lock(kHigh);
  const std::uint64_t before = lock_order::pairs_taken();
  {
    std::lock_guard a(low_lock);
    std::unique_lock b(high_lock);
    EXPECT_TRUE(lock_order::holds(kHigh));
    EXPECT_EQ(lock_order::held_count(), 2);
    b.unlock();
    EXPECT_FALSE(lock_order::holds(kHigh));
  }
  EXPECT_EQ(lock_order::held_count(), 0);
  EXPECT_EQ(lock_order::pairs_taken() - before, 2u);
}

TEST(LockOrderDeathTest, LowerOrEqualRankWhileHoldingStops) {
  EXPECT_DEATH(take_in_order(kHigh, kLow), "taking \"low\" while holding \"high\"");
  EXPECT_DEATH(take_in_order(kHigh, kPeer), "taking \"peer\" while holding \"high\"");
  EXPECT_DEATH(wait_while_holding_high(), "wait_for_x called while holding \"high\"");
}
#endif

}  // namespace
}  // namespace daxo

namespace daxo {
namespace {

TEST(Text, AppendUtf8EncodesEachLengthAndSkipsBeyondTheRange) {
  const struct {
    char32_t cp;
    const char* want;
  } cases[] = {{U'A', "A"}, {0xE9, "\xc3\xa9"}, {0x20AC, "\xe2\x82\xac"}, {0x1F600, "\xf0\x9f\x98\x80"},
               {0x10FFFF, "\xf4\x8f\xbf\xbf"}, {0x110000, ""}};
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.want) << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace
}  // namespace daxo

namespace daxo {
namespace {

TEST(Text, Utf8SequenceLengthOfWellAndIllFormedSequences) {
  const struct {
    std::string_view text;
    std::size_t want;
  } cases[] = {{"a", 1},          {"\xc3\xa9", 2},      {"\xe2\x82\xac", 3},  {"\xf0\x9f\x98\x80", 4},
               {"\xc0\xaf", 0},   {"\xe0\x80\xaf", 0},  {"\xed\xa0\x80", 0},  {"\xf4\x90\x80\x80", 0},
               {"\xe2\x82", 0},   {"\x80", 0},          {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(utf8_sequence_length(c.text, 0), c.want) << testing::PrintToString(c.text);
}

TEST(Text, RepairUtf8ReplacesEachMaximalIllFormedSubpart) {
  // One U+FFFD per maximal subpart (Unicode's "substitution of maximal
  // subparts"): a truncated three-byte sequence is one, each byte of an
  // overlong or surrogate form is one, a stray continuation is one.
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string_view in;
    std::string want;
  } cases[] = {{"plain \xc3\xa9", "plain \xc3\xa9"},
               {"a\xe2\x82z", "a" + R + "z"},
               {"\xe2\x82", R},
               {"\xc0\xaf", R + R},
               {"\xed\xa0\x80", R + R + R},
               {"\xf4\x90\x80\x80", R + R + R + R},
               {"\xf0\x9f\x98", R},
               {"\x80\x80", R + R},
               {"\xff", R}};
  for (const auto& c : cases) {
    const std::string out = repair_utf8(c.in);
    EXPECT_EQ(out, c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(RuntimeLibrary, BindsFunctionsByNameAndNamesWhatIsMissing) {
  auto library = RuntimeLibrary::open("libm.so.6");
  ASSERT_TRUE(library.ok()) << library.error().to_string();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(library->bind(cosine, "cos").ok());
  EXPECT_EQ(cosine(0.0), 1.0);

  double (*absent)(double) = cosine;
  Status missing = library->bind(absent, "daxo_no_such_function");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "libm.so.6 has no symbol daxo_no_such_function");
  EXPECT_EQ(absent, cosine);  // left as it was

  auto none = RuntimeLibrary::open("libdaxo-no-such-library.so.0");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "cannot load libdaxo-no-such-library.so.0");
  ASSERT_NE(none.error().source(), nullptr);
  EXPECT_NE(none.error().source()->message().find("libdaxo-no-such-library.so.0"), std::string_view::npos);
}

}  // namespace
}  // namespace daxo
