// The settings pages' pure parts: the deletion reply's strict reader, the
// deadline and last-seen texts (against GNU date), the device card texts and
// icons, and the Account Details lines; then the settings page's result step
// over real slots and the real overlay runtime's queue.
#include <gtest/gtest.h>

#include "quorrel_widgets/button/button.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "local_settings/local_settings.hpp"
#include "pages/settings_page.hpp"
#include "quorrel_controller/input.hpp"
#include "pages/settings_tasks.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::pages {
namespace {

// The request UUID every reader call passes as the expected one. The good reply echoes the same
// text, so a case that changes the echo makes the two disagree.
constexpr const char* kRequest = "0f9c6d2e-3b1a-4c5d-8e7f-112233445566";

// The defaults give a reply that passes the request name and success checks, so a test only
// overrides the part it wants refused. The text in p2 stays unset here.
RObj deletion_reply(std::vector<std::string> p3, std::string req = "EAAPI_RequestAccountDeletion",
                    std::string p1 = "Success") {
  RObj r;
  r.req = std::move(req);
  r.p1 = std::move(p1);
  r.p3 = std::move(p3);
  return r;
}

// Item order matters, because the cases replace items by index: user UUID, state, request
// timestamp, purge deadline, echoed request UUID. Each call returns a new vector, so an edit in
// one case can't leak into the next.
std::vector<std::string> good_p3() {
  return {"7d3f8a90-1b2c-4d5e-8f90-a1b2c3d4e5f6", "pending_deletion", "1000", "2000", kRequest};
}

TEST(AccountDeletionReply, StrictChecksInOrder) {
  struct Case {
    const char* name;
    std::size_t item;  // replaced item of the good reply (5: none)
    std::string value;
    std::string want;  // empty: accepted with deadline 2000
  };
  // Each row changes one item, so the expected message shows which check fired. The state is
  // trimmed but compared with case, while the echo is compared as a UUID, so upper case still
  // matches. The deadline must be strictly later than the timestamp (1000 against 1000 fails), and
  // a timestamp of 0 is refused even though 0 is before 2000.
  const std::vector<Case> cases = {
      {"the good reply", 5, "", ""},
      {"state with spaces around it", 1, "  pending_deletion ", ""},
      {"state in other letter case is named", 1, "Pending_Deletion",
       "account deletion response returned unexpected state Pending_Deletion"},
      {"an empty state adds nothing", 1, "  ", "account deletion response returned unexpected state "},
      {"echo in upper case is the same UUID", 4, "0F9C6D2E-3B1A-4C5D-8E7F-112233445566", ""},
      {"echo of another request", 4, "0f9c6d2e-3b1a-4c5d-8e7f-112233445567",
       "account deletion response did not echo the request UUID"},
      {"echo not a UUID", 4, "nope", "account deletion response request UUID is invalid"},
      {"user not a UUID", 0, "user-1", "account deletion response user UUID is invalid"},
      {"timestamp with a plus sign", 2, "+1000", ""},
      {"timestamp with a trailing space", 2, "1000 ", "account deletion timestamp is invalid"},
      {"a lone sign", 2, "-", "account deletion timestamp is invalid"},
      {"timestamp beyond 64 bits", 2, "9223372036854775808", "account deletion timestamp is invalid"},
      {"deadline not a number", 3, "soon", "account purge deadline is invalid"},
      {"deadline equal to the timestamp", 3, "1000", "account deletion response timestamps are invalid"},
      {"timestamp zero", 2, "0", "account deletion response timestamps are invalid"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> p3 = good_p3();
    // Index 5 lies one past the last of the five items, so this guard keeps the good reply
    // unedited and the write in range.
    if (c.item < 5) p3[c.item] = c.value;
    const daxo::Result<std::int64_t> got = read_account_deletion_reply(deletion_reply(p3), kRequest);
    if (c.want.empty()) {
      // ASSERT leaves the test before value() is read from a failed result. The streamed message
      // is evaluated only on failure, so error() is not called on a good one.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().to_string();
      EXPECT_EQ(got.value(), 2000) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().to_string(), c.want) << c.name;
    }
  }
  // Four or six texts fail on the shape even with the right state.
  for (std::size_t n : {4u, 6u}) {
    std::vector<std::string> p3 = good_p3();
    // For 4 this drops the echoed UUID; for 6 it appends one "x". The state at index 1 survives
    // both, so the refusal can only come from the number of texts.
    p3.resize(n, "x");
    const auto got = read_account_deletion_reply(deletion_reply(p3), kRequest);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "account deletion response has an invalid shape");
  }
  // Not a success: the service's text, else the fallback.
  RObj refused = deletion_reply({}, "EAAPI_RequestAccountDeletion", "Fail");
  // p3 is empty here, yet the service's text is returned rather than the shape message: a refusal
  // is decided before the shape is looked at. The next check does the reverse, with good texts
  // under another request name, and still fails.
  refused.p2 = "Recent login required";
  EXPECT_EQ(read_account_deletion_reply(refused, kRequest).error().to_string(), "Recent login required");
  EXPECT_EQ(read_account_deletion_reply(deletion_reply(good_p3(), "EAAPI_Other"), kRequest).error().to_string(),
            "account deletion request failed");
}

