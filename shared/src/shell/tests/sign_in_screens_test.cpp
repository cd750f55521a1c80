// The sign-in page's actions on a real overlay runtime and controller, the
// flows real against the identity stand-in on loopback (the Google browser
// flow scripted, as no browser runs here), and the results step that applies
// what they leave in the sign-in handles.
#include <gtest/gtest.h>

#include <thread>

#include "core/zrCore/native_auth/native_auth_fixture.hpp"
#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "host/app/sign_in_results.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/pages/create_account_section.hpp"
#include "shell/pages/sign_in_dialogs.hpp"
#include "shell/tests/queued_dialogs.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace ovr = daxo::quorrel_overlay::runtime;
using Dialogs = std::vector<std::pair<std::string, std::string>>;
using daxo::standin::ServiceReply;

// What the Google flow does in place of the browser: it waits for the
// page's cancel until `hand_over` plays the browser's return (its cancel
// receiver goes, the flag is raised), then for `finish`.
struct GoogleScript {
  std::atomic<bool> hand_over{false};
  std::atomic<bool> cancel_received{false};
  std::optional<daxo::async::OneshotReceiver<daxo::async::Unit>> finish;
};

// Awaits a one-shot receiver where it lives.
struct Received {
  daxo::async::OneshotReceiver<daxo::async::Unit>& receiver;
  bool await_ready() { return receiver.await_ready(); }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return receiver.await_suspend(h);
  }
  std::optional<daxo::async::Unit> await_resume() { return receiver.await_resume(); }
};

daxo::async::Task<daxo::Result<zrcore::SignInSnapshot>> scripted_google(
    std::shared_ptr<GoogleScript> script, zrcore::GoogleCancelReceiver cancel,
    std::shared_ptr<std::atomic<bool>> returned) {
  if (!script->hand_over.load()) {
    std::optional<daxo::async::Unit> got = co_await Received{cancel};
    script->cancel_received = got.has_value();
    co_return daxo::Error(zrcore::kGoogleSignInCancelledKind, "Google sign-in cancelled");
  }
  { zrcore::GoogleCancelReceiver gone = std::move(cancel); }
  returned->store(true);
  (void)co_await Received{*script->finish};
  zrcore::SignInSnapshot snapshot;
  snapshot.next_stage = zrcore::NextSignInStage::Calendar;
  co_return snapshot;
}

class SignInScreens : public zrcore::testing::NativeAuthFixture {
 protected:
  void SetUp() override {
    NativeAuthFixture::SetUp();
    ports.apply_signed_in_session = [this](const host::SignInSuccess&) {
      ++installed;
      return true;
    };
    ports.last_viewed_page = [] { return std::uint8_t{5}; };
  }
  void TearDown() override {
    set_google_sign_in_flow_for_tests(nullptr);
    NativeAuthFixture::TearDown();
  }

  void pass() { ovr::overlay_runtime_frame_pass(overlays, c); }
  void apply() { host::apply_login_page_results(login, ports, overlays, shell); }

  Dialogs opened() { return test_support::take_queued_dialogs(overlays); }
  template <class T>
  static void await_outcome(const ClientTaskSlotHandle<T>& slot) {
    while (!slot->has_outcome()) std::this_thread::yield();
  }
  std::vector<ShellCommand> commands() {
    ShellCommandRing ring = take_shell_commands(shell);
    std::vector<ShellCommand> out;
    while (std::optional<ShellCommand> next = ring.pop_front()) out.push_back(std::move(*next));
    return out;
  }
  std::shared_ptr<GoogleScript> script_google(bool hand_over) {
    auto script = std::make_shared<GoogleScript>();
    script->hand_over = hand_over;
    set_google_sign_in_flow_for_tests(
        [script](zrcore::GoogleCancelReceiver cancel, std::shared_ptr<std::atomic<bool>> returned) {
          return scripted_google(script, std::move(cancel), std::move(returned));
        });
    return script;
  }
  template <class W>
  W* find_widget(const std::function<bool(W&)>& match = {}) {
    for (const qc::WidgetNode& n : c.nodes)
      if (auto* w = widget_as<W>(c, n.id); w && (!match || match(*w))) return w;
    return nullptr;
  }

