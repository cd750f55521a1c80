// demo-sharing-scenario sharing: a calendar's sharing as a person sees it
// in scripts/run.sh --standin, on a private X server: the real program
// against the real tovra-standin, driven with xdotool, checked on what the
// window draws, on the services' request log and on what the services say
// they hold. The calendar drawer's Work row -> Share opens the sharing
// dialog on Current with the demo's two grants; on Share, Add opens the
// contact picker, a search from the third character narrows it, a contact
// is picked and added; its row's permission button sets Can edit; Save
// sends one batch and the services hold that contact as a writer beside
// the two grants; the dialog opened again lists the new grant on Current.
// With DAXO_SHELL_SHOTS set to a folder the pictures of each step are kept
// there as PNG files. Exits 0 when every check held.
#include <cstdio>
#include <functional>
#include <map>

#include "demo/tests/window_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

void xdotool(const std::string& words) { (void)std::system(("xdotool " + words).c_str()); }

// Dark text pixels in the band y0..y1 across the dialog: a row or card
// there shows a name.
std::size_t ink(const Session& s, int y0, int y1) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 140; x < 700; ++x) {
      const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
      if (p[0] < 140 && p[1] < 140 && p[2] < 140) ++n;
    }
  return n;
}

// The top edge of the dialog over the dimmed window at column `x`: its
// highest white pixel (the dimmed window has none).
std::optional<int> dialog_top(const Session& s, int x) {
  for (int y = 0; y < static_cast<int>(s.height); ++y)
    if (white(s, x, y)) return y;
  return std::nullopt;
}

// The sharing dialog stands in the middle, as tall as its content, so its
// places follow its edges in the picture shown (read while it is the
// topmost overlay): the tabs 114 px under its top (Share at 274, Current
// at 554), the Share list's rows 56 px apart from 153 px under it (a row's
// permission button at 656, 127 px under it for the first row), Current's
// third card 288–348 px under it; Add and Save 126 px and Close 31 px above
// its bottom edge.
struct SharingPlaces {
  int top = 0, bottom = 0;
  int tabs() const { return top + 114; }
  int row_band(int k) const { return top + 153 + 56 * k; }  // a band of 30 px over row k's name
  int row_button(int k) const { return top + 168 + 56 * k; }
  int card_band() const { return top + 288; }  // Current's third card, 60 px
  int buttons() const { return bottom - 126; }
  int close() const { return bottom - 31; }
};
SharingPlaces sharing_places(const Session& s) {
  return SharingPlaces{dialog_top(s, 300).value_or(0), dialog_bottom(s, 300).value_or(0)};
}

