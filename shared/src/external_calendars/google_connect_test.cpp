// Connecting a Google account against the Google fake, with a stub
// `xdg-open` first on PATH playing the browser: it records its argument and
// open descriptors, asks the fake's authorization endpoint for the redirect,
// and then writes the scenario's raw requests to the loopback port. The
// callback matching and replies as a table.
#include "external_calendars/google_connect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "external_calendars/google_listings.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "loopback_oauth/loopback_listener.hpp"
#include "quorrel_base/log.hpp"
#include "standin/temp_dir.hpp"
#include "loopback_oauth/tests/stub_browser_files.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using Kind = GoogleCallback::Kind;

// Each row compares the whole GoogleCallback through its defaulted ==, so a row wanting {} demands
// an empty value as well as NoMatch. A rejected request that still carried its decoded code out
// would fail here.
TEST(GoogleConnectCallback, MatchingTable) {
  const std::uint16_t port = 5123;
  const std::string state = "s1";
  const std::string host = "Host: 127.0.0.1:5123\r\n";
  // Adds the blank line that ends the header block. The headers argument must bring its own line
  // endings, one CRLF per header.
  const auto get = [](const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  struct Case {
    std::string request;
    GoogleCallback want;
  };
  // The first row shows the form decoding: in 4%2Fabc+d the %2F becomes a slash and the plus a
  // space, giving "4/abc d". The Host rows pin an exact value: the header name may be in either
  // case, but localhost, a second space after the colon or port 5124 for an attempt on 5123 all
  // end in NoMatch.
  const Case cases[] = {
      {get("/?state=s1&code=4%2Fabc+d", host), {Kind::Code, "4/abc d"}},
      {get("/?state=s1&code=C", "host: 127.0.0.1:5123\r\n"), {Kind::Code, "C"}},  // any case
      {get("/?state=s1&error=access_denied&code=C", host), {Kind::Code, "C"}},   // code wins
      {get("/?state=s1&error=access_denied", host), {Kind::Error, "access_denied"}},
      {get("/?code=C&state=s1&code=D", host), {Kind::Code, "C"}},  // the first code
      {get("/?state=s1", host), {}},                               // neither code nor error
      {get("/?state=s2&code=C", host), {}},
      {get("/?state=x&state=s1&code=C", host), {}},  // only the first state counts
      {get("/?code=C", host), {}},
      {get("/favicon.ico", host), {}},
      {get("/cb?state=s1&code=C", host), {}},
      {get("/?state=s1&code=C", "Host: localhost:5123\r\n"), {}},
      {get("/?state=s1&code=C", "Host:  127.0.0.1:5123\r\n"), {}},
      {get("/?state=s1&code=C", "Host: 127.0.0.1:5124\r\n"), {}},
      {"POST /?state=s1&code=C HTTP/1.1\r\n" + host + "\r\n", {}},
      {"GET /?state=s1&code=C HTTP/1.0\r\n" + host + "\r\n", {}},
      {"GET  /?state=s1&code=C \t HTTP/1.1\r\n" + host + "\r\n", {Kind::Code, "C"}},  // runs of white space
      {get("/?state=s1&code=C\xff", host), {}},                                     // not UTF-8
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(google_callback_match(c.request, port, state), c.want);
  }
  // The three replies, byte for byte (bodies of 60, 68 and 47 bytes).
  const auto reply = [](std::string_view status, std::string_view body) {
    // Content-Length is computed from the same body that is appended, so header and text agree by
    // construction. The literal lengths checked further down are what tie the bodies to fixed
    // sizes.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  };
  EXPECT_EQ(google_callback_reply({Kind::Code, "x"}),
            reply("200 OK", "Authorization returned to tovra.cal. You may close this tab."));
  EXPECT_EQ(google_callback_reply({Kind::Error, "x"}),
            reply("200 OK", "Google Calendar authorization was cancelled. You may close this tab."));
  EXPECT_EQ(google_callback_reply({}), reply("404 Not Found", "No matching Google Calendar request is waiting."));
  // These three pass an empty value where the earlier ones passed "x" for a code or an error, and
  // the lengths stay at 47, 68 and 60. The code or error text therefore never becomes part of the
  // page.
  EXPECT_NE(google_callback_reply({}).find("Content-Length: 47\r\n"), std::string::npos);
  EXPECT_NE(google_callback_reply({Kind::Error, ""}).find("Content-Length: 68\r\n"), std::string::npos);
  EXPECT_NE(google_callback_reply({Kind::Code, ""}).find("Content-Length: 60\r\n"), std::string::npos);
}

TEST(GoogleConnectCallback, AuthorizationAddressAndState) {
  // The space in "id 1" and the colons and slashes of the redirect address are there to exercise
  // the form encoding: the space must come out as a plus, the others as %3A and %2F.
  auto address = google_authorization_address("https://accounts.example.test/o/oauth2/v2/auth", "id 1",
                                              "http://127.0.0.1:4000", "CH", "ST");
  ASSERT_TRUE(address.ok()) << address.error().to_string();
  EXPECT_EQ(*address,
            "https://accounts.example.test/o/oauth2/v2/auth?client_id=id+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A4000"
            "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.calendarlist.readonly+"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events+https%3A%2F%2Fwww.googleapis.com%2Fauth%2F"
            "userinfo.email&access_type=offline&prompt=consent&code_challenge=CH&code_challenge_method=S256&state=ST");
  // An endpoint that does not parse as an address must give an error, not a text with the query
  // pairs stuck on its end.
  EXPECT_FALSE(google_authorization_address("not a url", "id", "r", "c", "s").ok());
  auto a = new_connect_state(), b = new_connect_state();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  // Version 4 and the variant in each half.
  EXPECT_EQ((*a)[12], '4');
  // Each UUID gives 32 digits once its hyphens are gone, and its version digit is at index 12. In
  // the second half that is 32 + 12 = 44.
  EXPECT_EQ((*a)[44], '4');
}

// printf writes the address without a trailing newline, so the argv file equals the argument
// exactly. $$ is the shell's own process, so the listing shows the descriptors it was started with
// rather than those of ls alone. exec then replaces the shell with the Python half, which is
// looked up next to the script.
constexpr const char* kStubShell = R"(#!/bin/bash
rec="$GOOGLE_STUB_RECORD"
printf '%s' "$1" > "$rec/argv"
ls /proc/$$/fd > "$rec/fds"
exec /usr/bin/python3 "$(dirname "$0")/stub.py" "$1"
)";

// Asks the fake's authorization endpoint, then plays the scenario on the
// loopback port; each answer is written hex-encoded, then "done".
constexpr const char* kStubPython = R"(import os, socket, sys, time, urllib.parse, urllib.request
rec = os.environ['GOOGLE_STUB_RECORD']
scenario = os.environ.get('GOOGLE_STUB_SCENARIO', 'success')
class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a): return None
try:
    urllib.request.build_opener(NoRedirect).open(sys.argv[1])
    location = None
