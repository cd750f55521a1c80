/*
 * Checks the document dialogs from the link filter up to the menus that open them. The plain tests
 * call the filter, the link callback, the HTML loader and the version substitution directly, with
 * no dialog. The fixture tests open real dialogs on a `DialogStack`, run `pass()` so that the
 * bodies are mounted, and then look at the widgets, press buttons by label and count the open
 * dialogs. Theme, language and `PATH` are state outside a single test, so the tests that change
 * them put them back at the end.
 */
#include "shell/dialogs/documents/document_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "appthemes/app_themes.hpp"
#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/parser.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/documents/document_menu.hpp"
#include "shell/dialogs/documents/embedded_documents.hpp"
#include "shell/dialogs/documents/licence_index.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::shell::documents {
namespace {

TEST(DocumentLinks, OnlyWebAndMailAddressesGoOn) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // Mixed-case schemes must pass. The refused addresses fail on the scheme, on a leading dash, on
  // a missing colon, or on a space, tab, no-break space or delete character behind a good scheme.
  const Case cases[] = {
      {"https://tovra.example/privacy", true},
      {"HTTP://tovra.example", true},
      {"MailTo:help@tovra.example", true},
      {"ftp://files.example/notice", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"-https://x.example", false},
      {"https://x.example/a b", false},
      {"https://x.example/\tb", false},
      {"https://x.example/\u00a0", false},
      {"https://x.example/\x7f", false},
      {"mailto", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(document_link_allowed(c.address), c.allowed) << c.address;
}

class DocumentDialog : public ::testing::Test, public handoff::testing::DialogStack {
 protected:
  // Gives null while the id cell is still empty, and also when the widget is gone or is no editor,
  // so one null check in a test covers all three.
  qe::QuorrelEditor* mounted(const DocumentDialogHandle& h) {
    const std::optional<qc::WidgetId> id = *h.editor_id.borrow();
    return id ? dynamic_cast<qe::QuorrelEditor*>(c.widget(*id)) : nullptr;
  }
  std::size_t completion_jobs() {
    // Jobs may be posted from any thread, so the count is taken under the queue's own lock.
    std::lock_guard g(overlays.completions->m);
    return overlays.completions->jobs.size();
  }
};

TEST_F(DocumentDialog, TermsReportReadingToTheEndOnce) {
  // The final `true` asks for read progress. The editor comes from `document_editor`, which does
  // not set it, so what the test finds on the mounted editor was added by `open_document_dialog`.
  DocumentDialogSpec spec{document_editor(true), "Terms and Conditions", "<p>Read me.</p>", {}, 520.0f, true};
  ov::DialogButtonSpec close;
  close.label = std::string("Close");
  close.closes_dialog = true;
  spec.buttons.push_back(std::move(close));
  DocumentDialogHandle h = open_document_dialog(overlays, std::move(spec));
  pass();
  ASSERT_TRUE(h.read_to_end);
  qe::QuorrelEditor* e = mounted(h);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->read_only);
  ASSERT_TRUE(e->read_progress.has_value());
  EXPECT_EQ(e->read_progress->reading_icon, "arrowdown");
  EXPECT_EQ(e->read_progress->done_icon, "smalltick");
  EXPECT_GE(e->content_padding[1], 52.0f);
  EXPECT_TRUE(shows("Terms and Conditions"));

  // Opening may have queued jobs of its own, so the reports are counted from this number and not
  // from zero.
  const std::size_t jobs = completion_jobs();
  qe::editor_report_read_progress(*e, true);
  EXPECT_TRUE(h.read_to_end->load());
  EXPECT_EQ(completion_jobs(), jobs + 1);  // the empty job: an overlay pass runs
  // A second report changes nothing but still posts the job.
  qe::editor_report_read_progress(*e, true);
  EXPECT_TRUE(h.read_to_end->load());
  EXPECT_EQ(completion_jobs(), jobs + 2);
  pass();
  press("Close");
  EXPECT_EQ(open_count(), 0u);
  document_dialog_handle_drop(h);
}

TEST_F(DocumentDialog, APlainNoticeHasNoReadProgress) {
  // The text is 2000 lines long, so reading to the end would take scrolling; even so, a notice
  // opened without read progress must have neither the flag nor the progress state.
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "Line " + std::to_string(i) + " of the notice.\n";
  DocumentDialogHandle h = open_document_dialog(overlays, {document_editor(false), "Licence", long_text, {}, 520.0f, false});
  pass();
  EXPECT_FALSE(h.read_to_end);
  qe::QuorrelEditor* e = mounted(h);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->read_progress.has_value());
  EXPECT_TRUE(e->read_only);
}

