// Google sign-in against the identity stand-in on loopback, with a stub
// `xdg-open` first on PATH playing the browser: it records its arguments
// and open descriptors, and requests the redirect address with a scripted
// query. The loopback return's matching and pages as a table.
#include "core/zrCore/sign_in/google_sign_in.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/zrCore/native_auth/native_auth_fixture.hpp"
#include "quorrel_base/log.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "loopback_oauth/pkce.hpp"
#include "loopback_oauth/web_url.hpp"
#include "standin/services/identity_google_standin.hpp"
#include "standin/temp_dir.hpp"
#include "loopback_oauth/tests/stub_browser_files.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::IdentityGoogleStandIn;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
namespace lo = loopback_oauth;

// Expected answers go through the library's own formatter, so the comparisons settle status and
// body; the exact header bytes are pinned once, by the literal at the end of the table test.
std::string page(std::string_view status, std::string_view body) { return lo::plain_text_response(status, body); }

// Each row is a whole raw request. An accepted one yields the redirect address followed by the
// target exactly as received, and a 200 page; a refused one yields no result and the 404 page.
TEST(GoogleReturn, MatchingAndPagesTable) {
  const std::string redirect = "http://127.0.0.1:5123";
  // The space gives the state two valid query spellings, "a+b" and "a%20b". Both must decode to
  // this value, while the result keeps the spelling the browser used.
  const std::string state = "a b";
  const std::string host = "Host: 127.0.0.1:5123\r\n";
  // Headers must bring their own line ends, since only the blank line that closes the header block
  // is added here. Passing "" therefore gives a request without a single header.
  const auto get = [&](std::string target, std::string headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  // When body is empty the result column is not looked at: the loop then demands that there is no
  // result at all.
  struct Case {
    std::string request;
    std::string body;  // empty: the 404 page
    std::string result;
  };
  const std::string returned = std::string(kReturnedPage);
  const Case cases[] = {
      {get("/?state=a+b&code=C", host), returned, redirect + "/?state=a+b&code=C"},
      {get("/?state=a%20b&code=C", "host: 127.0.0.1:5123\r\n"), returned, redirect + "/?state=a%20b&code=C"},
      {get("/?code=C", "User-Agent: x\r\n" + host), "", ""},  // no state
      {get("/?state=a+b&state=x", host), returned, redirect + "/?state=a+b&state=x"},
      {get("/?state=x&state=a+b", host), "", ""},  // only the first state counts
      {get("/?state=a+b", "Host: localhost:5123\r\n"), "", ""},
      {get("/?state=a+b", "Host: 127.0.0.1\r\n"), "", ""},
      {get("/?state=a+b", "Host:127.0.0.1:5123\r\n"), "", ""},
      {"GET /?state=a+b HTTP/1.0\r\n" + host + "\r\n", "", ""},
      {"POST /?state=a+b HTTP/1.1\r\n" + host + "\r\n", "", ""},
      {"GET /?state=a+b HTTP/1.1 extra\r\n" + host + "\r\n", "", ""},
      {"GET\xc2\xa0/?state=a+b HTTP/1.1\r\n" + host + "\r\n", returned, redirect + "/?state=a+b"},  // NBSP
      {get("/callback?state=a+b", host), "", ""},
      {get("/", host), "", ""},
      {get("/?state=a+b&error=access_denied", host), std::string(kReturnCancelledPage),
       redirect + "/?state=a+b&error=access_denied"},
      {get("/?state=a+b&error=", host), std::string(kReturnErrorPage), redirect + "/?state=a+b&error="},
      {get("/?error=server_error&state=a+b&error=access_denied", host), std::string(kReturnCancelledPage),
       redirect + "/?error=server_error&state=a+b&error=access_denied"},
      {get("/?state=a+b\xff", host), "", ""},  // not UTF-8
      {get("/?state=a+b", "") + host, returned, redirect + "/?state=a+b"},  // host line after the header block
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    lo::LoopbackAnswer answer = answer_sign_in_return(c.request, redirect, state);
    // Refusal is checked as nullopt, so an empty string returned as a result would fail the row
    // too.
    if (c.body.empty()) {
      EXPECT_EQ(answer.result, std::nullopt);
      EXPECT_EQ(answer.response, page("404 Not Found", kReturnNotWaiting));
    } else {
      EXPECT_EQ(answer.result, c.result);
      EXPECT_EQ(answer.response, page("200 OK", c.body));
    }
  }
  // The body is 41 bytes long, which is what Content-Length has to say; changing the text of the
  // page means changing both here.
  EXPECT_EQ(page("404 Not Found", kReturnNotWaiting),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Length: 41\r\nConnection: close\r\n\r\nNo matching tovra.cal sign-in is waiting.");
  // A redirect address without an explicit port matches nothing.
  EXPECT_EQ(answer_sign_in_return(get("/?state=a+b", "Host: 127.0.0.1:80\r\n"), "http://127.0.0.1:80", state).result,
            std::nullopt);
}

// The stub browser: a shell wrapper that notes its arguments and open
// descriptors, then a Python script that plays the scenario named in
// GOOGLE_STUB_SCENARIO and writes each answer it got, hex-encoded, to the
// record folder, and finally "done".
constexpr const char* kStubShell = R"(#!/bin/bash
rec="$GOOGLE_STUB_RECORD"
printf '%s' "$1" > "$rec/argv"
ls /proc/$$/fd > "$rec/fds"
exec /usr/bin/python3 "$(dirname "$0")/stub.py" "$1"
)";

// The raw literal leaves \r\n as escapes for Python to interpret. Port and state are taken from
// the authorization address, so the script follows whichever port the flow bound. ask() reads
// until the server closes the connection. A scenario without a branch, such as "nothing", makes no
// request and records no answer. "done" is created after the answers file is closed, so whoever
// sees it can read complete answers.
constexpr const char* kStubPython = R"(import os, socket, sys, time, urllib.parse
rec = os.environ['GOOGLE_STUB_RECORD']
scenario = os.environ.get('GOOGLE_STUB_SCENARIO', 'success')
q = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
redirect = q['redirect_uri'][0]
state = q['state'][0]
port = urllib.parse.urlsplit(redirect).port
enc = lambda v: urllib.parse.quote(v, safe='')
ok = '/?state=' + enc(state) + '&code=' + enc('code-for-' + state)
def ask(target):
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(('GET ' + target + ' HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n' % port).encode())
    got = b''
    while True:
        d = s.recv(4096)
        if not d: break
        got += d
    s.close()
    return got
answers = []
if scenario == 'success': answers.append(ask(ok))
elif scenario == 'access_denied': answers.append(ask('/?error=access_denied&state=' + enc(state)))
elif scenario == 'other_error': answers.append(ask('/?error=temporarily_unavailable&state=' + enc(state)))
elif scenario == 'fragment': answers.append(ask(ok + '#x'))
elif scenario == 'wrong_state':
    answers.append(ask('/?state=other&code=x'))
    answers.append(ask(ok))
elif scenario == 'preconnect':
    silent = socket.create_connection(('127.0.0.1', port))
    answers.append(ask(ok))
    silent.close()
elif scenario == 'drip':
    s = socket.create_connection(('127.0.0.1', port))
    s.setblocking(False)
    got = b''
    while True:
        try:
            d = s.recv(4096)
            if not d: break
            got += d
            continue
        except BlockingIOError:
            pass
        s.send(b'G')
        time.sleep(0.2)
    answers.append(got)
with open(os.path.join(rec, 'answers'), 'w') as f:
    for a in answers: f.write(a.hex() + '\n')
open(os.path.join(rec, 'done'), 'w').close()
)";

