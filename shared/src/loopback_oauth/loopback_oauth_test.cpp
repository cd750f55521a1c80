// The loopback module against independent readers: URL parsing and form
// decoding against Node's URL and URLSearchParams, the proof key against
// RFC 7636's example and openssl; and the listener's loop with real sockets
// on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_oauth/loopback_listener.hpp"
#include "loopback_oauth/pkce.hpp"
#include "loopback_oauth/web_url.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_time/test_support.hpp"

namespace daxo_app_shared::loopback_oauth {
namespace {

// Writes each byte as two lower-case digits, so that any input, with its line breaks, quotes or
// bytes that are not UTF-8, travels as one plain line. A line feed becomes "0a".
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast comes before the shift because a plain char may be signed: 0xff would otherwise be
    // negative and index outside the table.
    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

using daxo::quorrel_time::test::run_command;
using daxo::quorrel_time::test::split_lines;

// Node reads each hex-encoded input of `inputs` with `script` (a function
// body over the text `s` giving one output line).
std::vector<std::string> node_lines(const std::vector<std::string>& inputs, const std::string& body) {
  // mkstemp replaces the six X's in place, so `path` names the new file from here on. The
  // descriptor is closed at once because the stream below opens the file by name.
  char path[] = "/tmp/loopback-oracle-XXXXXX";
  const int fd = ::mkstemp(path);
  // No lines at all: both callers compare the count with their corpus first, so a failure here
  // fails the test.
  if (fd < 0) return {};
  ::close(fd);
  {
    // The braces end the stream's life before node runs, so the file is flushed and closed by the
    // time it is read.
    std::ofstream file(path);
    for (const std::string& input : inputs) file << hex(input) << "\n";
  }
  // The script travels inside a double-quoted shell argument, so `body` must not hold a double
  // quote, a dollar sign or a backtick. The doubled backslashes leave "\n" for JavaScript to read
  // as a line break.
  const std::string script =
      "const hex=(t)=>Buffer.from(t,'utf8').toString('hex');"
      "const out=require('fs').readFileSync(process.argv[1],'utf8').split('\\n').filter(l=>l.length>0||false)"
      ".map(l=>{const s=Buffer.from(l,'hex').toString('utf8');" +
      body + "});process.stdout.write(out.join('\\n')+'\\n');";
  // Every input has a line, also an empty one (hex of "" is "").
  std::string command = "node -e \"" + script + "\" " + path + " 2>&1";
  // Standard error is joined to the output, so a message from node shows up among the lines the
  // caller checks.
  std::string text = run_command(command);
  ::unlink(path);
  return split_lines(text);
}

// Has to give the same form as the JavaScript in the tests: {"a", "1"} becomes "61:31,". As names
// and values are hexadecimal, a ":" or "," inside them cannot pass for a separator.
std::string pairs_line(const FormPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += hex(k) + ":" + hex(v) + ",";
  return out;
}

TEST(WebUrl, ParsesAndSerialisesAsNodeDoes) {
  const std::vector<std::string> corpus = {
      "https://accounts.example.com/o/oauth2/v2/auth?state=a%20b&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000",
      "HTTPS://Accounts.Example.COM:443/x",
      "http://127.0.0.1:5000/?state=S&code=C",
      "http://127.0.0.1:5000/?state=S#frag",
      "  \t https://exa\nmple.com/a\tb  ",
      "https:\\\\evil.example\\path\\x?y",
      "https:evil.example/x",
      "https:////evil.example/x",
      "https://user:pa ss@host.example/x",
      "https://a@b@host.example/",
      "https://accounts.google.com@evil.example/",
      "https://evil.example\\@accounts.google.com/",
      "https://host.example:0443/",
      "https://host.example:8443/",
      "http://host.example:80/",
      "http://host.example:/",
      "http://host.example:65536/",
      "http://host.example:8x/",
      "https://b\xc3\xbc" "cher.example/",
      "https://xn--bcher-kva.example/",
      "https://\xe2\x84\xaa.example/",  // Kelvin sign
      "https://ex%41mple.com/",
      "https://ex%2Fmple.com/",
      "https://ex%zzmple.com/",
      "http://0x7f.1/",
      "http://2130706433/",
      "http://0177.0.0.1/",
      "http://127.1/",
      "http://127.0.0.1./",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://1.2.3.0x100/",
      "http://[::1]:8080/",
      "http://[0:0:0:0:0:0:0:1]/",
      "http://[2001:db8::1:0:0:1]/",
      "http://[::ffff:127.0.0.1]/",
      "http://[1::2::3]/",
      "http://[::1/",
      "http://host.example/a/./b/../c/%2e/%2E%2e/d",
      "http://host.example/a/..",
      "http://host.example/a b/\"q\"/{c}?x y='z'#f g<h>`",
      "http://host.example/?a=%zz&b=%E2%82&c=\xff",
      "http://host.example",
      "http://",
      "http://@host.example/",
      "http://a b.example/",
      "http://host.example/\xf0\x9f\x98\x80?\xc3\xa9#\xc3\xa9",
      "ftp://files.example/x",
      "wss://ws.example:443/socket",
      "mailto:user@example.com",
      "/relative/path",
      "not a url",
  };
  // One line for each input: "fail", or the address, the host with its port, and the decoded
  // pairs, divided by spaces. The pairs may be empty, which leaves a space at the end.
  const std::vector<std::string> node = node_lines(
      corpus, "try{const u=new URL(s);return hex(u.href)+' '+hex(u.host)+' '+"
              "[...u.searchParams].map(([k,v])=>hex(k)+':'+hex(v)+',').join('');}catch(e){return 'fail';}");
  // Must stop the test, since the loop indexes `node` by the position in the corpus.
  ASSERT_EQ(node.size(), corpus.size()) << "node did not answer every input";
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i]);
    // Node parses every URL scheme; the parser here only the special ones it
    // needs, so other schemes fail here and are left out of the comparison.
    daxo::Result<WebUrl> parsed = parse_web_url(corpus[i]);
    // The one corpus entry Node accepts and this parser refuses; "ftp" and "wss" go through the
    // full comparison.
    if (corpus[i].starts_with("mailto:")) {
      EXPECT_FALSE(parsed.ok());
      continue;
    }
    // Stays when parsing fails, so an input that both sides refuse counts as agreement.
    std::string mine = "fail";
    if (parsed.ok()) {
      // Node's `host` includes a port only when it differs from the scheme's default, and `port`
      // is empty in the same case: ":0443" on https leaves no port on either side.
      std::string host = parsed->host + (parsed->port ? ":" + std::to_string(*parsed->port) : "");
      mine = hex(parsed->href()) + " " + hex(host) + " " +
             pairs_line(parsed->query ? decode_form(*parsed->query) : FormPairs{});
    }
    EXPECT_EQ(mine, node[i]);
  }
}