// A stub opener first on PATH records its arguments: an allowed address
// reaches it as one argument, anything else never starts it.
TEST(DocumentLinksOpen, TheStubOpenerGetsOnlyAllowedAddresses) {
  daxo::standin::TempDir dir;
  const std::filesystem::path log = dir.path() / "argv.log";
  const std::filesystem::path stub = dir.path() / "xdg-open";
  {
    std::ofstream f(stub);
    f << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
  }
  // The search along `PATH` takes only executable files; without this the stub would be passed
  // over.
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  // Copied into a string, because `setenv` may invalidate the pointer that `getenv` returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  qe::QuorrelEditor e = document_editor(true);
  // The second address has an allowed scheme but a space in its query, so it tests the white space
  // rule on the way to the opener and not just the scheme.
  for (const char* address : {"https://tovra.example/privacy", "https://tovra.example/a?b=c d", "mailto:help@tovra.example", "ftp://x.example",
                              "file:///etc/passwd", "javascript:alert(1)", "data:,x", "-https://x.example"})
    e.on_link(address);
  ::setenv("PATH", old_path.c_str(), 1);
  // Each started child is reaped by its own waiter; wait for the log.
  std::vector<std::string> lines;
  // The openers run on their own after `on_link` returns, so the log is read again until both
  // allowed addresses are in it. Each turn clears the list and starts at the top of the file, so
  // no line is counted twice.
  while (lines.size() < 2) {
    lines.clear();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // The two children may write in either order; sorted, "1|https" comes before "1|mailto".
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"1|https://tovra.example/privacy", "1|mailto:help@tovra.example"}));
}

// The viewer draws the documents in the theme: in every theme and every
// language each text run stands out from its sheet (contrast at least 4.5),
// and a dark theme's sheet is dark (it was a white sheet with black text).
TEST(EmbeddedDocuments, EveryDocumentReadsInEveryTheme) {
  namespace eh = daxo::quorrel_widgets::quorrel_editor::editorhtml;
  // Relative luminance, from 0 for black to 1 for white: the three weights add up to 1. Channels
  // are bytes here, hence the division by 255, while the snapshot's surface channels below go in
  // undivided.
  const auto luminance = [](const eh::Rgba& c) {
    const auto lin = [](std::uint8_t v) { return appthemes::srgb_to_linear(v / 255.0f); };
    return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
  };
  for (const AppTheme theme : {AppTheme::ClassicDark, AppTheme::CoastalLight, AppTheme::GraphiteDark,
                               AppTheme::SuperPink, AppTheme::ClassicLight}) {
    const appthemes::ThemeSnapshot snapshot = appthemes::theme_snapshot_for(theme);
    // Published before the editor is made and loaded, so that each document is parsed with this
    // theme in the store.
    appthemes::publish_theme_snapshot(snapshot, static_cast<std::uint8_t>(theme));
    const float surface = 0.2126f * appthemes::srgb_to_linear(snapshot.surface.r) +
                          0.7152f * appthemes::srgb_to_linear(snapshot.surface.g) +
                          0.0722f * appthemes::srgb_to_linear(snapshot.surface.b);
    for (DocumentSet set : {DocumentSet::Terms, DocumentSet::Privacy, DocumentSet::About}) {
      // With five themes, three sets and 24 languages this loads 360 documents; the trace names
      // the failing one as theme/set/language.
      for (std::uint8_t l = 0; l < 24; ++l) {
        SCOPED_TRACE(std::to_string(int(theme)) + "/" + std::to_string(int(set)) + "/" + std::to_string(l));
        qe::QuorrelEditor editor = document_editor(true);
        editor_set_document_text(editor, std::string(embedded_document(set, static_cast<AppLanguage>(l))));
        ASSERT_TRUE(editor.html.has_value());
        const float sheet = luminance(editor.html->page_background);
        // Both sides must fall on the same side of 0.18. At that luminance black and white text do
        // about equally well: 0.23 / 0.05 is 4.6 and 1.05 / 0.23 is about 4.57.
        EXPECT_EQ(sheet < 0.18f, surface < 0.18f) << "the sheet is not of the theme's lightness";
        // Counted because a document that yields no runs would otherwise pass without a single
        // contrast check.
        std::size_t runs = 0;
        eh::html_for_each_paragraph(editor.html->root, [&](const eh::HtmlParagraph& p) {
          for (const eh::HtmlRun& r : p.runs) {
            ++runs;
            const float text = luminance(r.style.color);
            // The lighter of the two goes on top, so the same formula serves light and dark
            // sheets: black on white gives 1.05 / 0.05 = 21, equal colours give 1.
            const float contrast = (std::max(text, sheet) + 0.05f) / (std::min(text, sheet) + 0.05f);
            EXPECT_GE(contrast, 4.5f) << p.text.substr(r.start, r.end - r.start);
          }
        });
        EXPECT_GT(runs, 0u);
      }
    }
  }
  // The theme store is shared by the whole process, so later tests would otherwise start with the
  // last theme of the loop.
  appthemes::publish_theme_snapshot(appthemes::builtin_default_theme(), 0);
}