// The drawer stands at the window's right edge; its rows are 44 px apart
// from 85 px down, a row's menu button 100 px from the right edge, its
// menu's Share 84 px below the row. The picker over the sharing dialog: the
// search field 316 px down, its first row at 367, its Add at (487, 688). A
// row's permission menu opens below its button: Writer 69 px right of it
// and 89 px below.
void sharing_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "sharing");
  if (!started) return;
  Session& s = *started;
  const int w = static_cast<int>(s.width);
  const auto drawer_open = [&] {
    for (int y = static_cast<int>(s.height) / 2; y < static_cast<int>(s.height) - 60; ++y)
      if (!white(s, w - 30, y)) return false;
    return true;
  };
  // The third row of the Share list (a name in its band, above Add and
  // Save, which stand right under the last row), the third card of Current.
  const auto third_row = [&] {
    const SharingPlaces places = sharing_places(s);
    const int y = places.row_band(2);
    return y + 35 < places.buttons() - 22 && ink(s, y, y + 35) > 40;
  };
  const auto third_card = [&] {
    const int y = sharing_places(s).card_band();
    return ink(s, y, y + 60) > 40;
  };
  const auto first_row = [&] {
    const int y = sharing_places(s).row_band(0);
    return ink(s, y, y + 30) > 40;
  };
  const auto open_sharing = [&] {
    return s.step(w - 100, 85, "Work's menu") && s.step(w - 80, 85 + 84, "Share");
  };
  const auto tab = [&](int x, const std::string& what) { return s.step(x, sharing_places(s).tabs(), what); };
  check(s.click_until(w - 26, 63, drawer_open), "sharing: the calendars button did not open the drawer");
  s.keep("drawer");
  if (!open_sharing()) return end_session(s);
  check(s.log_has("POST VAPI_ListCalendarAccess 200 Success"), "sharing: the dialog loaded no grants");
  check(s.settle([&] { return !third_row() && first_row(); }),
        "sharing: the Share list does not show the demo's two grants");
  s.keep("share");
  if (!tab(554, "the Current tab")) return end_session(s);
  check(!third_card(), "sharing: Current shows a third grant before any was added");
  s.keep("current-before");
  check(s.console("sharing 1") && s.log_has("sharing Work: Anna Berg (writer), Ben Costa (reader)\n"),
        "sharing: the services do not hold the demo's two grants");

  // Add: the picker, a search from the third character, the first contact
  // found, Add.
  if (!tab(274, "the Share tab") || !s.step(274, sharing_places(s).buttons(), "Add")) return end_session(s);
  check(s.log_has("POST VAPI_Relationships_ListAcceptedContacts 200"), "sharing: the picker listed no contacts");
  check(s.settle(), "sharing: the picker did not settle");
  s.keep("picker");
  s.click(400, 316);
  xdotool("type --window " + std::to_string(s.w) + " --delay 60 'dm'");
  check(s.settle(), "sharing: the typed letters did not settle");
  check(s.log_count("VAPI_Relationships_SearchAcceptedContacts") == 0, "sharing: two characters searched");
  xdotool("type --window " + std::to_string(s.w) + " --delay 60 'i'");
  check(s.log_has("POST VAPI_Relationships_SearchAcceptedContacts 200"), "sharing: the third character searched nothing");
  check(s.settle(), "sharing: the search did not settle");
  s.keep("searched");
  if (!s.step(414, 367, "the first contact found")) return end_session(s);
  s.keep("selected");
  if (!s.step(487, 688, "the picker's Add")) return end_session(s);
  check(s.settle(third_row), "sharing: the added contact has no row");
  s.keep("added");

  // Its permission: Writer, staged only.
  const int button = sharing_places(s).row_button(2);
  if (!s.step(656, button, "the added row's permission button")) return end_session(s);
  s.keep("permission-menu");
  if (!s.step(656 + 69, button + 89, "Writer")) return end_session(s);
  s.keep("writer");
  check(s.log_count("VAPI_BatchApplyCalendarAccess") == 0, "sharing: a change was sent before Save");

  // Save: one batch; the services hold the new writer beside the two.
  if (!s.step(546, sharing_places(s).buttons(), "Save")) return end_session(s);
  check(s.log_has("POST VAPI_BatchApplyCalendarAccess 200 Success"), "sharing: Save sent nothing");
  check(s.settle(), "sharing: the dialog did not settle after Save");
  s.keep("saved");
  check(s.console("sharing 1") &&
            s.log_has("sharing Work: Anna Berg (writer), Ben Costa (reader), Dmitri Eriksen (writer)\n"),
        "sharing: the services do not hold Dmitri Eriksen as a writer");
  check(s.log_count("POST VAPI_BatchApplyCalendarAccess") == 1, "sharing: Save sent more than one batch");
  if (!tab(554, "the Current tab")) return end_session(s);
  check(third_card(), "sharing: Current does not list the new grant");
  s.keep("current");

  // Opened again, the dialog reads the grants back: Current lists three.
  if (!s.step(414, sharing_places(s).close(), "Close")) return end_session(s);
  check(s.settle(drawer_open), "sharing: Close did not go back to the drawer");
  const std::size_t loads = s.log_count("POST VAPI_ListCalendarAccess 200 Success");
  if (!open_sharing()) return end_session(s);
  check(poll([&] { return s.log_count("POST VAPI_ListCalendarAccess 200 Success") > loads; }, 600),
        "sharing: the dialog opened again loaded nothing");
  check(s.settle(third_row), "sharing: the Share list opened again does not show three grants");
  if (!tab(554, "the Current tab")) return end_session(s);
  check(third_card(), "sharing: Current opened again does not list the saved grant");
  s.keep("reopened");
  end_session(s);
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-sharing-scenario", {{"sharing", sharing_case}});
}