TEST(WebUrl, FormDecodingMatchesNode) {
  const std::vector<std::string> corpus = {
      "state=a+b&code=c",      "state=a%20b", "&&a=1&&b=&c&=d&", "a=1=2", "%zz=%4", "x=%E2%82%AC%E2%82",
      "x=\xff\xfe",            "st%61te=q",   "a+b=c+d",          "=",     "k=%2B+%25", "e=%F0%9F%98%80",
  };
  const std::vector<std::string> node = node_lines(
      corpus, "return [...new URLSearchParams(s)].map(([k,v])=>hex(k)+':'+hex(v)+',').join('')||'-';");
  ASSERT_EQ(node.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const std::string mine = pairs_line(decode_form(corpus[i]));
    // "-" stands for no pairs on both sides, so such an input would still give a line that is not
    // blank.
    EXPECT_EQ(mine.empty() ? "-" : mine, node[i]) << corpus[i];
  }
  // The helpers take the first pair of a name.
  daxo::Result<WebUrl> url = parse_web_url("http://127.0.0.1:1/?state=one&state=two&code=");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(query_param(*url, "state"), "one");
  // A name that is present with no value gives an empty string, an absent one gives nullopt;
  // query_param_or_empty removes that difference.
  EXPECT_EQ(query_param(*url, "code"), "");
  EXPECT_EQ(query_param(*url, "error"), std::nullopt);
  EXPECT_EQ(query_param_or_empty(*url, "error"), "");
  // The pair comes back decoded ("x+y" as "x y"), and the later "state=z" is passed over.
  EXPECT_EQ(state_query_pair("a=1&state=x+y&state=z"), (std::pair<std::string, std::string>{"state", "x y"}));
  EXPECT_EQ(state_query_pair("a=1"), std::nullopt);
}

TEST(Pkce, ChallengeMatchesTheRfcExampleAndOpenssl) {
  EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  daxo::Result<std::string> verifier = new_code_verifier();
  ASSERT_TRUE(verifier.ok());
  ASSERT_EQ(verifier->size(), 96u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Without hyphens the version digit is at index 12 (8 + 4 digits before it) and the variant
    // digit at index 16 (8 + 4 + 4).
    const std::string uuid = verifier->substr(i * 32, 32);
    EXPECT_EQ(uuid[12], '4') << uuid;  // version 4
    // The variant's top two bits are 10, which leaves 1000 to 1011: the digits 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos) << uuid;  // variant 10
    for (char c : uuid) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;
  }
  // printf '%s' adds no line break, which would change the digest. tr takes out the padding and
  // any line break basenc writes, to match the unpadded form.
  const std::string openssl = run_command("printf '%s' '" + *verifier +
                                           "' | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\\n'");
  EXPECT_EQ(code_challenge_s256(*verifier), openssl);
  EXPECT_EQ(code_challenge_s256(*verifier).size(), 43u);
  daxo::Result<std::string> again = new_code_verifier();
  ASSERT_TRUE(again.ok());
  // Each version-4 UUID has 122 random bits, so a repeat would need 366 bits to agree.
  EXPECT_NE(*again, *verifier);
  daxo::Result<std::string> state = new_random_state();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->size(), 43u);
}