// Each complete "${appversion}" is replaced, also when two stand side by side, which gives "2.4.4"
// twice in a row. An unclosed one stays as it is, and the outer "$" and "}" in the last case are
// kept as plain text. The version is written out here and in the About tests, so a new version
// means changing them together.
TEST(EmbeddedDocuments, VersionSubstitution) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"About", "About"},
      {"v${appversion}", "v2.4.4"},
      {"${appversion}${appversion}", "2.4.42.4.4"},
      {"${appversion", "${appversion"},
      {"$${appversion}}", "$2.4.4}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(substitute_app_version(in), out) << in;
}

class DocumentMenu : public testing::SignedInTestSession, public handoff::testing::DialogStack {
 protected:
  // Closes the dialogs first, while the session they were opened in still exists. The override
  // hides the session's own `TearDown`, so it has to be called by hand, and last.
  void TearDown() override {
    close_all();
    set_language(AppLanguage::En);
    SignedInTestSession::TearDown();
  }
  // A failed `ASSERT_TRUE` leaves only this helper: the test is marked as failed but runs on in
  // the old language.
  void set_language(AppLanguage l) { ASSERT_TRUE(update_local_settings(l).ok()); }
  // Labels come in the order in which the ids under `surface()` are collected, so comparing the
  // result with a vector checks the order of the buttons as well as their text.
  std::vector<std::string> buttons() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    std::vector<std::string> out;
    for (auto w : all)
      if (auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(c.widget(w))) out.push_back(b->label);
    return out;
  }
  // Returns the first editor under `surface()`, or null. It is looked up anew on each call, since
  // opening or closing a dialog changes what is on top.
  qe::QuorrelEditor* top_editor() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (auto w : all)
      if (auto* e = dynamic_cast<qe::QuorrelEditor*>(c.widget(w))) return e;
    return nullptr;
  }
};

TEST_F(DocumentMenu, EnglishLegalDocumentsHaveOnlyClose) {
  document_dialog_text(overlays, DocumentSet::Privacy, AppLanguage::En);
  pass();
  EXPECT_TRUE(shows("Privacy Policy"));
  EXPECT_EQ(buttons(), std::vector<std::string>{"Close"});
  ASSERT_NE(top_editor(), nullptr);
  EXPECT_FALSE(top_editor()->read_progress.has_value());
  close_all();
  document_dialog_text(overlays, DocumentSet::Terms, AppLanguage::En);
  pass();
  EXPECT_TRUE(shows("Terms and Conditions"));
  ASSERT_NE(top_editor(), nullptr);
  EXPECT_TRUE(top_editor()->read_progress.has_value());
}

