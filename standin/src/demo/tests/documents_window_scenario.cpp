// demo-documents-scenario: the About and licences dialogs as a person sees
// them in scripts/run.sh --standin, on a private X server: the real program
// against the real tovra-standin, driven with xdotool. The app menu's About
// opens the About document; its Licences button opens the components list
// over it; typing "mit" narrows the list; a row opens its notice over the
// list, and the wheel scrolls the notice, not the page behind. Then the
// run-time closure guard: every shared object the program
// has mapped by then (both windowing libraries, the GPU back end, librsvg's
// icons, libcurl's exchanges with the services) is a component of the
// licence index the build embedded, or belongs to the GPU driver the loaders
// picked (the system's, not the program's). Case "documents-terms": the
// menu's Terms and Conditions read to their end with the wheel (the reading
// mark turns into a tick). Case "documents-chooser": the same guard with
// the file chooser's bus in use: the program on a private session bus whose
// stand-in desktop portal holds the chooser the profile banner's edit
// action opens, the maps read while it is open, then the chooser cancelled
// and opened again. Case "documents-languages": the app menu's language
// row set to Hindi, then the menu's Privacy Policy shows the Hindi document
// with "English version", which opens the English document over it; then
// the same in Russian. Exits 0 when every check held;
// with DAXO_SHELL_SHOTS set the pictures of each step are kept there.
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "local_settings/local_settings.hpp"
#include "quorrel_file_chooser/tests/standin_portal.hpp"

// With Xlib's headers, after the project's.
#include "demo/tests/scenario_session.hpp"
#include "demo/tests/wellbeing_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// Places in the open app menu: the x of its link rows, "Terms and
// Conditions" and "About".
constexpr int kMenuX = 32, kTermsY = 646, kAboutY = 702;
// The most the Terms' moving reading mark covers, a side.
constexpr int kMarkBox = 48;
// The app menu's language row and Privacy Policy; the language list, a
// dialog centred in the window: its first row (English, then Bengali,
// Bulgarian, Greek, Hindi, Punjabi, Russian, one row every 35 pixels) and
// its Select button, measured from the window's middle.
constexpr int kLanguageRowY = 550, kPrivacyY = 674;
constexpr int kLanguageListFirstDy = -136, kLanguageListStep = 35, kLanguageSelectDy = 222;

struct Session : ScenarioSession {
  Session() { name = "documents"; }

  // Above 0: the side (pixels) of the one box in which two grabs may still
  // differ and count as settled. The Terms' reading mark pulses and bobs
  // for as long as the document is not read to its end, so while it shows,
  // no two grabs in a row are equal.
  int moving_mark = 0;

  // Polls until two grabs in a row are equal (but for the moving mark) and
  // `ok` holds for them.
  bool settle(const std::function<bool()>& ok = [] { return true; }, int polls = 300) {
    if (moving_mark <= 0) return settle_window(d, w, width, height, page, ok, polls);
    std::optional<std::vector<std::uint8_t>> last;
    return poll(
        [&] {
          auto shot = grab(d, w, width, height);
          const bool settled = shot && last && shot->size() == last->size() && differs_in_box(*last, *shot);
          last = shot;
          if (!settled) return false;
          page = *shot;
          return ok();
        },
        polls, std::chrono::milliseconds(200));
  }
  // Whether every pixel where `a` and `b` differ lies in one box of at most
  // `moving_mark` pixels a side (none differing counts).
  bool differs_in_box(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
    int x0 = static_cast<int>(width), y0 = static_cast<int>(height), x1 = -1, y1 = -1;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
        if (a[at] == b[at] && a[at + 1] == b[at + 1] && a[at + 2] == b[at + 2]) continue;
        x0 = std::min(x0, static_cast<int>(x)), x1 = std::max(x1, static_cast<int>(x));
        y0 = std::min(y0, static_cast<int>(y)), y1 = std::max(y1, static_cast<int>(y));
      }
    return x1 < 0 || (x1 - x0 < moving_mark && y1 - y0 < moving_mark);
  }
  // Three turns of the wheel down at (x, y).
  void wheel_down(int x, int y) const {
    (void)std::system(("xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " +
                       std::to_string(y) + " click 5 click 5 click 5").c_str());
  }
  // Clicks until the settled picture differs from the one before the click.
  bool click_changes(int x, int y) {
    const std::vector<std::uint8_t> before = page;
    for (int i = 0; i < 3; ++i) {
      click(x, y);
      if (settle([&] { return page != before; }, 25)) return true;
    }
    return false;
  }
  bool white(int x, int y) const { return white_at(page, width, x, y); }
  // The lowest white pixel of column x: the bottom of the dialog on top there.
  std::optional<int> dialog_bottom(int x) const {
    for (int y = static_cast<int>(height) - 1; y > static_cast<int>(height / 4); --y)
      if (white(x, y)) return y;
    return std::nullopt;
  }
  // The part of the picture between rows y0 and y1.
  std::vector<std::uint8_t> band(int y0, int y1) const {
    y0 = std::max(0, y0), y1 = std::min(static_cast<int>(height), y1);
    if (y1 <= y0) return {};
    return {page.begin() + static_cast<std::ptrdiff_t>(y0) * width * 4,
            page.begin() + static_cast<std::ptrdiff_t>(y1) * width * 4};
  }
};