using loopback_oauth::testing::unhex;
std::string read_file(const std::filesystem::path& path) { return loopback_oauth::testing::read_whole_file(path); }

// PATH and the GOOGLE_STUB_ variables belong to the whole process, as do the settings and wait
// overrides, so two of these tests cannot run side by side in one process.
class GoogleSignIn : public testing::NativeAuthFixture {
 protected:
  void SetUp() override {
    NativeAuthFixture::SetUp();
    const auto bin = stub_dir.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(record());
    {
      // Each temporary stream is destroyed at its semicolon, which flushes and closes the file.
      // Linux refuses to execute a file that is still open for writing, so the stream must not
      // live until the browser is launched.
      std::ofstream(bin / "xdg-open") << kStubShell;
      std::ofstream(bin / "stub.py") << kStubPython;
    }
    // Without the execute bit a PATH search does not run the stub. stub.py needs none, because it
    // is handed to python3 as an argument.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a std::string cannot be built from null. The old
    // value stays behind the stub folder because the shell stub itself needs ls and dirname.
    saved_path = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    ::setenv("GOOGLE_STUB_RECORD", record().c_str(), 1);
    scenario("success");
    ServiceSettings settings;
    settings.google_auth_host = "  Accounts.Example.TEST ";
    set_service_settings_for_tests(settings);
    // Long enough for the stub processes to start, yet it keeps a test whose browser never returns
    // from hanging; the deadline test sets its own values.
    set_google_return_wait_for_tests(std::chrono::seconds(20));
  }
  void TearDown() override {
    // The overrides and environment outlive the fixture object, so they are undone here, before
    // the base fixture is torn down.
    set_google_return_wait_for_tests(std::nullopt);
    set_service_settings_for_tests(std::nullopt);
    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv("GOOGLE_STUB_RECORD");
    ::unsetenv("GOOGLE_STUB_SCENARIO");
    NativeAuthFixture::TearDown();
  }

