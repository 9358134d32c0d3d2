// The sign-in registry, the loopback callback listener and the wait for the browser. Tests that
// bind the fixed callback ports are named CallbackPorts* and run one at a time.
#include <gtest/gtest.h>

#include <future>

#include "oauth/flow.hpp"
#include "oauth_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

TEST(OAuthQuery, ParametersAreReadFromTheRequestLine) {
  struct Case {
    std::string line;
    std::string name;
    std::optional<std::string> value;
  };
  // The rows fix the reader's edge cases. "%20" is decoded but "+" stays a plus, and "%FF" or a
  // cut-off "%4" comes back as written. The first of two equal names decides, even when it has no
  // "=": "code&code=2" yields nothing. A second "?" ends the query, so "code=a?state=b" gives code
  // "a" and no state.
  for (const auto& c : std::vector<Case>{
           {"GET /callback?code=abc&state=s HTTP/1.1", "code", "abc"},
           {"GET /callback?code=abc&state=s HTTP/1.1", "state", "s"},
           {"GET /callback?code=a%20b&state=x HTTP/1.1", "code", "a b"},
           {"GET /callback?code=a+b HTTP/1.1", "code", "a+b"},
           {"GET /callback?code=%FF HTTP/1.1", "code", "%FF"},
           {"GET /callback?code=%4 HTTP/1.1", "code", "%4"},
           {"GET /callback?code=1&code=2 HTTP/1.1", "code", "1"},
           {"GET /callback?code&code=2 HTTP/1.1", "code", std::nullopt},
           {"GET /callback?code=a?state=b HTTP/1.1", "code", "a"},
           {"GET /callback?code=a?state=b HTTP/1.1", "state", std::nullopt},
           {"GET /callback?Code=a HTTP/1.1", "code", std::nullopt},
           {"GET /callback HTTP/1.1", "code", std::nullopt},
           {"GET", "code", std::nullopt},
           {"GET  /callback?code=x\r\nHost: y?code=z", "code", "x"},
       }) {
    SCOPED_TRACE(c.line + " / " + c.name);
    EXPECT_EQ(oauth::parse_query_param(c.line, c.name), c.value);
  }
}

TEST(OAuthQuery, CallbackTargets) {
  auto loopback = oauth::callback_target(39876, false);
  EXPECT_EQ(loopback.redirect_uri, "http://127.0.0.1:39876/callback");
  // The state is 32 lowercase hex digits, with no port in front when the browser returns straight
  // to the loopback address.
  EXPECT_EQ(loopback.state.size(), 32u);
  EXPECT_EQ(loopback.state.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The relay address is replaced until this object goes out of scope. The first argument only
  // fills the provider origins, which this test does not use.
  FakeOutside fake("http://127.0.0.1:1", "https://relay.example");
  auto relay = oauth::callback_target(9876, true);
  EXPECT_EQ(relay.redirect_uri, "https://relay.example/oauth/callback");
  // In relay mode the state also carries the port: "9876." is 5 characters, followed by the 32 hex
  // digits. The redirect address names only the relay site, so the port has to travel in the
  // state.
  ASSERT_EQ(relay.state.size(), 5u + 32u);
  EXPECT_TRUE(relay.state.starts_with("9876."));
  EXPECT_NE(relay.state, oauth::callback_target(9876, true).state);
}

// The registry keeps one flow at a time. Registering the second cancels the first, and cancel_flow
// then reaches the second and leaves the registry empty.
TEST(OAuthRegistry, CancelReachesTheRegisteredFlowOnly) {
  ASSERT_TRUE(oauth::cancel_flow());  // nothing registered: no error
  auto first = oauth::register_flow();
  ASSERT_TRUE(first);
  auto second = oauth::register_flow();
  EXPECT_TRUE(oauth::is_cancelled(*first));
  EXPECT_FALSE(oauth::is_cancelled(*second));
  ASSERT_TRUE(oauth::cancel_flow());
  EXPECT_TRUE(oauth::is_cancelled(*second));
  std::lock_guard lock(oauth::FLOW().mutex);
  EXPECT_EQ(oauth::FLOW().handle, nullptr);
}

// A listener on a fixed port with its wait running on another thread.
// As the flows do, it binds before it registers, so a flow it cancels still holds its port.
struct Waiting {
  oauth::OAuthFlowHandle handle;
  uint16_t port = 0;
  std::future<std::expected<oauth::CallbackCode, std::string>> result;

  // The port is read before the listener is moved into the task, because the moved-from object
  // must not be asked for it later.
  Waiting(bool relay, const std::string& state) {
    auto listener = oauth::bind_callback();
    EXPECT_TRUE(listener) << (listener ? "" : listener.error());
    port = listener->port();
    handle = *oauth::register_flow();
    // std::launch::async is needed so the wait really runs beside the test; a deferred task would
    // start only at get(), and raw_request would have nobody to answer it. The lambda is mutable
    // so that the captured listener can be moved out. A future made this way blocks in its
    // destructor, so a test has to bring the wait to an end.
    result = std::async(std::launch::async, [l = std::move(*listener), h = handle, relay, state]() mutable {
      return oauth::wait_for_callback(std::move(l), h, relay, state);
    });
  }
};

TEST(CallbackPortsListener, OnlyTheCallbackWithItsOwnStateEndsTheWait) {
  Waiting wait(false, "s");
  EXPECT_EQ(wait.port, 9876);
  // None of these get an answer, and the wait goes on.
  for (std::string request : {callback_request("error=access_denied&state=x"), std::string("GET /callback HTTP/1.1\r\n\r\n"),
                              callback_request("code=a&state=wrong"), callback_request("code=a&state=S"),
                              std::string("GET /favicon.ico HTTP/1.1\r\n\r\n"), std::string("POST /callback?code=a&state=s HTTP/1.1\r\n\r\n"),
                              std::string("GET /callback/?code=a&state=s HTTP/1.1\r\n\r\n"),
                              std::string("GET /callbacks?code=a&state=s HTTP/1.1\r\n\r\n")}) {
    SCOPED_TRACE(request);
    // An empty string means the connection was made and then closed without a byte; a failed
    // connect would give "<no connection>" instead. State and path are compared exactly, and only
    // GET counts.
    EXPECT_EQ(raw_request(wait.port, request), "");
  }
  auto page = raw_request(wait.port, callback_request("code=the%20code&state=s"));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(page.find("<title>Success!</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>You can close this tab and return to Dovrelan.</p></body></html>"), std::string::npos);
  auto result = wait.result.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, "the code");
  EXPECT_EQ(result->state, "s");
}