TEST(SignedDecimal, SignsDigitsAndOverflow) {
  // The smallest value has a magnitude one above the largest, so a parser that builds the positive
  // number first and negates it afterwards would overflow on this input.
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_signed_decimal("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_signed_decimal("007"), 7);
  // The whole text must be a number: nothing is trimmed and no trailing characters are ignored.
  // The long value is the 64-bit maximum plus one, which must give no value instead of wrapping
  // round.
  for (const char* bad : {"", "+", "1e3", " 1", "9223372036854775808", "1.0"})
    EXPECT_FALSE(parse_signed_decimal(bad)) << bad;
}

// Gets the reference text by running the date command in a shell. LC_ALL=C fixes English month
// names, and the quotes round the format keep its spaces in one argument. If the command can't
// run, the result is empty, which matches no expected date.
std::string gnu_date(std::int64_t seconds, const std::string& zone, const std::string& format) {
  // The zone names and formats are the test's own.
  const std::string command =
      "LC_ALL=C TZ=" + zone + " date -d @" + std::to_string(seconds) + " +'" + format + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  // date ends its output with a newline and fgets keeps it, so it must go before the texts are
  // compared.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SettingsDates, DeadlineAndLastSeenAgreeWithGnuDate) {
  if (std::system("date --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU date is not installed";
  // 1,700,000,000 seconds is 22:13:20 on that day; the seconds are cut off, not rounded. The two
  // escaped bytes are the UTF-8 middle dot.
  EXPECT_EQ(deletion_deadline_text(1'700'000'000'000), "14 Nov 2023 \xC2\xB7 22:13 UTC");
  // Floor division: one millisecond before 1970 is still 31 Dec 1969.
  for (const std::int64_t ms : {std::int64_t{-1}, std::int64_t{-86'400'001}, std::int64_t{2'200'000'000'123},
                                std::int64_t{4'102'444'800'000}}) {
    // C++ division truncates towards zero, so a negative remainder needs one second less. For -1
    // the quotient is 0 and the result -1, which is 23:59:59 on 31 Dec 1969; for -86,400,001 it is
    // -86,401, one day earlier. Positive inputs are unchanged.
    const std::int64_t secs = ms / 1000 - ((ms % 1000) < 0 ? 1 : 0);
    EXPECT_EQ(deletion_deadline_text(ms), gnu_date(secs, "UTC", "%d %b %Y \xC2\xB7 %H:%M UTC")) << ms;
    zrcore::AccountDevice d;
    d.last_seen_at_ms = ms;
    // The spaces round the zone name must be trimmed both for the lookup and in the printed label.
    // The zone also moves the date: -1 ms is 31 Dec 1969 in UTC but 01 Jan 1970 00:59 in Berlin.
    const std::string details = device_details_text(d, std::string("  Europe/Berlin "));
    const std::string want = "Last seen: " + gnu_date(secs, "Europe/Berlin", "%d %b %Y %H:%M") + " (Europe/Berlin)";
    EXPECT_NE(details.find(want), std::string::npos) << details << "\nwant " << want;
  }
  // Both limits lie about 292 million years from 1970, so the fallback text must appear instead of
  // a wrapped date.
  EXPECT_EQ(deletion_deadline_text(std::numeric_limits<std::int64_t>::max()), "the server-provided deadline");
  EXPECT_EQ(deletion_deadline_text(std::numeric_limits<std::int64_t>::min()), "the server-provided deadline");
}

// The cards' buttons are as wide as their widest label in every language
// (they were a fixed 84, which only English fits).
TEST(DeviceCards, ButtonsFitTheirLabelsInEveryLanguage) {
  // A scale of 1 makes the measured button widths directly comparable with the logical width the
  // cards use.
  const daxo::quorrel_controller::ViewportMetrics one{1000.0f, 1000.0f, 1.0f};
  // Walks the enum by number, so a language counted in kAppLanguageCount is covered without a
  // change here.
  for (std::size_t l = 0; l < kAppLanguageCount; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    const float width = device_button_width(language);
    EXPECT_GE(width, 84.0f);
    EXPECT_LE(width, 200.0f) << "the card's text keeps its room";
    // The labels share one width, so each must fit on its own. A further label on these buttons
    // belongs in this list too.
    for (TextId id : {TextId{13, 369}, TextId{6, 7}, TextId{6, 26}}) {
      auto b = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make(std::string(translate(language, id)));
      EXPECT_LE(b->preferred_width(one).value_or(0.0f), width) << l << " " << translate(language, id);
    }
  }
  // English stays at the minimum of 84 while German must exceed 150, which shows that the width
  // follows the labels of the language passed in.
  EXPECT_EQ(device_button_width(AppLanguage::En), 84.0f);
  EXPECT_GT(device_button_width(AppLanguage::De), 150.0f);
}

TEST(DeviceCards, TitlesDetailsAndIcons) {
  zrcore::AccountDevice blank;
  EXPECT_EQ(device_display_title(blank), "Device");
  // No last-seen value reads "Unknown"; an explicit 0 is 1970.
  EXPECT_EQ(device_details_text(blank, std::nullopt),
            "Platform: Unknown\nApp: Unknown\nState: \nActive sessions: 0\nLast seen: Unknown");
  zrcore::AccountDevice d;
  d.device_type = "Phone";
  d.device_os = "iOS 17";
  d.device_state = "revoked";
  d.last_seen_at_ms = 0;
  // A negative count is printed as it came, without clamping to 0.
  d.active_session_count = -2;
  EXPECT_EQ(device_display_title(d), "Phone iOS 17");
  EXPECT_EQ(device_details_text(d, std::nullopt),
            "Platform: Phone iOS 17\nApp: Unknown\nState: Delinked\nActive sessions: -2\nLast seen: 01 Jan 1970 00:00 (UTC)");
  // A zone name in the wrong case, or empty, falls back to UTC.
  for (const std::string zone : {"europe/berlin", ""})
    EXPECT_NE(device_details_text(d, zone).find("01 Jan 1970 00:00 (UTC)"), std::string::npos) << zone;
  // Only the exact lower-case state is turned into "Delinked"; other spellings are shown
  // unchanged.
  d.device_state = "REVOKED";
  EXPECT_NE(device_details_text(d, std::nullopt).find("State: REVOKED\n"), std::string::npos);
  struct IconCase {
    const char* type;
    const char* os;
    const char* icon;
  };
  // With an empty type the system name alone picks the icon. A desktop with macOS gets its own
  // icon, while Windows and Ubuntu share the general one.
  for (const IconCase& c : {IconCase{"Phone", "iOS 17", "mobile"}, IconCase{"Desktop", "macOS", "desktopmac"},
                            IconCase{"", "Android 14", "android"}, IconCase{"", "Windows 11", "desktop"},
                            IconCase{"Laptop", "Ubuntu", "desktop"}}) {
    zrcore::AccountDevice x;
    x.device_type = c.type;
    x.device_os = c.os;
    EXPECT_EQ(device_kind_icon(x), c.icon) << c.type << " " << c.os;
  }
}

TEST(AccountDetails, LinesOfTheLoadedAccount) {
  // Without a snapshot the email line uses the session's login. A snapshot with no primary email
  // does the same below, until one is set and takes its place.
  EXPECT_EQ(account_details_lines(std::nullopt, "a@example.org"),
            (std::vector<std::string>{"Email: a@example.org", "Account data not loaded yet."}));
  host::AccountSnapshot s;
  s.account_state = "pending_account_identity";
  EXPECT_EQ(account_details_lines(s, "a@example.org"),
            (std::vector<std::string>{"Email: a@example.org", "Account state: Pending identity"}));
  // A state without a readable name of its own is shown as received.
  s.account_state = "frozen";
  s.identity.primary_email = "b@example.org";
  // With only a last name the line must not carry a leading space where the first name would
  // stand.
  s.identity.last_name = "Lovelace";
  s.identity.telephone = "+44 20";
  EXPECT_EQ(account_details_lines(s, "a@example.org"),
            (std::vector<std::string>{"Email: b@example.org", "Account state: frozen", "Name: Lovelace",
                                      "Phone: +44 20"}));
  // The lenient reader of the account record: act_ keys first, blank skipped.
  const auto read = read_account_details(
      R"({"act_primary_email":" x@y.z ","primary_email":"old@y.z","first_name":"  ","act_first_name":"Ada","phone":"1"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->primary_email, "x@y.z");
  EXPECT_EQ(read->first_name, "Ada");
  EXPECT_EQ(read->telephone, "1");
  // An array is valid JSON without any of the keys, so it reads as an account with no details;
  // only text that doesn't parse is an error.
  EXPECT_TRUE(read_account_details("[1]").ok());
  EXPECT_FALSE(read_account_details("{").ok());
}

TEST(SignOutReply, FailureTexts) {
  RObj ok;
  ok.req = "VHAPI_Auth_SignOut";
  ok.p1 = "Success";
  // An empty text means the sign-out succeeded; callers get no separate flag.
  EXPECT_EQ(sign_out_reply_failure(ok), "");
  RObj other = ok;
  // The message names the expected request, not the one in the reply, and uses the fallback
  // wording because p2 is unset.
  other.req = "VHAPI_Auth_Other";
  EXPECT_EQ(sign_out_reply_failure(other), "VHAPI_Auth_SignOut failed: Sign out failed.");
  RObj odd = ok;
  odd.p1 = "Maybe";
  EXPECT_EQ(sign_out_reply_failure(odd), "VHAPI_Auth_SignOut failed: Sign out failed.");
}

TEST(LinkedDevicesPage, CardsAreKeptByIdAcrossReorderWidthAndScale) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  namespace ov = daxo::quorrel_overlay::runtime;
  SettingsPageContext ctx;
  // Replaces the whole account state, as a fresh load would. The devices differ only in their id,
  // so cards can be told apart by nothing else.
  const auto set_devices = [&](std::vector<std::string> ids) {
    host::AccountSnapshot s;
    for (std::string& id : ids) {
      zrcore::AccountDevice d;
      d.device_id = std::move(id);
      d.device_os = "Linux";
      s.devices.push_back(std::move(d));
    }
    ctx.pages.account->set(host::AccountSettingsState{"a", std::move(s), true, false, false});
  };
  qc::Controller c(qc::ViewportMetrics{800, 1200, 1});
  const qc::WidgetId list = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{400, 600}, {800, 1200}}, {},
                                                         std::make_unique<ov::QuorrelColumn>());
  // The auto return type drops the reference, so this hands out a copy of the rows. The loop below
  // can iterate it directly, because the temporary lives until the loop ends.
  const auto cards = [&] { return ctx.devices_page->get().rows; };
  const auto card_of = [&](const std::string& id) {
    for (const auto& [d, card] : cards())
      if (d == id) return card;
    // 0 stands for no card, so a missing device makes the comparison of child ids fail.
    return qc::WidgetId{0};
  };
  set_devices({"a", "b", "c"});
  build_linked_devices_page(ctx, c, list, 560);
  // These ids are the reference for the later builds: an equal id means the same widget was kept,
  // not an identical one mounted again.
  const qc::WidgetId a = card_of("a"), b = card_of("b"), cc = card_of("c");
  EXPECT_EQ(qc::controller_copy_child_ids(c, list), (std::vector<qc::WidgetId>{a, b, cc}));
  // Reordered by the server: the same cards in the new order.
  set_devices({"c", "a", "b"});
  build_linked_devices_page(ctx, c, list, 560);
  EXPECT_EQ(qc::controller_copy_child_ids(c, list), (std::vector<qc::WidgetId>{cc, a, b}));
  // Another width or scale resizes (measures again) without remounting.
  const std::uint64_t measured = ctx.devices_page->get().measurements;
  build_linked_devices_page(ctx, c, list, 400);
  // Viewport and scale double together, so the logical size stays 800 by 1200. The build after it
  // repeats the width 400, leaving the scale as the only change.
  qc::controller_set_display_scale(c, qc::ViewportMetrics{1600, 2400, 2});
  build_linked_devices_page(ctx, c, list, 400);
  EXPECT_EQ(qc::controller_copy_child_ids(c, list), (std::vector<qc::WidgetId>{cc, a, b}));
  EXPECT_GT(ctx.devices_page->get().measurements, measured);
  // A vanished device loses its card; none left shows the empty card only.
  set_devices({"a"});
  build_linked_devices_page(ctx, c, list, 400);
  // The surviving card keeps the id from the first build even after its neighbours are removed.
  EXPECT_EQ(qc::controller_copy_child_ids(c, list), (std::vector<qc::WidgetId>{a}));
  set_devices({});
  build_linked_devices_page(ctx, c, list, 400);
  // ASSERT is needed because the next line dereferences the optional.
  ASSERT_TRUE(ctx.devices_page->get().empty_card);
  EXPECT_EQ(qc::controller_copy_child_ids(c, list), (std::vector<qc::WidgetId>{*ctx.devices_page->get().empty_card}));
  set_devices({"b"});
  build_linked_devices_page(ctx, c, list, 400);
  EXPECT_FALSE(ctx.devices_page->get().empty_card);
  // Only the count is checked: the first card of "b" went away two builds earlier, so this one is
  // newly mounted and its old id no longer applies.
  EXPECT_EQ(qc::controller_copy_child_ids(c, list).size(), 1u);
  // A new controller starts over: every card is mounted anew there.
  qc::Controller other(qc::ViewportMetrics{800, 1200, 1});
  const qc::WidgetId list2 = qc::controller_insert_widget(other, std::nullopt, qc::LayoutRect{{400, 600}, {800, 1200}},
                                                          {}, std::make_unique<ov::QuorrelColumn>());
  // The context still holds the rows of the first controller, whose widget ids mean nothing in
  // this one. The builder must notice the different serial and drop them before it touches the new
  // column.
  build_linked_devices_page(ctx, other, list2, 400);
  EXPECT_EQ(qc::controller_copy_child_ids(other, list2).size(), 1u);
  EXPECT_EQ(ctx.devices_page->get().controller_identity, other.controller_serial);
}

}  // namespace
}  // namespace daxo_app_shared::pages