  ovr::OverlayHandles overlays = ovr::app_runtime_new();
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  host::LoginPageHandles login;
  host::SignInPorts ports;
  ShellHandle shell = shell_state_new();
  int installed = 0;
};

const std::string kLoginFailed = "Login Failed";
const std::string kInProgress = "task already in progress";

// Sign In with an empty password: the busy overlay, then the flow's
// refusal closes it and shows its text; applied once.
TEST_F(SignInScreens, SignInWithAnEmptyPassword) {
  LoginFormState fields;
  fields.email = "ann@example.org";
  submit_login(fields, login, overlays);
  EXPECT_EQ(opened(), (Dialogs{{"", "Signing in…"}}));
  const std::optional<ovr::OverlayId> busy = login.sign_in_overlay->id;
  ASSERT_TRUE(busy);
  await_outcome(login.sign_in);
  apply();
  EXPECT_FALSE(ovr::overlay_is_open(overlays, *busy));
  EXPECT_EQ(opened(), (Dialogs{{kLoginFailed, "Email and password are required"}}));
  EXPECT_EQ(installed, 0);
  EXPECT_TRUE(commands().empty());
  apply();
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(standin.calls_of("EAAPI_Login").empty());
}

// A wrong password pressed twice while the service answers: one request
// under one busy overlay, "Login Failed" for the second press, and "Sign in
// with Google" refused without touching the overlay. The service's text
// then shows, and the password appears in no dialog.
TEST_F(SignInScreens, AWrongPasswordPressedTwiceShowsTheServicesTextOnce) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  standin.push_reply("EAAPI_Login", ServiceReply::fail("EAAPI_Login", "Invalid email or password").held_by(gate));
  LoginFormState fields;
  fields.email = "ann@example.org";
  fields.password = "hunter2-secret";
  submit_login(fields, login, overlays);
  submit_login(fields, login, overlays);
  EXPECT_EQ(opened(), (Dialogs{{"", "Signing in…"}, {kLoginFailed, kInProgress}}));
  EXPECT_EQ(login.sign_in->current_generation(), 1u);
  const std::optional<ovr::OverlayId> busy = login.sign_in_overlay->id;
  ASSERT_TRUE(busy);
  open_google_sign_in_dialog(login, overlays);
  EXPECT_EQ(opened(), (Dialogs{{"Google sign-in failed", kInProgress}}));
  EXPECT_EQ(login.sign_in_overlay->id, busy);
  EXPECT_FALSE(login.google_cancel->get());
  ASSERT_TRUE(gate->wait_until_held());
  gate->release();
  await_outcome(login.sign_in);
  apply();
  EXPECT_FALSE(ovr::overlay_is_open(overlays, *busy));
  const Dialogs shown = opened();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, kLoginFailed);
  EXPECT_FALSE(shown[0].second.empty());
  EXPECT_EQ(shown[0].second.find("hunter2"), std::string::npos) << shown[0].second;
  ASSERT_EQ(standin.calls_of("EAAPI_Login").size(), 1u);
  EXPECT_EQ(standin.calls_of("EAAPI_Login")[0].request->p3.at(0), "ann@example.org");
}