// The strip of the month page at the window's right edge, right of every
// dialog: what a wheel over a dialog must not move.
std::vector<std::uint8_t> page_strip(const Session& s) {
  std::vector<std::uint8_t> strip;
  for (unsigned y = s.height / 4; y < s.height * 3 / 4; ++y) {
    const auto row = s.page.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y) * s.width + s.width - 20) * 4);
    strip.insert(strip.end(), row, row + 16 * 4);
  }
  return strip;
}

// The strip once the dim of the dialogs over it has finished fading in: in
// a slow program (a sanitizer build on a loaded machine) a new dialog's dim
// can show seconds after the dialog, settled pictures in between, so the
// strip counts once a look a second later, without input, finds it
// unchanged. A dim that waited for input would still change it at the
// wheel, and fail the check.
std::vector<std::uint8_t> steady_strip(Session& s) {
  std::vector<std::uint8_t> strip = page_strip(s);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    (void)s.settle();
    std::vector<std::uint8_t> again = page_strip(s);
    if (again == strip) break;
    strip = std::move(again);
  }
  return strip;
}

std::optional<pid_t> window_pid(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None || XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest,
                                             &data) != Success || !data || count != 1) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const pid_t pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}


std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The shared objects of the GPU driver the loaders pick (the Vulkan ICDs,
// the implicit layers the Vulkan loader adds, the EGL vendors the system
// lists, the DRI drivers) and everything they pull in.
std::set<std::string> driver_stack() {
  std::set<std::string> roots;
  for (const char* dir : {"/usr/share/vulkan/icd.d", "/usr/share/vulkan/implicit_layer.d", "/usr/share/glvnd/egl_vendor.d"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string text = read_text(entry.path());
      auto json = nlohmann::json::parse(text, nullptr, false);
      std::string library;
      for (const char* key : {"ICD", "layer"})
        if (json.is_object() && json.contains(key) && json[key].contains("library_path")) library = json[key]["library_path"];
      if (library.empty()) continue;
      if (library.find('/') == std::string::npos) library = "/usr/lib/x86_64-linux-gnu/" + library;
      roots.insert(library);
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu/dri", ec)) roots.insert(entry.path());
  std::set<std::string> stack;
  for (const std::string& root : roots) {
    if (!fs::exists(root)) continue;
    stack.insert(fs::canonical(root));
    const std::string listed = command_output("ldd " + quoted(root) + " 2>/dev/null");
    for (std::size_t at = listed.find("=> /"); at != std::string::npos; at = listed.find("=> /", at + 1)) {
      const std::size_t end = listed.find(' ', at + 3);
      std::error_code bad;
      const fs::path path = fs::canonical(listed.substr(at + 3, end - at - 3), bad);
      if (!bad) stack.insert(path);
    }
  }
  return stack;
}

// Every mapped shared object outside our build, the dynamic loader's and
// the driver stack is owned by a package the index names.
// The shared objects mapped outside the driver stack.
std::set<std::string> closure_guard(const Setup& setup, pid_t pid) {
  const auto index = nlohmann::json::parse(read_text(setup.build / "licence-index/index.json"), nullptr, false);
  check(index.is_array() && !index.empty(), "closure: no licence index in the build");
  if (!index.is_array()) return {};
  std::set<std::string> packages;
  for (const auto& c : index) {
    const std::string name = c.value("name", "");
    packages.insert(name.substr(0, name.find(' ')));
  }
  const std::set<std::string> drivers = driver_stack();
  std::set<std::string> mapped;
  const std::string maps = read_text("/proc/" + std::to_string(pid) + "/maps");
  check(!maps.empty(), "closure: the program's maps cannot be read");
  for (std::size_t line = 0; line < maps.size();) {
    const std::size_t end = std::min(maps.find('\n', line), maps.size());
    const std::size_t slash = maps.find('/', line);
    if (slash < end) {
      const std::string path = maps.substr(slash, end - slash);
      if (path.find(".so") != std::string::npos && path.rfind(setup.build.string(), 0) != 0 &&
          path.rfind(setup.source.string(), 0) != 0) {
        std::error_code bad;
        const fs::path real = fs::canonical(path, bad);
        if (!bad && !drivers.contains(real)) mapped.insert(real);
      }
    }
    line = end + 1;
  }
  check(mapped.size() > 20, "closure: only " + std::to_string(mapped.size()) + " shared objects mapped");
  for (const std::string& path : mapped) {
    std::string owner;
    for (const std::string& spelling : {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path}) {
      const std::string answer = command_output("dpkg -S " + quoted(spelling) + " 2>/dev/null");
      if (!answer.empty()) {
        owner = answer.substr(0, answer.find(':'));
        break;
      }
    }
    check(!owner.empty() && packages.contains(owner),
          "closure: " + path + " (" + (owner.empty() ? "no package" : owner) + ") is mapped but has no licence entry");
  }
  return mapped;
}

// (case "documents-terms") Terms and Conditions from the app menu, read to
// their end: the wheel over the document scrolls the document, never the
// month page behind the dialog, until its reading mark turns into the green
// tick at the bottom; then its Close gives the month page back.
void terms_case(Display* d, const fs::path& root) {
  Session s;
  s.d = d;
  const std::optional<Window> window = start_on_month_page(d, root, "documents-terms", s.setup, s.run);
  const auto end = [&] { check(stop_run(s.run) >= 0, "documents-terms: run.sh did not end on SIGTERM"); };
  if (!window) return end();
  s.w = *window;
  check(s.settle(), "documents-terms: the month page did not settle");
  const int mid = static_cast<int>(s.width / 2);
  // Open once the drawer has gone and a white dialog reaches below the middle.
  const auto terms_open = [&] {
    const std::optional<int> bottom = s.dialog_bottom(mid - 250);
    return !s.white(12, static_cast<int>(s.height / 2)) && bottom && *bottom > static_cast<int>(s.height / 2);
  };
  // The link's text drawn at its place (dark pixels on the drawer's white):
  // the drawer has finished sliding in.
  const auto link_shown = [&] {
    int dark = 0;
    for (int y = kTermsY - 6; y < kTermsY + 6; ++y)
      for (int x = 16; x < 130; ++x) {
        const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
        if (p[0] < 0x80 && p[1] < 0x80 && p[2] < 0x80) ++dark;
      }
    return dark > 30;
  };
  bool terms = false;
  for (int i = 0; i < 3 && !terms; ++i) {
    s.moving_mark = 0;
    if (!open_app_menu(s) || !s.settle(link_shown, 50)) continue;
    if (i == 0) s.keep("terms-menu");
    s.click(kMenuX, kTermsY);
    // From here the dialog's reading mark moves (its ring, 34 pixels with
    // its border, and the icon bobbing in it).
    s.moving_mark = kMarkBox;
    terms = s.settle(terms_open, 50);
  }
  check(terms, "documents-terms: Terms and Conditions opened nothing");
  s.keep("terms");
  if (!terms) return end();
  const std::optional<int> bottom = s.dialog_bottom(mid - 250);
  // The reading mark, at the document's bottom right above the Close row:
  // its green tick is the only green there.
  const auto ticked = [&] {
    int green = 0;
    for (int y = *bottom - 140; y < *bottom - 40; ++y)
      for (int x = mid; x < static_cast<int>(s.width); ++x) {
        const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
        if (p[1] > p[0] + 40 && p[1] > p[2] + 20) ++green;
      }
    return green > 10;
  };
  check(!ticked(), "documents-terms: the Terms showed as read before they were scrolled");
  const std::vector<std::uint8_t> behind = steady_strip(s);
  bool read = false;
  for (int i = 0; i < 12 && !read; ++i) {
    s.wheel_down(mid, static_cast<int>(s.height / 2));
    read = s.settle(ticked, 25);
  }
  s.keep("terms-read");
  check(read, "documents-terms: the Terms never showed as read to the end");
  check(steady_strip(s) == behind, "documents-terms: the wheel over the Terms moved the month page behind them");
  s.click(mid, *bottom - 28);
  check(s.settle([&] { return grid_lines(s.page, s.width, s.height) >= 5; }),
        "documents-terms: the Terms' Close did not give the month page back");
  s.keep("terms-closed");
  end();
}

// (case "documents-languages") For Hindi and then Russian: the app menu's
// language row, the language's row in the list and Select store the
// language; the menu's Privacy Policy then opens that language's document
// with two buttons ("English version", "Close"); "English version" opens a
// second dialog over it, with the English document and only "Close"; its
// Close gives the translated document back. The English document is drawn
// the same over both languages; the Hindi and Russian ones differ from it
// and from each other.
struct LanguageSession : WellbeingSession {
  // The document in the settled picture: the dialog's body above its button
  // row (the dialog's title left out), 600 pixels wide about the middle.
  std::vector<std::uint8_t> document_band(int bottom) const {
    return band({middle() - 300, bottom - 560, middle() + 300, bottom - 60});
  }
  // The buttons in the row at y: the runs of pixels that are not white over
  // the dialog's width (the white between two buttons splits them).
  int buttons_at(int y) const {
    int runs = 0;
    bool in_run = false;
    for (int x = middle() - 320; x < middle() + 320; ++x) {
      const bool button = !white_at(page, width, x, y);
      if (button && !in_run) ++runs;
      in_run = button;
    }
    return runs;
  }
  std::optional<int> dialog_bottom() const {
    for (int y = static_cast<int>(height) - 1; y > static_cast<int>(height / 4); --y)
      if (white_at(page, width, middle() - 250, y)) return y;
    return std::nullopt;
  }
};

struct LanguageDocuments {
  std::vector<std::uint8_t> translated, english;
};

std::optional<LanguageDocuments> privacy_in(LanguageSession& s, const std::string& code, daxo_app_shared::AppLanguage language,
                                            int list_row) {
  const std::string what = "documents-languages (" + code + "): ";
  check(open_app_menu(s), what + "the menu button opened no drawer");
  // The language row opens the list over the drawer, which the list's dim
  // darkens.
  const auto drawer_white = [&] { return white_at(s.page, s.width, 12, static_cast<int>(s.height / 2)); };
  check(s.click_until(100, kLanguageRowY, [&] { return !drawer_white(); }), what + "the language row opened no list");
  s.keep(code + "-language-list");
  const int list_middle = static_cast<int>(s.height / 2);
  s.click(s.middle() - 80, list_middle + kLanguageListFirstDy + list_row * kLanguageListStep);
  (void)s.settle();
  s.keep(code + "-language-chosen");
  s.click(s.middle(), list_middle + kLanguageSelectDy);
  // The choice is stored and the drawer shows again, undimmed.
  const std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage =
      daxo::standin::demo::profile_secure_storage(s.setup.data / "tovracal-demo/home");
  const bool stored = storage && poll(
                                     [&] {
                                       daxo_app_shared::reset_local_settings_cache_for_tests();
                                       auto settings = daxo_app_shared::load_local_settings(*storage);
                                       return settings.ok() && settings->language == language;
                                     },
                                     600, std::chrono::milliseconds(100));
  check(stored, what + "Select did not store the language");
  check(s.settle(drawer_white), what + "the drawer did not come back after Select");
  s.keep(code + "-menu");
  if (!stored) return std::nullopt;

  // The menu's Privacy Policy: the translated document with two buttons.
  std::optional<int> bottom;
  const auto dialog_open = [&] {
    bottom = s.dialog_bottom();
    return !drawer_white() && bottom && *bottom > static_cast<int>(s.height / 2);
  };
  check(s.click_until(kMenuX, kPrivacyY, dialog_open), what + "Privacy Policy opened nothing");
  if (!bottom) return std::nullopt;
  s.keep(code + "-privacy");
  const int row = *bottom - 28;
  check(s.buttons_at(row) == 2, what + "the Privacy Policy does not show two buttons (English version, Close)");
  LanguageDocuments seen;
  seen.translated = s.document_band(*bottom);

  // "English version", the left button, opens the English document over it
  // with only Close; that Close gives the translated document back.
  const std::vector<std::uint8_t> before = s.page;
  check(s.click_until(s.middle() - 160, row,
                      [&] { return s.page != before && s.dialog_bottom() == bottom && s.buttons_at(row) == 1; }),
        what + "English version did not open a dialog with only Close over the document");
  s.keep(code + "-privacy-english");
  seen.english = s.document_band(*bottom);
  check(seen.english != seen.translated, what + "the English version shows the same document");
  check(s.click_until(s.middle(), row, [&] { return s.buttons_at(row) == 2; }),
        what + "the English version's Close did not give the translated document back");
  check(s.document_band(*bottom) == seen.translated, what + "under the English version the document changed");
  s.keep(code + "-privacy-again");
  check(s.click_until(s.middle() + 160, row, [&] { return grid_lines(s.page, s.width, s.height) >= 5; }),
        what + "Close did not give the month page back");
  return seen;
}

void languages_case(Display* d, const fs::path& root) {
  LanguageSession s;
  if (!s.start(d, root, "documents-languages")) return s.end();
  check(s.settle(), "documents-languages: the month page did not settle");
  check(s.survey_closed(), "documents-languages: the feature survey was not shown and closed");
  const std::optional<LanguageDocuments> hindi = privacy_in(s, "hi", daxo_app_shared::AppLanguage::Hi, 4);
  const std::optional<LanguageDocuments> russian = privacy_in(s, "ru", daxo_app_shared::AppLanguage::Ru, 6);
  if (hindi && russian) {
    check(hindi->english == russian->english, "documents-languages: the English document is drawn differently over Hindi and Russian");
    check(hindi->translated != russian->translated, "documents-languages: the Hindi and Russian documents are drawn the same");
  }
  s.end();
}

void documents_case(Display* d, const fs::path& root) {
  Session s;
  s.d = d;
  const std::optional<Window> window = start_on_month_page(d, root, "documents", s.setup, s.run);
  auto end = [&] { check(stop_run(s.run) >= 0, "documents: run.sh did not end on SIGTERM"); };
  if (!window) return end();
  s.w = *window;
  check(s.settle(), "documents: the month page did not settle");
  s.keep("month");
  const int mid = static_cast<int>(s.width / 2);

  // The header's menu button, then the menu's About entry.
  check(open_app_menu(s), "documents: the menu button opened no drawer");
  s.keep("menu");
  check(s.click_changes(kMenuX, kAboutY), "documents: About opened nothing");
  const std::optional<int> about_bottom = s.dialog_bottom(mid - 250);
  check(about_bottom.has_value(), "documents: no About dialog");
  s.keep("about");
  if (!about_bottom) return end();
  // A new dialog's dim can come a picture or more after the dialog itself
  // in a slow program (the change the click waits for may be the last
  // dialog's dim), so each dialog is waited for by what it shows.
  check(s.click_changes(135, *about_bottom - 29), "documents: Licences opened nothing");
  std::optional<int> list_bottom;
  check(s.settle([&] {
    list_bottom = s.dialog_bottom(mid);
    return list_bottom && !s.white(mid - 250, *list_bottom - 100);
  }),
        "documents: no licences list over About");
  s.keep("licences");
  if (!list_bottom) return end();

  // The search field has the focus: "mit" narrows the rows.
  const int rows_top = *list_bottom - 430, rows_bottom = *list_bottom - 60;
  const std::vector<std::uint8_t> all_rows = s.band(rows_top, rows_bottom);
  (void)std::system(("xdotool type --window " + std::to_string(s.w) + " --delay 40 mit").c_str());
  check(s.settle([&] { return s.band(rows_top, rows_bottom) != all_rows; }), "documents: typing mit changed no row");
  s.keep("mit");

  // The first row opens its notice over the list: a dialog as wide as the
  // document viewer, wider than the list.
  check(s.click_changes(mid, *list_bottom - 423), "documents: the first row opened nothing");
  check(s.settle([&] { return s.dialog_bottom(mid - 250).has_value(); }), "documents: no notice dialog over the list");
  s.keep("notice");

  // The wheel over the notice scrolls its text, never the month page behind
  // the dialogs (the strip right of them).
  const std::vector<std::uint8_t> behind = steady_strip(s), text = s.band(*list_bottom - 400, *list_bottom - 100);
  s.wheel_down(mid, *list_bottom - 250);
  check(s.settle([&] { return s.band(*list_bottom - 400, *list_bottom - 100) != text; }),
        "documents: the wheel did not scroll the notice");
  check(steady_strip(s) == behind, "documents: the wheel over the notice moved the month page behind it");
  s.keep("notice-scrolled");

  const std::optional<pid_t> pid = window_pid(d, s.w);
  check(pid.has_value(), "documents: the window names no process");
  if (pid) (void)closure_guard(s.setup, *pid);
  end();
}

// The program on Wayland (a private headless sway; this scenario's own X
// server only hosts nothing): the window is found through the compositor,
// and once the month's events have been asked for, the same closure guard
// holds for what the Wayland path maps (the Wayland client libraries, the
// keymap compiler, the window decorations).
void documents_wayland_case(Display*, const fs::path& root) {
  if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) {
    check(false, "documents-wayland: no sway to run on (run it under with_sway.sh)");
    return;
  }
  const Setup setup = case_setup(root, "documents-wayland");
  Start run = start_run(setup, "documents-wayland", {"--standin"}, {{"SDL_VIDEODRIVER", "wayland"}});
  // The program's window, as the compositor lists it: its process id.
  std::optional<pid_t> pid;
  const bool shown = poll(
      [&] {
        const auto tree = nlohmann::json::parse(command_output("swaymsg -t get_tree 2>/dev/null"), nullptr, false);
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
          if (!node.is_object() || pid) return;
          if (node.value("app_id", std::string()) == "tovra-cal" && node.contains("pid") && node["pid"].is_number_integer())
            pid = node["pid"].get<pid_t>();
          for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key) && node[key].is_array())
              for (const auto& child : node[key]) walk(child);
        };
        walk(tree);
        return pid.has_value();
      },
      2400);
  check(shown && pid, "documents-wayland: no tovra-cal window on the compositor: " + read_text(run.err));
  // The restored session loads the month: its events asked for and answered.
  const bool loaded =
      poll([&] { return contains(read_text(run.err), "POST VAPI_LoadVeltanEventWindows 200"); }, 1200, std::chrono::milliseconds(100));
  check(loaded, "documents-wayland: the month was never loaded: " + read_text(run.err));
  if (shown && pid && loaded) {
    (void)closure_guard(setup, *pid);
    // The Wayland client library (also the GPU driver's, so the guard's own
    // list leaves it out) shows the program really runs on Wayland.
    check(contains(read_text("/proc/" + std::to_string(*pid) + "/maps"), "libwayland-client"),
          "documents-wayland: the program did not map the Wayland client library");
  }
  check(stop_run(run) >= 0, "documents-wayland: run.sh did not end on SIGTERM");
}