  // This folder is the stub's only way to report back, since it runs as a separate process.
  std::filesystem::path record() const { return stub_dir.path() / "record"; }
  // The stub reads the variable when it starts, so the scenario has to be chosen before the flow
  // opens the browser.
  void scenario(const char* name) { ::setenv("GOOGLE_STUB_SCENARIO", name, 1); }

  // The answers the stub browser got, once it finished (at most 10 s).
  std::vector<std::string> browser_answers() {
    // Waits for "done" and not for "answers", which already exists while it is being written.
    // After 1000 rounds of 10 ms it goes on with whatever is there, and the caller's comparison
    // fails.
    for (int i = 0; i < 1000 && !std::filesystem::exists(record() / "done"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> answers;
    std::istringstream lines(read_file(record() / "answers"));
    // One answer per line works because the stub hex-encodes them; the raw responses contain line
    // breaks of their own.
    for (std::string line; std::getline(lines, line);) answers.push_back(unhex(line));
    return answers;
  }

  // The calendar exchange and validation that follow an active sign-in.
  void push_calendar_session(const std::string& user) {
    // A pushed reply serves one call, so every sign-in that is to reach the calendar needs its own
    // push. A handler set with on() stays in place instead.
    standin.push_reply(std::string(kExchangeOperation),
                       ServiceReply::success(std::string(kExchangeOperation),
                                             {"cal-token", "{}", user, "{}", "active", "", "", "", ""}));
    standin.push_reply(std::string(kCalendarIdentityOperation),
                       ServiceReply::success(std::string(kCalendarIdentityOperation), {}));
  }

  daxo::Result<SignInSnapshot> sign_in_with_google() {
    auto [sender, receiver] = daxo::async::oneshot<daxo::async::Unit>();
    // The sender is kept in the fixture because dropping it counts as a cancel. Were it a local
    // that died before the flow ended, the sign-in would end as cancelled.
    cancel_sender.emplace(std::move(sender));
    return run(google_desktop_sign_in(std::move(receiver), browser_returned));
  }

  daxo::standin::TempDir stub_dir;
  std::string saved_path;
  IdentityGoogleStandIn identity{standin, "accounts.example.test"};
  // Atomic and shared because the cancel test reads it from another thread while the flow is
  // running. Nothing clears it between sign-ins, so a test that runs several and checks it must
  // store false first.
  std::shared_ptr<std::atomic<bool>> browser_returned = std::make_shared<std::atomic<bool>>(false);
  std::optional<GoogleCancelSender> cancel_sender;
};

TEST_F(GoogleSignIn, SignsInThroughTheBrowserAndKeepsNoProgressAfterwards) {
  // Copied before the flow runs, so the refresh token searched for in the log below is the one the
  // account started with.
  const IdentityGoogleStandIn::Account account = identity.account();
  push_calendar_session(account.user_uuid);
  // Capturing starts before the flow and at trace level, so the search for secrets at the end
  // covers the most detailed lines of the whole sign-in.
  daxo::log::Capture log("trace");
  daxo::Result<SignInSnapshot> signed_in = sign_in_with_google();
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().to_string();
  EXPECT_EQ(signed_in->next_stage, NextSignInStage::Calendar);
  EXPECT_TRUE(browser_returned->load());

  // The begin: the loopback redirect, the S256 challenge of the verifier
  // the login then sent, a fresh request id.
  auto begins = standin.calls_of(kBeginGoogleOperation);
  auto logins = standin.calls_of(kGoogleLoginOperation);
  ASSERT_EQ(begins.size(), 1u);
  ASSERT_EQ(logins.size(), 1u);
  const std::vector<std::string>& begin = begins[0].request->p3;
  ASSERT_EQ(begin.size(), 4u);
  EXPECT_TRUE(begin[0].starts_with("http://127.0.0.1:")) << begin[0];
  EXPECT_EQ(begin[0].find('/', 7), std::string::npos);  // no path, no trailing "/"
  EXPECT_EQ(begin[2], "S256");
  EXPECT_EQ(begin[3].size(), 36u);
  // In the text form of a UUID the version digit follows eight digits, a dash, four digits and
  // another dash, which is index 14. A '7' there marks the time-ordered version.
  EXPECT_EQ(begin[3][14], '7');
  const std::vector<std::string>& login = logins[0].request->p3;
  ASSERT_EQ(login.size(), 6u);
  // PKCE allows verifiers of 43 to 128 characters, so 96 is within range.
  EXPECT_EQ(login[1].size(), 96u);
  // Recomputes the challenge from the verifier sent at login, which shows that both requests
  // belong to the same pair.
  EXPECT_EQ(lo::code_challenge_s256(login[1]), begin[1]);
  EXPECT_EQ(login[2], begin[0]);
  // The state has travelled through the authorization address, the stub's query and the loopback
  // request, so equality also shows that no encoding step changed it.
  EXPECT_EQ(login[4], identity.attempts().at(0).state);
  ASSERT_EQ(logins[0].request->p4.size(), 1u);
  ASSERT_EQ(logins[0].request->p4[0].size(), 9u);
  EXPECT_EQ(logins[0].request->p4[0][5], "2.4.4");
  EXPECT_EQ(logins[0].request->p4[0][8], "linux");

  // The browser got the address as parsed, only the standard descriptors
  // (and its own script's), and the "returned" page.
  daxo::Result<lo::WebUrl> opened = lo::parse_web_url(read_file(record() / "argv"));
  ASSERT_TRUE(opened.ok());
  // Parsing and serializing again must give the same text, so the browser received the normalized
  // form and not merely something that parses.
  EXPECT_EQ(opened->href(), read_file(record() / "argv"));
  EXPECT_EQ(opened->host, "accounts.example.test");
  // Reading this without waiting for "done" is fine: the shell writes argv and fds before it
  // starts Python, and the sign-in cannot have succeeded before Python made its request.
  std::istringstream fds(read_file(record() / "fds"));
  // The list is that of the shell itself, as $$ is its process id, and 255 is where bash keeps the
  // script it is reading. Any other number would be a descriptor inherited from this process, such
  // as the listening socket.
  for (std::string fd; std::getline(fds, fd);) EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "255") << fd;
  const std::vector<std::string> answers = browser_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], page("200 OK", kReturnedPage));

  // Signed in with the calendar session; the progress is no longer stored.
  ClientState c = client_copy();
  EXPECT_EQ(c.session_token, "cal-token");
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  EXPECT_EQ(c.primary_login_identifier, "ann");
  EXPECT_FALSE(c.checkpoint.has_value());
  EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
  EXPECT_FALSE(c.auth_operation_busy);
  // The lock obtained here is a temporary and is released again at the end of the statement.
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
  // No log line carries the code, the verifier, the state, the return or
  // authorization address's query, or a credential.
  const std::string state = identity.attempts().at(0).state;
  // The state is cut at its first '+', because that character is spelled differently once encoded
  // and a search for the whole would miss such a line. "code-for-" is the fixed start of the code
  // the stub sends; "redirect_uri" and "?state=" betray a logged query.
  for (const std::string& secret : {login[0], login[1], state.substr(0, state.find('+')), std::string("code-for-"),
                                    std::string("redirect_uri"), account.refresh_token, std::string("rt-g2"),
                                    std::string("cal-token"), std::string("?state=")}) {
    // front() is evaluated only when the expectation has failed, thus only when there is a line to
    // show.
    EXPECT_TRUE(log.containing(secret).empty()) << secret << ": " << log.containing(secret).front();
  }
}