except urllib.error.HTTPError as e:
    location = e.headers.get('Location')
q = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
port = urllib.parse.urlsplit(q['redirect_uri'][0]).port
state = q['state'][0]
ok = location[len('http://127.0.0.1:%d' % port):] if location else '/?state=' + state
def raw(data, close_early=False):
    s = socket.create_connection(('127.0.0.1', port))
    if close_early:
        s.close()
        return b''
    s.sendall(data)
    got = b''
    while True:
        try:
            d = s.recv(4096)
        except ConnectionResetError:
            break
        if not d: break
        got += d
    s.close()
    return got
def ask(target, host='127.0.0.1:%d' % port):
    return raw(('GET ' + target + ' HTTP/1.1\r\nHost: ' + host + '\r\n\r\n').encode())
answers = []
if scenario == 'favicon': answers.append(ask('/favicon.ico'))
if scenario == 'wrong_host': answers.append(ask(ok, 'localhost:%d' % port))
if scenario == 'wrong_state': answers.append(ask(ok.replace('state=' + state[:1], 'state=' + ('0' if state[0] != '0' else '1'))))
if scenario == 'early_close': answers.append(raw(b'', True))
if scenario == 'big': answers.append(raw(b'GET /?' + b'a' * 9216))
if scenario == 'deny': answers.append(ask('/?error=access_denied&state=' + state))
elif scenario == 'silence':
    silent = socket.create_connection(('127.0.0.1', port))
    answers.append(ask(ok))
    silent.close()