// (case "documents-chooser") The closure guard over what the file chooser's
// bus maps. The program runs on a private session bus (one that activates
// no service, so no desktop portal of the machine answers) where a stand-in
// portal takes the FileChooser calls: the profile banner's edit action (the
// top right corner of the banner, 178 to 310 px down, in the card under the
// Profile/Posts switch) asks it for a picture; the maps are read while that
// chooser is still open; then the chooser is cancelled, and the edit action
// asks again (the program took the answer and left its chooser mode).
void chooser_case(Display* d, const fs::path& root) {
  namespace portal_testing = daxo::quorrel_file_chooser::testing;
  portal_testing::PrivateBus bus;
  check(!bus.address.empty() && bus.pid > 0, "documents-chooser: no private session bus (dbus-daemon)");
  if (bus.address.empty()) return;
  portal_testing::StandInPortal portal(bus.address);
  check(portal.started, "documents-chooser: the stand-in portal did not take its name on the bus");
  if (!portal.started) return;
  portal.hold = true;
  portal.answer(1, {});  // the user's cancel
  // run.sh and the program inherit the bus; the other cases run without one.
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  Session s;
  s.d = d;
  const std::optional<Window> window = start_on_month_page(d, root, "documents-chooser", s.setup, s.run);
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const auto end = [&] {
    portal.hold = false;
    check(stop_run(s.run) >= 0, "documents-chooser: run.sh did not end on SIGTERM");
  };
  if (!window) return end();
  s.w = *window;
  check(s.settle(), "documents-chooser: the month page did not settle");
  const int mid = static_cast<int>(s.width / 2);
  const auto logged = [&](const std::string& line) {
    return poll([&] { return contains(read_text(s.run.err), line); }, 1200, std::chrono::milliseconds(100));
  };

  // The app menu's My Profile, and the profile with its banner.
  check(open_app_menu(s), "documents-chooser: the menu button opened no drawer");
  check(s.click_changes(189, 98), "documents-chooser: My Profile opened nothing");
  check(logged("POST API_ProfileAll 200 Success"), "documents-chooser: the profile page asked for no profile");
  check(s.settle([&] { return !s.white(mid + 150, 250); }), "documents-chooser: the profile page shows no banner");
  s.keep("profile");

  // The banner's edit action: the program asks the portal for a picture.
  const auto asked = [&](const std::string& other_than, int polls) {
    return poll(
        [&] {
          const portal_testing::Seen seen = portal.last();
          return seen.method == "OpenFile" && !seen.token.empty() && seen.token != other_than;
        },
        polls, std::chrono::milliseconds(100));
  };
  s.click(mid + 282, 200);
  const bool first = asked("", 1200);
  check(first, "documents-chooser: the banner's edit action asked the portal for no file");
  if (!first) return end();
  const portal_testing::Seen seen = portal.last();
  // One filter of picture files, each extension in either case.
  check(seen.filters.size() == 1 && !seen.filters[0].first.empty() && !seen.filters[0].second.empty() &&
            seen.filters[0].second[0] == std::pair<std::uint32_t, std::string>{0, "*.[pP][nN][gG]"},
        "documents-chooser: the chooser was not asked for picture files");

  // While the chooser is open: every library the exchange mapped is covered.
  const std::optional<pid_t> pid = window_pid(d, s.w);
  check(pid.has_value(), "documents-chooser: the window names no process");
  if (pid) (void)closure_guard(s.setup, *pid);

  // Cancelled: the program leaves its chooser mode, so the action asks anew.
  // Until the answer has reached the program a click does nothing: clicked
  // again every few seconds.
  portal.hold = false;
  bool again = false;
  for (int i = 0; i < 40 && !again; ++i) {
    s.click(mid + 282, 200);
    again = asked(seen.token, 30);
  }
  check(again, "documents-chooser: after a cancelled chooser the edit action asked for no file again");
  s.keep("cancelled");
  if (pid) (void)closure_guard(s.setup, *pid);
  end();
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-documents-scenario",
                   {{"documents", documents_case},
                    {"documents-terms", terms_case},
                    {"documents-chooser", chooser_case},
                    {"documents-languages", languages_case},
                    {"documents-wayland", documents_wayland_case}});
}