// All rows must fail before the browser is opened. They share one fixture without any reset, which
// works because none of them leaves a trace in the record folder or the client state.
TEST_F(GoogleSignIn, BeginRepliesAndAuthorizationAddressesThatAreRefused) {
  const auto reply_with = [&](std::function<std::string(const std::string& redirect)> url,
                              std::vector<std::string> rest = {"attempt-1", "s-1"}) {
    // url and rest are copied into the handler because it runs after reply_with has returned. The
    // redirect address comes from the request itself, as its port is known only once the flow has
    // bound its listener.
    return [url, rest](const daxo::standin::ServiceCall& call) {
      std::vector<std::string> p3 = {url(call.request->p3.at(0))};
      p3.insert(p3.end(), rest.begin(), rest.end());
      return ServiceReply::success(std::string(kBeginGoogleOperation), p3);
    };
  };
  const auto enc = [](const std::string& s) {
    std::string out;
    for (char c : s) out += (c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c));
    return out;
  };
  struct Case {
    std::function<ServiceReply(const daxo::standin::ServiceCall&)> reply;
    std::string error;
  };
  const Case cases[] = {
      {[](const auto&) { return ServiceReply::fail(std::string(kBeginGoogleOperation), ""); },
       std::string(ui_text(kGoogleBeginFallback))},
      {reply_with([](const std::string&) { return ""; }), std::string(kNoAuthorizationUrl)},
      {reply_with([](const std::string&) { return "https://accounts.example.test/"; }, {"", "s-1"}),
       std::string(kNoLoginAttempt)},
      {reply_with([](const std::string&) { return "https://accounts.example.test/"; }, {"attempt-1"}),
       std::string(kNoGoogleState)},
      {reply_with([](const std::string&) { return "https://exa mple/"; }), std::string(kInvalidGoogleUrl)},
      {reply_with([&](const std::string& r) { return "http://accounts.example.test/?state=s-1&redirect_uri=" + enc(r); }),
       std::string(kUnexpectedGoogleUrl)},
      {reply_with([&](const std::string& r) { return "https://evil.example/?state=s-1&redirect_uri=" + enc(r); }),
       std::string(kUnexpectedGoogleUrl)},
      {reply_with([&](const std::string& r) {
         // Everything before the '@' is a user name, so the host here is evil.example although the
         // text begins with the expected one. A comparison by prefix would let it through.
         return "https://accounts.example.test@evil.example/?state=s-1&redirect_uri=" + enc(r);
       }),
       std::string(kUnexpectedGoogleUrl)},
      {reply_with([&](const std::string& r) {
         // The added "%2F" decodes to a trailing slash, so the address differs by one character
         // from the redirect that was sent. Host and scheme are right, hence the other error.
         return "https://accounts.example.test/?state=s-1&redirect_uri=" + enc(r) + "%2F";
       }),
       std::string(kInconsistentGoogleUrl)},
      {reply_with([&](const std::string& r) { return "https://accounts.example.test/?state=s-2&redirect_uri=" + enc(r); }),
       std::string(kInconsistentGoogleUrl)},
  };
  for (const Case& c : cases) {
    standin.on(std::string(kBeginGoogleOperation), c.reply);
    daxo::Result<SignInSnapshot> result = sign_in_with_google();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
    // Nothing was opened and the client state is untouched.
    EXPECT_FALSE(std::filesystem::exists(record() / "argv")) << c.error;
    EXPECT_EQ(client_copy().session_phase, kSessionPhaseSignedOut);
  }
}