// Cancel sends the attempt's cancel and keeps the dialog; Escape and a tap
// outside the dialog cancel too. The flow's result, arriving after the
// dialog is gone, shows nothing and leaves nothing behind.
TEST_F(SignInScreens, GoogleCancelEscapeAndAnOutsideTapEachCancel) {
  enum Way { kCancel, kCancelTwice, kEscape, kOutsideTap };
  for (Way way : {kCancel, kCancelTwice, kEscape, kOutsideTap}) {
    SCOPED_TRACE(static_cast<int>(way));
    std::shared_ptr<GoogleScript> script = script_google(false);
    open_google_sign_in_dialog(login, overlays);
    pass();
    ASSERT_TRUE(login.sign_in_overlay->id);
    const ovr::OverlayId dialog = *login.sign_in_overlay->id;
    ASSERT_TRUE(ovr::overlay_is_open(overlays, dialog));
    EXPECT_FALSE(login.google_sign_in_started->load());
    switch (way) {
      case kCancel:
      case kCancelTwice: {
        auto* cancel = find_widget<daxo::quorrel_widgets::quorrel_button::QuorrelButton>(
            [](auto& b) { return b.label == "Cancel"; });
        ASSERT_NE(cancel, nullptr);
        cancel->on_click({}, {});
        if (way == kCancelTwice) cancel->on_click({}, {});
        break;
      }
      case kEscape:
        ovr::overlay_dismiss_topmost(overlays);
        break;
      case kOutsideTap:
        ASSERT_TRUE(qc::controller_dispatch_tap_at_point(c, {0.95f, 0.95f}));
        break;
    }
    pass();
    pass();
    // Cancel leaves the dialog for the result to close.
    EXPECT_EQ(ovr::overlay_is_open(overlays, dialog), way == kCancel || way == kCancelTwice);
    await_outcome(login.sign_in);
    EXPECT_TRUE(script->cancel_received.load());
    apply();
    EXPECT_FALSE(ovr::overlay_is_open(overlays, dialog));
    EXPECT_TRUE(opened().empty());
    EXPECT_FALSE(login.sign_in_overlay->id);
    EXPECT_FALSE(login.google_cancel->get());
    EXPECT_TRUE(commands().empty());
    pass();
    pass();
  }
}

// The browser's return swaps the dialog for a busy overlay: Cancel is gone
// and a late cancel reaches nobody; the sign-in then lands like an e-mail
// one. A new attempt starts with the flag down and a fresh sender.
TEST_F(SignInScreens, TheBrowsersReturnHandsOverToABusyOverlay) {
  std::shared_ptr<GoogleScript> script = script_google(true);
  auto [finish, finished] = daxo::async::oneshot<daxo::async::Unit>();
  script->finish.emplace(std::move(finished));
  open_google_sign_in_dialog(login, overlays);
  pass();
  const ovr::OverlayId dialog = *login.sign_in_overlay->id;
  const std::shared_ptr<zrcore::GoogleCancelSender> sender = login.google_cancel->get();
  ASSERT_TRUE(sender);
  while (!login.google_sign_in_started->load()) std::this_thread::yield();
  (void)opened();
  apply();
  EXPECT_FALSE(login.google_sign_in_started->load());
  EXPECT_FALSE(ovr::overlay_is_open(overlays, dialog));
  EXPECT_EQ(opened(), (Dialogs{{"", "Sign in with Google"}}));
  ASSERT_TRUE(login.sign_in_overlay->id);
  const ovr::OverlayId busy = *login.sign_in_overlay->id;
  EXPECT_NE(busy, dialog);
  pass();
  pass();  // the dialog's dismissal ran: the returned flow was not cancelled
  EXPECT_FALSE(script->cancel_received.load());
  google_sign_in_cancel(login.google_cancel);
  finish.send(daxo::async::Unit{});
  await_outcome(login.sign_in);
  apply();
  EXPECT_FALSE(ovr::overlay_is_open(overlays, busy));
  EXPECT_EQ(installed, 1);
  const std::vector<ShellCommand> landed = commands();
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0], ShellCommand::navigate_to(ShellPage::CalendarMonth));
  EXPECT_EQ(landed[1], ShellCommand::plain(ShellCommandKind::CloseDrawer));
  EXPECT_TRUE(opened().empty());

  script = script_google(false);
  login.google_sign_in_started->store(true);
  open_google_sign_in_dialog(login, overlays);
  EXPECT_FALSE(login.google_sign_in_started->load());
  EXPECT_TRUE(login.google_cancel->get());
  EXPECT_NE(login.google_cancel->get(), sender);
  google_sign_in_cancel(login.google_cancel);
  await_outcome(login.sign_in);
  apply();
}