TEST_F(DocumentMenu, AnotherLanguageOffersTheEnglishVersionOverIt) {
  set_language(AppLanguage::Fr);
  const std::string terms(translate(AppLanguage::Fr, TextId{0, 20}));
  const std::string english(translate(AppLanguage::Fr, TextId{20, 119}));
  document_dialog_text(overlays, DocumentSet::Terms, AppLanguage::Fr);
  pass();
  EXPECT_TRUE(shows(terms));
  EXPECT_EQ(buttons(), (std::vector<std::string>{english, std::string(translate(AppLanguage::Fr, TextId{1, 1}))}));
  press(english);
  // The button does not close its dialog, so the French document stays open below the English one.
  // The title of the second is still French, with the label of the button added after a middle
  // dot.
  EXPECT_EQ(open_count(), 2u);
  EXPECT_TRUE(shows(terms + " \u00b7 " + english));
  EXPECT_EQ(buttons().size(), 1u);
}

// Every interface language but English opens its own Privacy Policy and
// Terms and Conditions, with "English version", which opens the English
// document over it (with only "Close"); About is in the interface language.
TEST_F(DocumentMenu, EachLanguageShowsItsOwnDocumentsAndTheEnglishOverThem) {
  for (std::uint8_t l = 0; l < 23; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    SCOPED_TRACE(std::string(app_language_code(language)));
    set_language(language);
    const std::string english(translate(language, TextId{20, 119}));
    const std::string close(translate(language, TextId{1, 1}));
    for (DocumentSet set : {DocumentSet::Privacy, DocumentSet::Terms}) {
      // The title's text number is 20 plus the value of the set, the same sum that
      // `legal_document_title` uses.
      const std::string title(translate(language, 0, 20u + static_cast<std::uint32_t>(set)));
      document_dialog_text(overlays, set, language);
      pass();
      EXPECT_TRUE(shows(title));
      EXPECT_EQ(buttons(), (std::vector<std::string>{english, close}));
      ASSERT_NE(top_editor(), nullptr);
      EXPECT_EQ(top_editor()->read_progress.has_value(), set == DocumentSet::Terms);
      // The dialog's title alone would not show which document was loaded. The text must open with
      // the title in the same language, so a fallback to the English document fails here.
      const std::string shown = qe::editor_document_text(top_editor()->document);
      EXPECT_TRUE(shown.starts_with(title + "\n")) << shown.substr(0, 80);
      press(english);
      ASSERT_EQ(open_count(), 2u);
      EXPECT_TRUE(shows(title + " \u00b7 " + english));
      EXPECT_EQ(buttons(), std::vector<std::string>{close});
      EXPECT_TRUE(qe::editor_document_text(top_editor()->document)
                      .starts_with(std::string(translate(AppLanguage::En, 0, 20u + static_cast<std::uint32_t>(set))) + "\n"));
      // Both dialogs have to go before the next turn, which again expects exactly two to be open
      // after the press.
      close_all();
    }
    open_about_dialog(overlays);
    pass();
    ASSERT_NE(top_editor(), nullptr);
    const std::string about = qe::editor_document_text(top_editor()->document);
    // The first two checks show that the placeholder was replaced; the third looks for a sentence
    // of the English text, which would appear if the wrong language were loaded.
    EXPECT_NE(about.find("2.4.4"), std::string::npos);
    EXPECT_EQ(about.find("${appversion}"), std::string::npos);
    EXPECT_EQ(about.find("A calendar for your desktop"), std::string::npos) << "About in English";
    close_all();
  }
}

TEST_F(DocumentMenu, AboutShowsTheVersionAndFeedbackOnlyWhenSignedIn) {
  open_about_dialog(overlays);
  pass();
  EXPECT_TRUE(shows("About"));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Licences", "Feedback", "Close"}));
  ASSERT_NE(top_editor(), nullptr);
  EXPECT_NE(qe::editor_document_text(top_editor()->document).find("Version 2.4.4"), std::string::npos);
  press("Feedback");
  EXPECT_EQ(open_count(), 2u);  // over the About dialog
  close_all();
  sign_in("", "");
  // The buttons are chosen while the dialog opens, so it has to be opened again to show the effect
  // of the call above.
  open_about_dialog(overlays);
  pass();
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Licences", "Close"}));
}