TEST_F(GoogleSignIn, BrowserReturnsThatEndTheFlow) {
  struct Case {
    const char* scenario;
    std::string error;  // empty: signed in
    std::vector<std::string> pages;
  };
  // The failing rows come first on purpose of the check on the signed-out phase below; a row that
  // signs in changes the client state for those after it. In "fragment" the browser still gets the
  // returned page, as the address is rejected only afterwards, and in "wrong_state" the 404 does
  // not end the wait.
  const Case cases[] = {
      {"access_denied", std::string(ui_text(kGoogleCancelled)), {page("200 OK", kReturnCancelledPage)}},
      {"other_error", std::string(ui_text(kGoogleError)), {page("200 OK", kReturnErrorPage)}},
      {"fragment", std::string(kUnexpectedReturnUrl), {page("200 OK", kReturnedPage)}},
      {"wrong_state", "", {page("404 Not Found", kReturnNotWaiting), page("200 OK", kReturnedPage)}},
      // A connection that never sends is answered after 2 s of silence.
      {"preconnect", "", {page("200 OK", kReturnedPage)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // A "done" left by the previous row would make browser_answers() return before the new browser
    // has finished.
    std::filesystem::remove_all(record());
    std::filesystem::create_directories(record());
    scenario(c.scenario);
    // Only rows that reach the calendar exchange get replies.
    if (c.error.empty()) push_calendar_session(identity.account().user_uuid);
    browser_returned->store(false);
    daxo::Result<SignInSnapshot> result = sign_in_with_google();
    // Done for every row, also as synchronization: the stub has finished before the next row
    // deletes its folder.
    EXPECT_EQ(browser_answers(), c.pages);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_TRUE(browser_returned->load());
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
    // Only the user's own refusal counts as a cancel; other errors must not carry that kind, or
    // callers could not tell them apart.
    EXPECT_EQ(result.error().is(kGoogleSignInCancelledKind), std::string_view(c.scenario) == "access_denied");
    // An error return leaves the flag unset even though the browser did come back, so it stands
    // for a usable return and not for any request.
    EXPECT_FALSE(browser_returned->load());
    EXPECT_EQ(client_copy().session_phase, kSessionPhaseSignedOut);
  }
}

TEST_F(GoogleSignIn, LoginRepliesTable) {
  const IdentityGoogleStandIn::Account a = identity.account();
  // The padded values must come out trimmed: the login identifier is expected to be "ann" below.
  const std::string named = IdentityGoogleStandIn::jwt(R"({"username":" ann ","primary_email":" ann@example.com "})");
  // Without a username this token fails an active sign-in, but it is enough for an account that
  // still awaits its public identity.
  const std::string nameless = IdentityGoogleStandIn::jwt(R"({"primary_email":"ann@example.com"})");
  struct Case {
    std::vector<std::string> p3;
    std::string error;  // empty: succeeds
    NextSignInStage stage = NextSignInStage::Calendar;
  };
  // The length of the reply matters as well as its items: five suffice for an active sign-in,
  // seven are incomplete, eight lack the completion stage and nine carry the full account state.
  // The fifth item has two errors of its own, one when it is missing or empty and another when it
  // is only blanks.
  const Case cases[] = {
      // Five items and a valid JWT: active, no account-state check.
      {{a.user_uuid, named, a.session_uuid, "", "rt-g1"}, ""},
      {{}, std::string(kNoUserId)},
      {{a.user_uuid}, std::string(kNoGoogleJwt)},
      {{a.user_uuid, named}, std::string(kNoGoogleSession)},
      {{a.user_uuid, named, a.session_uuid, ""}, std::string(kNoGoogleRecovery)},
      {{a.user_uuid, named, a.session_uuid, "", ""}, std::string(kNoGoogleRecovery)},
      {{a.user_uuid, named, a.session_uuid, "", "  "}, std::string(kNoRecoveryCredential)},
      {{a.user_uuid, nameless, a.session_uuid, "", "rt-g1"}, std::string(kNoAuthoritativeUsername)},
      {{"u-1", named, a.session_uuid, "", "rt-g1"}, std::string(kInvalidAccountId)},
      {{a.user_uuid, named, "s-1", "", "rt-g1"}, std::string(kInvalidSessionId)},
      {{a.user_uuid, named, a.session_uuid, "", "rt-g1", "false", "active"}, std::string(ui_text(kIncompleteSignInReply))},
      {{a.user_uuid, named, a.session_uuid, "", "rt-g1", "false", "active", "active"},
       std::string(kCompletionStageMissing)},
      {{a.user_uuid, named, a.session_uuid, "", "rt-g1", "false", "suspended", "active", ""},
       std::string(ui_text(kUnsupportedAccountState))},
      // Awaiting its public identity: no names needed, no refresh, no exchange.
      {{a.user_uuid, nameless, a.session_uuid, "", "rt-g1", "true", "pending_public_identity", "pending_completion",
        "pending_public_identity"},
       "",
       NextSignInStage::CompleteAccount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p3.size() > 1 ? c.error : "short");
    std::filesystem::remove_all(record());
    std::filesystem::create_directories(record());
    identity.set_login_reply([p3 = c.p3](const IdentityGoogleStandIn::Attempt&) { return p3; });
    // Puts the account back for each row, so that nothing an earlier sign-in did to it carries
    // over.
    identity.set_account(a);
    // Counted before the sign-in, since the calls of earlier rows are still on record; the pending
    // row must not add to it.
    const std::size_t refreshes = standin.calls_of(kRefreshOperation).size();
    const bool active = c.error.empty() && c.stage == NextSignInStage::Calendar;
    if (active) push_calendar_session(a.user_uuid);
    daxo::Result<SignInSnapshot> result = sign_in_with_google();
    (void)browser_answers();
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->next_stage, c.stage);
    ClientState state = client_copy();
    if (active) {
      EXPECT_EQ(state.primary_login_identifier, "ann");
      EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
    } else {
      // The unfinished account is kept as a checkpoint, in memory and in storage, with an empty
      // login identifier because its token names no user.
      EXPECT_EQ(standin.calls_of(kRefreshOperation).size(), refreshes);
      ASSERT_TRUE(state.checkpoint.has_value());
      EXPECT_EQ(state.checkpoint->login_identifier, "");
      EXPECT_EQ(state.checkpoint->account_state, "pending_public_identity");
      EXPECT_EQ(state.session_phase, kSessionPhaseAwaitingServices);
      EXPECT_TRUE(storage->stored(kCheckpointKey).has_value());
    }
  }
}

TEST_F(GoogleSignIn, CancelDeadlineAndMissingBrowser) {
  // Cancel while the begin request is under way: at once, the listener
  // closed, the client state untouched.
  {
    // Holding the reply makes the timing certain: the cancel is sent once the begin call has
    // arrived and cannot be answered.
    auto gate = std::make_shared<ReplyGate>();
    standin.on(std::string(kBeginGoogleOperation), [gate](const daxo::standin::ServiceCall&) {
      return ServiceReply::success(std::string(kBeginGoogleOperation), {}).held_by(gate);
    });
    auto [sender, receiver] = daxo::async::oneshot<daxo::async::Unit>();
    // The thread takes over the only sender. If its assertion fails, that leaves just the lambda
    // and drops the sender, which cancels too, so the flow still ends.
    std::thread page([&, s = std::move(sender)]() mutable {
      ASSERT_TRUE(gate->wait_until_held());
      s.send(daxo::async::Unit{});
    });
    const ClientState before = client_copy();
    daxo::Result<SignInSnapshot> result = run(google_desktop_sign_in(std::move(receiver), browser_returned));
    page.join();
    // Released only after the flow has returned, which proves that the cancel did not wait for the
    // reply.
    gate->release();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(kGoogleSignInCancelledKind));
    EXPECT_EQ(client_copy().sign_in_generation, before.sign_in_generation);
    const auto begins = standin.calls_of(kBeginGoogleOperation);
    ASSERT_EQ(begins.size(), 1u);
    daxo::Result<lo::WebUrl> redirect = lo::parse_web_url(begins[0].request->p3[0]);
    ASSERT_TRUE(redirect.ok() && redirect->port);
    // The listener is gone: nothing answers on its port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*redirect->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is the one announced in the begin request. A connection that succeeds would mean
    // the listener outlived the cancelled flow.
    EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Brings back ordinary begin replies in place of the gated handler, which the blocks below need
  // to get as far as the browser.
  IdentityGoogleStandIn fresh(standin, "accounts.example.test");

  // The page drops its sender while the browser is open.
  {
    scenario("nothing");
    auto [sender, receiver] = daxo::async::oneshot<daxo::async::Unit>();
    std::thread page([&, s = std::move(sender)]() mutable {
      // "done" proves that the browser was opened and has ended without a request, so the flow is
      // waiting for its return when the sender goes.
      for (int i = 0; i < 1000 && !std::filesystem::exists(record() / "done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // s goes here without a value.
    });
    daxo::Result<SignInSnapshot> result = run(google_desktop_sign_in(std::move(receiver), browser_returned));
    page.join();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(kGoogleSignInCancelledKind));
    EXPECT_FALSE(browser_returned->load());
    // Dropped in the middle of its accept: nothing was stored, no lock or
    // busy mark is left.
    EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
    EXPECT_FALSE(client_copy().auth_operation_busy);
    EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
  }

  // Nothing but a dripping peer reaches the listener: the wait ends at its
  // deadline, the peer gets the 404 page.
  {
    std::filesystem::remove_all(record());
    std::filesystem::create_directories(record());
    scenario("drip");
    // The dripping stub sends a byte every 0.2 s, so the 2 s limit on silence never applies and
    // only this deadline can end the wait, after about six bytes.
    set_google_return_wait_for_tests(std::chrono::milliseconds(1200));
    daxo::Result<SignInSnapshot> result = sign_in_with_google();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), ui_text(kGoogleTimedOut));
    EXPECT_EQ(browser_answers(), std::vector<std::string>{page("404 Not Found", kReturnNotWaiting)});
  }

  // No xdg-open anywhere on PATH: the flow fails before it waits.
  {
    std::filesystem::remove_all(record());
    std::filesystem::create_directories(record());
    // With an hour to wait, a flow that went on waiting would hang visibly instead of passing
    // late. The folder put on PATH next is never created, so the lookup finds nothing.
    set_google_return_wait_for_tests(std::chrono::hours(1));
    ::setenv("PATH", (stub_dir.path() / "empty").c_str(), 1);
    daxo::Result<SignInSnapshot> result = sign_in_with_google();
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), ui_text(kBrowserNotOpened));
  }
}