// ----- the listener ------------------------------------------------------

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection gives -1, which the last test relies on to show that a port is closed.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the whole test process. send may also take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Gives up silently: the server may close before it has taken everything, and the tests judge
    // by what was answered and recorded.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Blocks until the server closes the connection, so a client thread that calls it also waits for
// its turn to be over.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[2048];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is the end of the stream and a negative value an error such as a reset; either way the
    // bytes received so far are returned.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Filled by the matcher while the loop runs. The tests look at `requests` only after block_on has
// returned.
struct Seen {
  std::mutex lock;
  std::vector<std::string> requests;
};

// Answers "404" to everything but a request holding "MATCH".
LoopbackMatcher recording_matcher(const std::shared_ptr<Seen>& seen) {
  // The shared pointer is captured by value, so the record lives as long as any copy of the
  // matcher.
  return [seen](std::string_view request) {
    {
      std::lock_guard guard(seen->lock);
      seen->requests.emplace_back(request);
    }
    LoopbackAnswer answer;
    const bool hit = request.find("MATCH") != std::string_view::npos;
    answer.response = plain_text_response(hit ? "200 OK" : "404 Not Found", hit ? "yes" : "no");
    // Setting `result` is what ends the loop; after a "404" it stays empty and the next connection
    // is served.
    if (hit) answer.result = "matched";
    return answer;
  };
}

class Listener : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each test has its own runtime, shut
  // down after its body.
  std::shared_ptr<daxo::async::Runtime> runtime = daxo::async::Runtime::create({});
  void TearDown() override { runtime->shutdown(); }
};

TEST_F(Listener, CompleteRequestsOnKeptOpenSocketsAreAnsweredWithoutWaiting) {
  daxo::Result<LoopbackListener> listener = LoopbackListener::bind(*runtime);
  ASSERT_TRUE(listener.ok()) << listener.error().to_string();
  const std::uint16_t port = *listener->port();
  EXPECT_NE(port, 0);
  // Close-on-exec from the start.
  EXPECT_NE(::fcntl(listener->native_handle(), F_GETFD) & FD_CLOEXEC, 0);

  auto seen = std::make_shared<Seen>();
  std::vector<std::string> answers(3);
  // The clients need a thread of their own because block_on holds the test's thread until the loop
  // ends.
  std::thread browser([&] {
    // Neither client closes its sending side: a complete header block is
    // enough. A deadline far off shows nothing waits for end of stream.
    for (int i = 0; i < 3; ++i) {
      const int fd = connect_to(port);
      // The first two requests do not match and must leave the loop running; the third holds
      // "MATCH" and ends it.
      send_all(fd, i < 2 ? "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n" : "GET /?MATCH HTTP/1.1\r\n\r\n");
      answers[static_cast<std::size_t>(i)] = read_to_end(fd);
      ::close(fd);
    }
  });
  daxo::Result<std::string> result = daxo::async::block_on(
      *runtime, serve_loopback_requests(*listener, Clock::now() + std::chrono::hours(1), recording_matcher(seen),
                                        "timed out"));
  // The join comes before `answers` is read, since the other thread writes it.
  browser.join();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*result, "matched");
  EXPECT_EQ(answers[0], plain_text_response("404 Not Found", "no"));
  EXPECT_EQ(answers[2],
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Length: 3\r\nConnection: close\r\n\r\nyes");
  EXPECT_EQ(seen->requests.size(), 3u);
}