// The address field takes what an address may hold beyond ASCII letters
// ("'", "%", "+", "ä") and keeps white space out; Send Reset Link
// sends it trimmed, closes the dialog under the busy overlay, and the
// answer reads the same whether or not the account exists. Cancel sends
// nothing.
TEST_F(SignInScreens, ForgotPasswordTakesAnyPrintableAddressAndSendsItTrimmed) {
  using daxo::quorrel_widgets::quorrel_button::QuorrelButton;
  using daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput;
  const auto button = [&](const char* label) {
    return find_widget<QuorrelButton>([label](auto& b) { return b.label == label; });
  };
  ovr::OverlayId dialog = open_forgot_password_dialog(login, overlays);
  pass();
  ASSERT_NE(button("Cancel"), nullptr);
  button("Cancel")->on_click({}, {});
  pass();
  EXPECT_FALSE(ovr::overlay_is_open(overlays, dialog));
  EXPECT_EQ(login.password_reset->current_generation(), 0u);

  standin.push_reply("EAAPI_RequestPasswordReset", ServiceReply::success("EAAPI_RequestPasswordReset"));
  dialog = open_forgot_password_dialog(login, overlays);
  pass();
  auto* field = find_widget<QuorrelTextInput>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->value(), "");  // never the login page's e-mail
  ASSERT_TRUE(field->insert_text(" o'neil+x%y@exämple.org "));
  EXPECT_EQ(field->value(), "o'neil+x%y@exämple.org");
  ASSERT_NE(button("Send Reset Link"), nullptr);
  (void)opened();
  button("Send Reset Link")->on_click({}, {});
  EXPECT_FALSE(ovr::overlay_is_open(overlays, dialog));
  EXPECT_EQ(opened(), (Dialogs{{"", "Requesting reset link…"}}));
  await_outcome(login.password_reset);
  ASSERT_EQ(standin.calls_of("EAAPI_RequestPasswordReset").size(), 1u);
  EXPECT_EQ(standin.calls_of("EAAPI_RequestPasswordReset")[0].request->p3.at(0), "o'neil+x%y@exämple.org");
  apply();
  EXPECT_FALSE(login.password_reset_overlay->id);
  EXPECT_EQ(opened(),
            (Dialogs{{"Check Your Email", "If an eligible account exists, a password reset link will be emailed."}}));
}

// Create Account pressed twice while the service answers: one request with
// the trimmed address under one busy overlay, the account error dialog for
// the second press; the service's refusal then closes the overlay and opens
// the account error dialog.
TEST_F(SignInScreens, CreateAccountPressedTwiceStartsOneTask) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  standin.push_reply("EAAPI_CreateAccount", ServiceReply::fail("EAAPI_CreateAccount", "Email already registered").held_by(gate));
  CreateAccountFormState form;
  form.email = " new@example.org ";
  form.password = form.confirmation = "pw-12345";
  submit_create_account(form, login, overlays);
  submit_create_account(form, login, overlays);
  EXPECT_EQ(opened(), (Dialogs{{"", ""}, {"Account Creation Failed", kInProgress}}));
  EXPECT_EQ(login.create_account->current_generation(), 1u);
  const std::optional<ovr::OverlayId> busy = login.create_account_overlay->id;
  ASSERT_TRUE(busy);
  ASSERT_TRUE(gate->wait_until_held());
  gate->release();
  await_outcome(login.create_account);
  apply();
  EXPECT_FALSE(ovr::overlay_is_open(overlays, *busy));
  const Dialogs shown = opened();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Account Creation Failed");
  ASSERT_EQ(standin.calls_of("EAAPI_CreateAccount").size(), 1u);
  EXPECT_EQ(standin.calls_of("EAAPI_CreateAccount")[0].request->p3.at(0), "new@example.org");
  EXPECT_EQ(installed, 0);
}

// The creation's busy overlay: one block of 86 centred in the content, the
// label never narrower than 120.
TEST(CreateAccountBusyLayout, OneBlockOf86AndALabelFloorOf120) {
  const struct {
    float available, label_width;
  } cases[] = {{300, 268}, {152, 120}, {100, 120}, {0, 120}};
  for (const auto& k : cases) {
    const CreateAccountBusyPlaces p = create_account_busy_layout(k.available);
    EXPECT_EQ(p.label.w, k.label_width) << k.available;
    EXPECT_EQ(p.spinner.w, 44);
    EXPECT_EQ(p.spinner.h, 44);
    EXPECT_EQ(p.spinner.cy, -21);
    EXPECT_EQ(p.label.cy, 31);
    EXPECT_EQ(p.label.cy + p.label.h / 2 - (p.spinner.cy - p.spinner.h / 2), 86);
    EXPECT_EQ(p.spinner.cx, 0);
    EXPECT_EQ(p.label.cx, 0);
  }
}

}  // namespace
}  // namespace daxo_app_shared::shell