// Once the browser has returned with a code, a cancel changes nothing: the
// login goes on while its reply is held and the flow signs in.
TEST_F(GoogleSignIn, CancelAfterTheReturnHasNoEffect) {
  auto gate = std::make_shared<ReplyGate>();
  const IdentityGoogleStandIn::Account account = identity.account();
  // The held login call doubles as the signal that the browser has returned, because the flow has
  // the code to send only after that.
  standin.on(std::string(kGoogleLoginOperation), [gate, account](const daxo::standin::ServiceCall&) {
    const std::string token = IdentityGoogleStandIn::jwt(R"({"username":"ann","primary_email":"ann@example.com"})");
    return ServiceReply::success(std::string(kGoogleLoginOperation),
                                 {account.user_uuid, token, account.session_uuid, "", account.refresh_token, "true"})
        .held_by(gate);
  });
  push_calendar_session(account.user_uuid);
  auto [sender, receiver] = daxo::async::oneshot<daxo::async::Unit>();
  std::thread page([&, s = std::move(sender)]() mutable {
    ASSERT_TRUE(gate->wait_until_held());
    EXPECT_TRUE(browser_returned->load());
    // The cancel goes out before the reply is released, so it is already pending when the login
    // completes; the other order could let the flow finish first and prove nothing.
    s.send(daxo::async::Unit{});
    gate->release();
  });
  daxo::Result<SignInSnapshot> result = run(google_desktop_sign_in(std::move(receiver), browser_returned));
  page.join();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(client_copy().session_token, "cal-token");
  (void)browser_answers();
}