TEST(CallbackPortsListener, AnswersInRelayModeAndOnDenial) {
  FakeOutside fake("http://127.0.0.1:1", "https://relay.example");
  struct Case {
    bool relay;
    std::string query;
    // Only the start of the answer is compared, so a row may leave out the headers that follow.
    std::string answer_start;
    std::string outcome;
  };
  for (const auto& c : std::vector<Case>{
           {true, "code=c&state=9876.ab", "HTTP/1.1 302 Found\r\nLocation: https://relay.example/oauth/done?status=ok\r\n"
                                          "Content-Length: 0\r\nConnection: close\r\n\r\n", "code c"},
           {true, "error=access_denied&state=9876.ab", "HTTP/1.1 302 Found\r\nLocation: https://relay.example/oauth/done?status=denied\r\n",
            "Authorization denied: access_denied"},
           {false, "error=access%5Fdenied&state=9876.ab", "HTTP/1.1 200 OK", "Authorization denied: access_denied"},
           {false, "state=9876.ab", "HTTP/1.1 200 OK", "OAuth timed out or callback missing code"},
       }) {
    SCOPED_TRACE(c.query);
    Waiting wait(c.relay, "9876.ab");
    auto answer = raw_request(wait.port, callback_request(c.query));
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
    // The denial page exists only in direct mode. In relay mode the browser gets a redirect with
    // status=denied and no page from here.
    if (!c.relay && c.outcome.starts_with("Authorization denied"))
      EXPECT_NE(answer.find("<h2>Authorization denied</h2><p>Dovrelan did not receive access.</p>"), std::string::npos);
    auto result = wait.result.get();
    // The "code " prefix folds success and failure into one string. A callback with the right
    // state but no code ends the wait with the same message as a time-out.
    EXPECT_EQ(result ? "code " + result->code : result.error(), c.outcome);
  }
}

TEST(CallbackPortsListener, SilentAndOversizedRequestsDoNotStopTheWait) {
  // The first value limits the whole wait, the second a single connection. With 300 s against 200
  // ms, only the silent connection can run out of time here.
  oauth::set_callback_timings({std::chrono::milliseconds(300000), std::chrono::milliseconds(200)});
  Waiting wait(false, "s");
  // A silent connection is dropped without an answer; the next callback still counts.
  auto silent = std::async(std::launch::async, [&] { return raw_request(wait.port, ""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // raw_request sends nothing for an empty text and reads until the other side closes, so this
  // returns only once the listener has dropped the connection.
  EXPECT_EQ(silent.get(), "");
  // A head without a blank line is cut near 16 KiB and judged by its first line.
  raw_request(wait.port, "GET /callback?code=big&state=s HTTP/1.1\r\nX-Fill: " + std::string(20000, 'a'));
  // The answer to the oversized request is not compared: closing a socket with unread input can
  // reset the connection and lose it. The outcome is read from the wait itself.
  auto result = wait.result.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, "big");
  // The timings outlive the test, so they are put back for the tests that follow.
  oauth::set_callback_timings({});
}

TEST(CallbackPortsListener, CancelDeadlineAndBusyPorts) {
  if (!callback_ports_free()) GTEST_SKIP() << "a callback port is held by another program";
  {
    // The braces end the wait's life here, which frees its port before the next block binds.
    Waiting wait(false, "s");
    ASSERT_TRUE(oauth::cancel_flow());
    EXPECT_EQ(wait.result.get().error(), "OAuth cancelled");
  }
  {
    Waiting first(false, "s");
    Waiting second(false, "t");  // registering cancels the first, which still holds its port
    EXPECT_EQ(second.port, 39876);
    EXPECT_EQ(first.result.get().error(), "OAuth cancelled");
    ASSERT_TRUE(oauth::cancel_flow());
    EXPECT_EQ(second.result.get().error(), "OAuth cancelled");
  }
  {
    // Nothing connects in this block, so the 300 ms limit on the whole wait is what ends it.
    oauth::set_callback_timings({std::chrono::milliseconds(300), std::chrono::milliseconds(2000)});
    Waiting wait(false, "s");
    EXPECT_EQ(wait.result.get().error(), "OAuth timed out or callback missing code");
    oauth::set_callback_timings({});
  }
  // Checked again because the exact ports matter below, and another program's socket may have
  // taken one since the first check.
  if (!callback_ports_free()) GTEST_SKIP() << "a callback port is held by another program";
  // The listeners are kept alive here; a destroyed one would free its port and the next bind would
  // get the same port again.
  std::vector<oauth::CallbackListener> taken;
  for (uint16_t port : {9876, 39876}) {
    auto l = oauth::bind_callback();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->port(), port);
    taken.push_back(std::move(*l));
  }
  auto last = oauth::bind_callback();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->port(), 49876);
  taken.push_back(std::move(*last));
  auto none = oauth::bind_callback();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "OAuth callback ports 9876, 39876, 49876 are all in use — close the app using them and try again");
}

}  // namespace