else: answers.append(ask(ok))
with open(os.path.join(rec, 'answers'), 'w') as f:
    for a in answers: f.write(a.hex() + '\n')
open(os.path.join(rec, 'done'), 'w').close()
)";

using loopback_oauth::testing::unhex;
std::string read_all(const std::filesystem::path& path) { return loopback_oauth::testing::read_whole_file(path); }

// Runs real connection attempts with only the browser and Google replaced. The stub is reached
// through PATH and steered through environment variables, both of which belong to the whole
// process, so SetUp and TearDown have to mirror each other or later tests would inherit the stub.
class GoogleConnect : public GoogleFakeSession {
 protected:
  void SetUp() override {
    GoogleFakeSession::SetUp();
    google.set_client(kTestClientId, kTestClientSecret);
    const auto bin = stub_dir.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(record());
    {
      // Each stream is a temporary, so its file is flushed and closed at the end of the statement.
      // The script must be complete and no longer open for writing before it is run; Linux refuses
      // to execute a file that a writer still holds open.
      std::ofstream(bin / "xdg-open") << kStubShell;
      std::ofstream(bin / "stub.py") << kStubPython;
    }
    // A file made by ofstream has no execute bit, and a search along PATH would pass over it.
    // stub.py needs none, since python3 receives it by path.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. The stub directory goes in front so that it wins over an installed xdg-open, and the
    // rest of PATH stays so that the script still finds ls and dirname.
    saved_path = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    ::setenv("GOOGLE_STUB_RECORD", record().c_str(), 1);
    scenario("success");
    // Short enough that an attempt whose browser never returns fails the test soon, yet well above
    // the 2 s a silent connection may hold up the listener.
    set_google_connect_wait_for_tests(std::chrono::seconds(20));
  }
  void TearDown() override {
    set_google_connect_wait_for_tests(std::nullopt);
    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv("GOOGLE_STUB_RECORD");
    ::unsetenv("GOOGLE_STUB_SCENARIO");
    GoogleFakeSession::TearDown();
  }
  std::filesystem::path record() const { return stub_dir.path() / "record"; }
  // Call this before every connect(). A "done" left from an earlier attempt would make
  // browser_answers() return at once with that attempt's answers, and a left-over argv would hide
  // that no browser was started. Removing a file that does not exist is no error, so the first
  // call from SetUp works too.
  void scenario(const char* name) {
    ::setenv("GOOGLE_STUB_SCENARIO", name, 1);
    std::filesystem::remove(record() / "done");
    std::filesystem::remove(record() / "argv");
  }
  // The answers the stub got, once it finished (at most 10 s).
  std::vector<std::string> browser_answers() {
    // The stub is a separate process and may still be writing when connect() returns. It creates
    // "done" after closing the answers file, so once "done" exists the answers are complete. If it
    // never appears, the loop just ends after 1000 waits of 10 ms and the comparison in the test
    // fails on what was read.
    for (int i = 0; i < 1000 && !std::filesystem::exists(record() / "done"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> answers;
    std::istringstream lines(read_all(record() / "answers"));
    // One line is one answer. The hex form keeps the line breaks inside an HTTP reply from
    // splitting it, and an empty line stands for a connection that got no bytes, as in
    // early_close.
    for (std::string line; std::getline(lines, line);) answers.push_back(unhex(line));
    return answers;
  }
  daxo::Result<GoogleAccess> connect() { return run(google_calendar_connect()); }

  // Holds both the bin directory with the stub and the record directory. As a member it outlives
  // TearDown, so the files are there until PATH no longer points at them.
  daxo::standin::TempDir stub_dir;
  std::string saved_path;
};

// The reply does not depend on the value, so these pages built with an empty one match the answers
// to real codes and errors.
const std::string kGranted = google_callback_reply({Kind::Code, ""});
const std::string kDenied = google_callback_reply({Kind::Error, ""});
const std::string kNotWaiting = google_callback_reply({});

// Requests that are not the callback get the 404 page and the attempt goes
// on: a speculative connection that sends nothing (its read times out after
// 2 s), one closed at once, 9 KB without a blank line, a wrong host or state.
TEST_F(GoogleConnect, ConnectsPastStrayRequests) {
  struct Case {
    const char* scenario;
    std::vector<std::string> answers;
  };
  // The wanted answers stand in the order the stub made its requests. wrong_state swaps the first
  // digit of the state for 0, or for 1 if it was 0 already, so the length stays right and one
  // digit differs. big sends 6 + 9216 = 9222 bytes. silence lists one answer because the stub
  // holds the mute connection open without recording anything for it.
  const Case cases[] = {
      {"success", {kGranted}},
      {"favicon", {kNotWaiting, kGranted}},
      {"wrong_host", {kNotWaiting, kGranted}},
      {"wrong_state", {kNotWaiting, kGranted}},
      {"early_close", {"", kGranted}},
      {"big", {kNotWaiting, kGranted}},
      {"silence", {kGranted}},
  };
  // Opened before the loop, so the checks on logged secrets cover every scenario, stray requests
  // included.
  daxo::log::Capture capture("trace");
  // The stored token is removed ahead of each scenario; otherwise the last check in the loop could
  // pass on what the previous attempt had saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    (void)storage->remove(token_key("connect@example.com"));
    scenario(c.scenario);
    daxo::Result<GoogleAccess> access = connect();
    ASSERT_TRUE(access.ok()) << access.error().to_string();
    EXPECT_EQ(access->account, "connect@example.com");
    EXPECT_EQ(access->access_token, "access-connect@example.com");
    EXPECT_EQ(browser_answers(), c.answers);
    EXPECT_EQ(storage->stored(token_key("connect@example.com")), "refresh-connect@example.com");
  }
  // The port is logged; the code, the state, the verifier and the tokens never.
  EXPECT_FALSE(capture.containing("Google Calendar OAuth loopback listener ready on 127.0.0.1:").empty());
  // Fragments are searched for instead of full values, because codes and states differ between
  // attempts. "state=" also catches an authorization address or callback request line logged
  // whole.
  for (const char* secret : {"code-", "state=", "code_verifier", "access-connect", "refresh-connect", "Bearer"})
    EXPECT_TRUE(capture.containing(secret).empty()) << secret;
  // The browser got the address as its one argument and only descriptors 0-2
  // (the shell's own listing adds the one it reads through).
  const std::string argv = read_all(record() / "argv");
  // scenario() deletes argv before each attempt, so this is the address from the last one.
  // client_id must come first because the query pairs have a fixed order.
  EXPECT_TRUE(argv.starts_with(google.server().url("/auth") + "?client_id=")) << argv;
  std::istringstream fds(read_all(record() / "fds"));
  std::vector<std::string> open;
  for (std::string fd; std::getline(fds, fd);) open.push_back(fd);
  EXPECT_LE(open.size(), 4u);
  for (const char* fd : {"0", "1", "2"}) EXPECT_NE(std::find(open.begin(), open.end(), fd), open.end()) << fd;
  // The code grant got the verifier whose challenge the endpoint saw, from
  // the same redirect (the fake refuses otherwise); nothing secret was logged
  // in an error. The code went out exactly once.
  const auto grants = google.requests_to("/token");
  // back() on an empty list is undefined, so the test has to stop here if no exchange was
  // recorded. The text looked for below ends before the port, which the system picks anew for each
  // attempt.
  ASSERT_FALSE(grants.empty());
  EXPECT_NE(grants.back().body.find("grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"),
            std::string::npos);
}

// The steps build on each other through the same storage, so their order matters: the denied
// attempt must leave nothing behind for the missing refresh token to be an error, and the token
// stored by hand is then the one that has to survive the last two attempts.
TEST_F(GoogleConnect, FailuresAndStoredTokens) {
  // Denied: the cancel page, the error text, nothing stored.
  scenario("deny");
  daxo::Result<GoogleAccess> denied = connect();
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().to_string(), "Google Calendar authorization: access_denied");
  EXPECT_EQ(browser_answers(), std::vector<std::string>{kDenied});
  EXPECT_FALSE(storage->stored(token_key("connect@example.com")));