// A begin or login that never reaches the service fails with the
// transport's own text; a refused login reads the fallback.
TEST_F(GoogleSignIn, TransportFailuresAndARefusedLogin) {
  // Pushed for one call only, so the second sign-in below gets a normal begin and reaches the
  // login.
  standin.push_reply(std::string(kBeginGoogleOperation), ServiceReply::http_status(503));
  daxo::Result<SignInSnapshot> result = sign_in_with_google();
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(std::filesystem::exists(record() / "argv"));
  EXPECT_NE(result.error().message(), ui_text(kGoogleBeginFallback));
  // The service refuses without a message of its own, which is what selects the fallback text.
  standin.push_reply(std::string(kGoogleLoginOperation), ServiceReply::fail(std::string(kGoogleLoginOperation), ""));
  result = sign_in_with_google();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), ui_text(kGoogleLoginFallback));
  // The phase shows a sign-in under way until another one ends it.
  EXPECT_EQ(client_copy().session_phase, kSessionPhaseValidating);
  (void)browser_answers();
}

TEST_F(GoogleSignIn, SignInStartedWhileWaitingForTheLockWins) {
  // Holding the operation lock makes the flow stop between the browser's return and its login
  // request.
  AuthOperation held = begin();
  // Watching starts before the thread does, so a wait that begins at once is not missed.
  watch_resume_waits();
  std::optional<daxo::Result<SignInSnapshot>> result;
  // Only the flow thread writes result, and it is read after the join, so it needs no lock.
  std::thread flow([&] { result = sign_in_with_google(); });
  ASSERT_TRUE(wait_for_resume_wait());
  // Another sign-in starts meanwhile.
  {
    ClientStateLock client = lock_client_state();
    // Raising the generation is how a newer sign-in shows itself to one already under way. The
    // state lock is given up at the end of the block, before the flow is let go.
    ++client->sign_in_generation;
  }
  // The flow now gets the lock, finds the generation changed and gives up before it sends the
  // login, so the code is not used.
  release_auth_operation(held);
  flow.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().message(), ui_text(kSignInChangedMessage));
  EXPECT_TRUE(standin.calls_of(kGoogleLoginOperation).empty());
  (void)browser_answers();
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