TEST_F(Listener, ReadingStopsAtTheDeadlineForADrippingPeer) {
  // A peer that sends one byte at a time, never long enough silent for the
  // per-read limit, and never completing its header block: the read ends at
  // the deadline, the bytes so far are matched and answered, and the wait
  // ends with the time-out.
  daxo::Result<LoopbackListener> listener = LoopbackListener::bind(*runtime);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = *listener->port();
  auto seen = std::make_shared<Seen>();
  std::string answer;
  std::thread drip([&] {
    const int fd = connect_to(port);
    for (;;) {
      // A poll that returns 0 after 200 ms means silence from the server, so one more byte goes
      // out. That is well under kReadWait (2 seconds), so only the deadline can stop the reading:
      // about seven bytes in 1.5 seconds.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) != 0) break;  // the answer (or the close) came
      send_all(fd, "G");
    }
    answer = read_to_end(fd);
    ::close(fd);
  });
  daxo::Result<std::string> result = daxo::async::block_on(
      *runtime, serve_loopback_requests(*listener, Clock::now() + std::chrono::milliseconds(1500),
                                        recording_matcher(seen), "timed out"));
  drip.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "timed out");
  // The peer still gets the matcher's whole answer, although the wait itself ends in an error.
  EXPECT_EQ(answer, plain_text_response("404 Not Found", "no"));
  ASSERT_EQ(seen->requests.size(), 1u);
  EXPECT_FALSE(seen->requests[0].empty());
  EXPECT_EQ(seen->requests[0].find_first_not_of('G'), std::string::npos);
}

TEST_F(Listener, LongRequestIsCutAfterTheReadThatCrossesTheLimit) {
  daxo::Result<LoopbackListener> listener = LoopbackListener::bind(*runtime);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = *listener->port();
  auto seen = std::make_shared<Seen>();
  std::thread client([&] {
    const int fd = connect_to(port);
    // No empty line and more than the limit, so only the size rule can end this read while the
    // client keeps its side open.
    send_all(fd, std::string(10000, 'a'));
    (void)read_to_end(fd);
    ::close(fd);
    const int second = connect_to(port);
    send_all(second, "MATCH\r\n\r\n");
    (void)read_to_end(second);
    ::close(second);
  });
  daxo::Result<std::string> result = daxo::async::block_on(
      *runtime, serve_loopback_requests(*listener, Clock::now() + std::chrono::hours(1), recording_matcher(seen),
                                        "timed out"));
  client.join();
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(seen->requests.size(), 2u);
  EXPECT_GE(seen->requests[0].size(), kRequestStopBytes);
  // The last read starts with at most 8,191 bytes held and adds at most 1,024, so 9,215 is the
  // most that can be matched. The 10,000 bytes sent lie above that, so a missing cut would show.
  EXPECT_LE(seen->requests[0].size(), kRequestStopBytes + kReadChunkBytes - 1);
}

TEST_F(Listener, DroppedWaitClosesTheConnectionAndTheListenerAndTheDeadlineBoundsTheAccept) {
  // Held in an optional so that the test can destroy the listener at a chosen point; the port is
  // copied first because it is needed after that.
  std::optional<LoopbackListener> listener(std::move(LoopbackListener::bind(*runtime)).value());
  const std::uint16_t port = *listener->port();
  // A connection being read when the wait is dropped (a cancel arriving):
  // the peer sees its connection closed without an answer.
  auto [cancel, cancelled] = daxo::async::oneshot<int>();
  // Differs from the empty answer expected below, so the check proves that the client did read.
  std::string answer = "unset";
  std::thread client([&, sender = std::move(cancel)]() mutable {
    const int fd = connect_to(port);
    send_all(fd, "GET /?partial");
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, 300);
    // Sent after at most 300 ms, which gives the loop time to accept and start reading, yet comes
    // before the 2-second read limit could end the request.
    sender.send(1);
    answer = read_to_end(fd);
    ::close(fd);
  });
  auto seen = std::make_shared<Seen>();
  // The serving task works on the listener by reference, so the race has to be over before the
  // listener is reset.
  auto raced = daxo::async::block_on(
      *runtime, daxo::async::select(serve_loopback_requests(*listener, Clock::now() + std::chrono::hours(1),
                                                            recording_matcher(seen), "timed out"),
                                    [](daxo::async::OneshotReceiver<int> rx) -> daxo::async::Task<int> {
                                      // The receiver is a parameter and not a capture: a coroutine
                                      // keeps its parameters in its own frame, while the captures
                                      // die with the temporary lambda.
                                      co_return (co_await rx).value_or(0);
                                    }(std::move(cancelled))));
  // The flow drops its listener when it ends: the port closes with it.
  listener.reset();
  client.join();
  // Index 1 is the second task given to select, the cancel.
  EXPECT_EQ(raced.index(), 1u);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(seen->requests.empty());
  EXPECT_EQ(connect_to(port), -1);

  // Nobody connects: the wait ends at its deadline.
  LoopbackListener idle = std::move(LoopbackListener::bind(*runtime)).value();
  daxo::Result<std::string> waited = daxo::async::block_on(
      *runtime, serve_loopback_requests(idle, Clock::now() + std::chrono::milliseconds(100),
                                        recording_matcher(seen), "timed out"));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), "timed out");
}

}  // namespace
}  // namespace daxo_app_shared::loopback_oauth