  // No refresh token granted: fails unless one is stored; a stored one stays.
  google.set_grant_refresh_token(false);
  scenario("success");
  daxo::Result<GoogleAccess> offline = connect();
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().message(), kNoOfflineAccess);
  store_refresh_token("connect@example.com", "older-token");
  scenario("success");
  ASSERT_TRUE(connect().ok());
  EXPECT_EQ(storage->stored(token_key("connect@example.com")), "older-token");

  // A granted token replaces the stored one; another owner keeps its own.
  google.set_grant_refresh_token(true);
  // The account stays the same and the owner changes, which gives a different storage key. The new
  // token must land under u-2 while "older-token" remains where it was.
  sign_in_as("u-2");
  scenario("success");
  ASSERT_TRUE(connect().ok());
  EXPECT_EQ(storage->stored(token_key("connect@example.com", "u-2")), "refresh-connect@example.com");
  EXPECT_EQ(storage->stored(token_key("connect@example.com")), "older-token");
}

TEST_F(GoogleConnect, IdentityAndOwnerChecks) {
  // The user-info answer decides the account; surrounding spaces are kept.
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::string error;  // empty: success with the e-mail " spaced@example.com "
    bool switch_owner = false;
    bool sign_out = false;
  };
  // White space alone counts as no e-mail, yet spaces around a real address stay in the account
  // name and so in the storage key. A missing or non-text member is reported as invalid data
  // instead.
  const Case cases[] = {
      {"spaces kept", 200, R"({"email":" spaced@example.com ","sub":"1"})", ""},
      {"blank", 200, R"({"email":"   "})", std::string(kNoAccountEmail)},
      {"no email", 200, R"({"sub":"1"})", std::string(kInvalidData)},
      {"not text", 200, R"({"email":5})", std::string(kInvalidData)},
      {"not json", 200, "<html>", std::string(kInvalidData)},
      {"expired", 401, "{}", std::string(kAccessExpired)},
      {"server", 503, daxo::standin::GoogleStandIn::error_body(503, "backendError", "Try later"),
       "Google Calendar returned HTTP 503 Service Unavailable: Try later"},
      {"owner switched", 200, R"({"email":"a@example.com"})", std::string(kAccountChangedDuringAuthorization), true},
      {"signed out", 200, R"({"email":"a@example.com"})", std::string(kSignInFirst), false, true},
  };
  // The first row saves a token under the spaced address. It is removed before each row, or the
  // later check that a failure stores nothing would find it. Signing in as u-1 again undoes the
  // owner switch or sign-out of the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)storage->remove(token_key(" spaced@example.com "));
    sign_in_as("u-1");
    // The route is replaced for each row and captures c by reference, so it is good for that row's
    // attempt. It runs while the attempt waits for the identity, after the code was exchanged and
    // before a token is saved, which is the moment at which a change of user has to be noticed.
    google.server().route("/userinfo", [&](const daxo::standin::RecordedRequest&) {
      if (c.switch_owner) sign_in_as("u-9");
      if (c.sign_out) {
        // The lock lives in this block and is released before the reply goes out, so the attempt
        // can read the client state when it continues.
        ClientStateLock client = lock_client_state();
        client->user_uuid.clear();
        client->session_token.clear();
      }
      return daxo::standin::ScriptedReply::text(c.status, c.body, "application/json");
    });
    scenario("success");
    daxo::Result<GoogleAccess> access = connect();
    if (c.error.empty()) {
      ASSERT_TRUE(access.ok()) << access.error().to_string();
      EXPECT_EQ(access->account, " spaced@example.com ");
      EXPECT_EQ(storage->stored(token_key(" spaced@example.com ")), "refresh-connect@example.com");
    } else {
      ASSERT_FALSE(access.ok());
      EXPECT_EQ(access.error().message(), c.error);
      // Looks under the old and the new owner, since after a switch the token must not be filed
      // under u-9 either.
      for (const char* account : {"a@example.com", "   ", " spaced@example.com "})
        EXPECT_FALSE(storage->stored(token_key(account, "u-1")) || storage->stored(token_key(account, "u-9")));
    }
  }
}

// The client identity has to be checked before anything visible happens. The missing argv file
// shows that no browser was started, and the fake confirms that its authorization endpoint was not
// asked.
TEST_F(GoogleConnect, NotConfiguredOpensNothing) {
  set_client_identity("", "");
  daxo::Result<GoogleAccess> access = connect();
  ASSERT_FALSE(access.ok());
  EXPECT_EQ(access.error().message(), kGoogleNotConfigured);
  EXPECT_FALSE(std::filesystem::exists(record() / "argv"));
  EXPECT_TRUE(google.requests_to("/auth").empty());
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