// About -> Licences over it; the search narrows the rows (index order kept),
// a query without match shows "No results", clearing shows all again, and a
// row opens its notice as plain text over the list.
TEST_F(DocumentMenu, LicencesListSearchAndNotice) {
  namespace lt = daxo::quorrel_widgets::quorrel_list_tile;
  namespace lv = daxo::quorrel_widgets::quorrel_list_view;
  namespace ti = daxo::quorrel_widgets::quorrel_text_input;
  open_about_dialog(overlays);
  pass();
  press("Licences");
  ASSERT_EQ(open_count(), 2u);
  EXPECT_TRUE(shows("Licences"));
  auto all = [&] {
    std::vector<qc::WidgetId> ids;
    qc::controller_collect_subtree_ids(c, surface(), ids);
    return ids;
  };
  // The argument is a null pointer that only carries the type to look for, so that callers need
  // not name the lambda's template parameter.
  auto find = [&]<class W>(W*) -> W* {
    for (auto w : all())
      if (auto* x = dynamic_cast<W*>(c.widget(w))) return x;
    return nullptr;
  };
  // Lists the visible tiles from top to bottom, which need not be the order of the widget tree.
  // The vertical axis points up, so the centre is negated: centres 0.5 and -0.2 give keys -0.5 and
  // 0.2, and the upper row comes first.
  auto rows = [&] {
    std::vector<std::pair<float, lt::QuorrelListTile*>> placed;
    for (auto w : all())
      if (auto* t = dynamic_cast<lt::QuorrelListTile*>(c.widget(w)); t && c.node(w)->visible)
        placed.emplace_back(-qc::controller_widget_frame(c, w)->center.y, t);
    std::sort(placed.begin(), placed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<lt::QuorrelListTile*> out;
    for (auto& p : placed) out.push_back(p.second);
    return out;
  };
  auto* field = find(static_cast<ti::QuorrelTextInput*>(nullptr));
  auto* list = find(static_cast<lv::QuorrelListView*>(nullptr));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->empty_text, "No results");
  const auto& index = licence_index();
  auto first = rows();
  ASSERT_GT(first.size(), 3u);
  EXPECT_EQ(first[0]->title, index[0].name);
  EXPECT_EQ(first[1]->subtitle, index[1].licence);

  ASSERT_TRUE(field->insert_text("MIT"));
  pass();
  // Repeats the search over the whole index: the query must occur, ignoring case, in the name and
  // licence joined by a space. A component can thus match by its name alone.
  std::vector<std::string> expected;
  for (const auto& comp : index)
    if (licence_lower(comp.name + " " + comp.licence).find("mit") != std::string::npos) expected.push_back(comp.name);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> shown;
  // Only visible rows are collected, so this may be shorter than `expected`; the comparison covers
  // as many names as there are rows.
  for (auto* t : rows()) shown.push_back(t->title);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), expected.begin()));  // the first rows, in index order
  EXPECT_FALSE(list->empty_state_visible);

  ASSERT_TRUE(field->insert_text("zzz-no-such-licence"));
  pass();
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(list->empty_state_visible);
  // Empties the field and then types a single space, so the list is filtered again and has to
  // return to the first entry of the index.
  field->set_text_value("");
  ASSERT_TRUE(field->insert_text(" "));
  pass();
  EXPECT_FALSE(list->empty_state_visible);
  ASSERT_FALSE(rows().empty());
  EXPECT_EQ(rows()[0]->title, index[0].name);

  // The tile's callback is called directly, without a pointer event, and the notice becomes the
  // third dialog, above About and the list.
  lt::QuorrelListTile* tile = rows()[0];
  ASSERT_TRUE(tile->on_tap_rect);
  (*tile->on_tap_rect)(qc::LayoutRect{});
  pass();
  ASSERT_EQ(open_count(), 3u);
  EXPECT_TRUE(shows(index[0].name));
  ASSERT_NE(top_editor(), nullptr);
  EXPECT_FALSE(top_editor()->html);
  // `rfind` with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this header: name, licence, an empty line, then the source.
  EXPECT_EQ(qe::editor_document_text(top_editor()->document).rfind(index[0].name + "\n" + index[0].licence + "\n\nSource / licence information:\n" + index[0].source, 0), 0u);
  press("Close");
  EXPECT_EQ(open_count(), 2u);
}

}  // namespace
}  // namespace daxo_app_shared::shell::documents
