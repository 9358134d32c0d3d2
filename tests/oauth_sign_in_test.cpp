// The sign-in flows against a fake provider on 127.0.0.1: endpoint sets, authorize and consent
// addresses, token replies, the browser sign-in with a test browser, the device flow on a clock of
// its own, token refresh and the time-outs. Tests that bind the callback ports are CallbackPorts*.
#include <gtest/gtest.h>

#include <atomic>
#include <openssl/sha.h>

#include "host/headless.hpp"
#include "oauth/authorize_codes.hpp"
#include "oauth/device.hpp"
#include "oauth/http.hpp"
#include "oauth/providers.hpp"
#include "loopback_http.hpp"
#include "oauth_harness.hpp"
#include "runtime/task_runtime.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using testing_http::LoopbackServer;
using testing_http::Response;

namespace {

Response json_reply(const Json& body, int status = 200) { return {status, body.dump()}; }

TEST(OAuthProviders, EndpointSetsAndBaseAddresses) {
  struct Case {
    std::string platform;
    std::optional<std::string> base;
    std::string expected;  // "authorize | token | user | emails | scope", or the failure
  };
  for (const auto& c : std::vector<Case>{
           {"github", std::nullopt,
            "https://github.com/login/oauth/authorize | https://github.com/login/oauth/access_token | "
            "https://api.github.com/user | https://api.github.com/user/emails | repo,read:org,user:email,write:public_key"},
           {"github", "  HTTPS://GitHub.com/ ", "https://github.com/login/oauth/authorize | https://github.com/login/oauth/access_token | "
                                              "https://api.github.com/user | https://api.github.com/user/emails | repo,read:org,user:email,write:public_key"},
           {"github", "https://ghe.example/sub/", "https://ghe.example/sub/login/oauth/authorize | https://ghe.example/sub/login/oauth/access_token | "
                                                 "https://ghe.example/sub/api/v3/user | https://ghe.example/sub/api/v3/user/emails | repo,read:org,user:email,write:public_key"},
           {"gitlab", " ", "https://gitlab.com/oauth/authorize | https://gitlab.com/oauth/token | https://gitlab.com/api/v4/user |  | api read_user"},
           {"gitlab", "http://localhost:8080/", "http://localhost:8080/oauth/authorize | http://localhost:8080/oauth/token | "
                                               "http://localhost:8080/api/v4/user |  | api read_user"},
           {"gitlab", "http://[::1]:3000", "http://[::1]:3000/oauth/authorize | http://[::1]:3000/oauth/token | http://[::1]:3000/api/v4/user |  | api read_user"},
           {"gitlab", "http://gitlab.example", "Invalid OAuth base URL"},
           {"gitlab", "ftp://gitlab.example", "Invalid OAuth base URL"},
           {"gitlab", "https://user@gitlab.example", "Invalid OAuth base URL"},
           {"gitlab", "https://gitlab.example/?x=1", "Invalid OAuth base URL"},
           {"gitlab", "https://gitlab.example/#top", "Invalid OAuth base URL"},
           {"gitlab", "not a url", "Invalid URL: "},
           {"bitbucket", std::nullopt, "OAuth not supported for platform: bitbucket"},
       }) {
    SCOPED_TRACE(c.platform + " " + c.base.value_or("-"));
    auto urls = oauth::provider_urls(c.platform, c.base);
    std::string got = urls ? urls->authorize + " | " + urls->token + " | " + urls->user + " | " + urls->emails.value_or("") +
                                 " | " + urls->scope
                           : urls.error();
    // What follows "Invalid URL: " is the URL reader's own wording, so only the prefix is compared
    // for that row.
    if (c.expected == "Invalid URL: ") EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else EXPECT_EQ(got, c.expected);
  }
}

TEST(OAuthProviders, AuthorizeAndConsentAddressesAreEncoded) {
  auto urls = *oauth::provider_urls("github", std::nullopt);
  // Values are percent-encoded with a space as "%20", not "+": "id 1" becomes "id%201", and the
  // commas of the GitHub scope become "%2C".
  EXPECT_EQ(oauth::authorize_url(urls, "id 1", "http://127.0.0.1:9876/callback", "ab", "ch"),
            "https://github.com/login/oauth/authorize?client_id=id%201&response_type=code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9876%2Fcallback&scope=repo%2Cread%3Aorg%2Cuser%3Aemail%2Cwrite%3Apublic_key"
            "&state=ab&code_challenge=ch&code_challenge_method=S256");
  // GitLab's scope is split by a space rather than a comma. Searching with both "&" signs makes
  // sure the scope has nothing before or after these two words.
  EXPECT_NE(oauth::authorize_url(*oauth::provider_urls("gitlab", std::nullopt), "i", "r", "s", "c").find("&scope=api%20read_user&"),
            std::string::npos);
  // The Bitbucket address carries neither a scope nor a code challenge, unlike the GitHub and
  // GitLab ones.
  EXPECT_EQ(oauth::bitbucket_authorize_url("cid", "https://dovrelan.app/oauth/callback", "9876.ab"),
            "https://bitbucket.org/site/oauth2/authorize?client_id=cid&response_type=code"
            "&redirect_uri=https%3A%2F%2Fdovrelan.app%2Foauth%2Fcallback&state=9876.ab");
  // Only both ends of the Atlassian address are compared, so the scopes between the first two and
  // offline_access are not pinned here.
  auto atlassian = oauth::atlassian_authorize_url("cid", "https://dovrelan.app/oauth/callback", "9876.ab");
  EXPECT_TRUE(atlassian.starts_with("https://auth.atlassian.com/authorize?audience=api.atlassian.com&client_id=cid&scope=read%3Ajira-work%20write%3Ajira-work%20"));
  EXPECT_TRUE(atlassian.ends_with("%20offline_access&redirect_uri=https%3A%2F%2Fdovrelan.app%2Foauth%2Fcallback&state=9876.ab"
                                  "&response_type=code&prompt=consent"));
}

TEST(OAuthProviders, PkcePairs) {
  // The verifier differs from call to call, so several pairs are tried; one could miss a character
  // outside the allowed set.
  for (int i = 0; i < 4; ++i) {
    auto verifier = oauth::pkce_verifier();
    auto challenge = oauth::pkce_challenge(verifier);
    ASSERT_EQ(verifier.size(), 43u);
    // A SHA-256 digest is 32 bytes, or 256 bits. At 6 bits a character that takes 43 characters
    // once the "=" padding is left off.
    ASSERT_EQ(challenge.size(), 43u);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // The length is passed along with the pointer because a digest may contain zero bytes, at
    // which a string built from the pointer alone would stop.
    EXPECT_EQ(challenge, oauth::base64url(std::string(reinterpret_cast<char*>(digest), sizeof digest)));
  }
  // The RFC 7636 example pair.
  EXPECT_EQ(oauth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthProviders, TokenReplies) {
  struct Case {
    Json reply;
    std::string expected;  // "token|refresh|expires" or the message
  };
  // Tokens are trimmed, and a blank one counts as missing. expires_in is kept only as a whole
  // number that is not negative: "7200" in quotes, 7200.5 and -1 are dropped without failing the
  // reply. The message is the description if it is not blank, then the error code, then the
  // caller's fallback, which also serves for a reply that is no object.
  for (const auto& c : std::vector<Case>{
           {{{"access_token", " t "}, {"refresh_token", " r "}, {"expires_in", 7200}}, "t|r|7200"},
           {{{"access_token", "t"}, {"refresh_token", "  "}, {"expires_in", "7200"}}, "t||"},
           {{{"access_token", "t"}, {"expires_in", 7200.5}}, "t||"},
           {{{"access_token", "t"}, {"expires_in", -1}}, "t||"},
           {{{"access_token", " "}, {"error", "bad"}, {"error_description", "  "}}, "bad"},
           {{{"error", "bad"}, {"error_description", "Bad code"}}, "Bad code"},
           {Json::object(), "fallback"},
           {Json::array(), "fallback"},
       }) {
    SCOPED_TRACE(c.reply.dump());
    auto t = oauth::parse_token_body(c.reply, "fallback");
    // Missing optional values print as nothing, so "t||" means a token with neither a refresh
    // token nor a lifetime.
    EXPECT_EQ(t ? t->access_token + "|" + t->refresh_token.value_or("") + "|" +
                      (t->expires_in ? std::to_string(*t->expires_in) : "")
                : t.error(),
              c.expected);
  }
}

TEST(OAuthProviders, DeviceCodesAndPolls) {
  Json base = {{"device_code", " d "}, {"user_code", "U"}, {"verification_uri", "https://v"}};
  struct Case {
    Json extra;
    std::string expected;
  };
  // An interval of 0 is raised to 1, while a lifetime of 0 stays 0. Missing, negative or
  // fractional numbers fall back to 5 and 900 seconds. A blank user code makes the whole reply a
  // failure.
  for (const auto& c : std::vector<Case>{
           {Json::object(), "d U https://v 5 900"},
           {{{"interval", 0}, {"expires_in", 0}}, "d U https://v 1 0"},
           {{{"interval", 7}, {"expires_in", 60}}, "d U https://v 7 60"},
           {{{"interval", -3}, {"expires_in", 2.5}}, "d U https://v 5 900"},
           {{{"user_code", "  "}, {"error", "e"}, {"error_description", " "}}, "e"},
           {{{"user_code", "  "}}, "GitHub did not return a device code"},
       }) {
    Json reply = base;
    // update() overwrites keys in place, so it works on a copy and the next row starts from the
    // unchanged base.
    reply.update(c.extra);
    SCOPED_TRACE(reply.dump());
    auto code = oauth::parse_device_code(reply);
    EXPECT_EQ(code ? fmt::format("{} {} {} {} {}", code->device_code, code->user_code, code->verification_uri,
                                 code->interval, code->expires_in)
                   : code.error(),
              c.expected);
  }
  auto describe = [](const Json& reply) -> std::string {
    auto o = oauth::classify_device_poll(reply);
    if (std::holds_alternative<oauth::DevicePending>(o)) return "pending";
    if (std::holds_alternative<oauth::DeviceSlowDown>(o)) return "slow_down";
    if (auto* t = std::get_if<oauth::DeviceToken>(&o)) return "token " + t->token;
    // The three other outcomes were handled above, so only a failure is left; std::get would throw
    // for anything else.
    return std::get<oauth::DeviceFailed>(o).message;
  };
  // A token wins even when the same reply carries an error, so a granted sign-in is not delayed by
  // a stray slow_down.
  EXPECT_EQ(describe({{"access_token", " t "}, {"error", "slow_down"}}), "token t");
  EXPECT_EQ(describe({{"error", "authorization_pending"}}), "pending");
  EXPECT_EQ(describe({{"error", "slow_down"}}), "slow_down");
  EXPECT_EQ(describe({{"error", "expired_token"}}), "The code expired. Start again to get a new one.");
  EXPECT_EQ(describe({{"error", "access_denied"}}), "Access was denied on GitHub.");
  EXPECT_EQ(describe({{"error", "other"}, {"error_description", "Went wrong"}}), "Went wrong");
  EXPECT_EQ(describe(Json::object()), "GitHub sign-in failed");
}

// A fake GitHub and GitLab on one server, every outside address pointing at it, and the test
// browser as the host's opener.
class SignIn : public ::testing::Test {
 protected:
  // The device flow's tests answer the token endpoint themselves.
  explicit SignIn(bool token_route = true) : outside_(server_.base()) {
    // The opener captures this fixture, so the destructor has to take it away again before
    // browser_ is gone.
    host_.app().set_url_opener([this](const std::string& url) { return browser_.open(url); });
    // Left out for the device flow, whose handler plays the token endpoint and notes the polls.
    if (token_route) server_.route("/login/oauth/access_token", json_reply({{"access_token", "gh-token"}}));
    // This reply has no email, so the address in a GitHub sign-in has to come from the emails
    // endpoint. There "main@x" is chosen for its primary mark although "first@x" stands before it.
    server_.route("/user", json_reply({{"login", "octo"}, {"avatar_url", "https://a/x.png"}}));
    server_.route("/user/emails", json_reply(Json::array({{{"email", "first@x"}}, {{"email", "main@x"}, {"primary", true}}})));
    server_.route("/oauth/token", json_reply({{"access_token", "gl-token"}, {"refresh_token", "gl-refresh"}, {"expires_in", 7200}}));
    server_.route("/api/v4/user", json_reply({{"username", "tanuki"}, {"email", "t@x"}}));
  }
  ~SignIn() override {
    // The time-outs are shared by the whole process and some tests shorten them, so they are reset
    // after each test, also when one has failed early.
    oauth::set_http_timeouts({});
    host_.app().set_url_opener(nullptr);
  }

  // Failed sign-ins arrive as JSON with "success" false; an error of the call itself is a test
  // failure. The null value returned then lets the test go on to its comparisons without reading a
  // missing reply.
  Json start(Json req) {
    auto r = host_.call("oauth_start", Json{{"req", std::move(req)}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->json() : Json();
  }
  // Filters the server's log by path and keeps its order, so index 0 is the first request to that
  // path since the test began.
  std::vector<testing_http::Request> requests_to(const std::string& path) {
    std::vector<testing_http::Request> out;
    for (auto& r : server_.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // The order of these members matters. outside_ is built from server_.base(), so the server must
  // come first. Destruction runs backwards: the host goes before the browser its opener uses, and
  // the browser joins its threads while the server still stands.
  LoopbackServer server_;
  FakeOutside outside_;
  TestBrowser browser_;
  SessionHost host_;
};

TEST_F(SignIn, CallbackPortsGitLabAndGitHubSignIns) {
  // The redirect address below names port 9876, so the test makes sense only when the listener can
  // get the first port.
  if (!callback_ports_free()) GTEST_SKIP() << "a callback port is held by another program";
  auto gitlab = start({{"platform", "gitlab"}, {"client_id", "abc"}, {"client_secret", ""}, {"base_url", server_.base()}});
  EXPECT_EQ(gitlab, (Json{{"success", true}, {"token", "gl-token"}, {"username", "tanuki"}, {"email", "t@x"},
                          {"refresh_token", "gl-refresh"}, {"expires_in", 7200}}));
  auto exchange = requests_to("/oauth/token");
  // Checked with ASSERT since the next lines index the vector; it also shows that the code was
  // exchanged only once.
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].headers["user-agent"], "Dovrelan/0.3.0");
  // The body is form-encoded. query_of reads what follows a "?", so one is put in front to parse
  // the body like an address.
  auto sent = query_of("?" + exchange[0].body);
  EXPECT_EQ(sent["client_id"], "abc");
  EXPECT_EQ(sent["code"], "the-code");
  EXPECT_EQ(sent["grant_type"], "authorization_code");
  EXPECT_EQ(sent["redirect_uri"], "http://127.0.0.1:9876/callback");
  EXPECT_EQ(sent["code_verifier"].size(), 43u);
  // A blank secret is left out of the form altogether rather than sent as an empty field.
  EXPECT_EQ(sent.count("client_secret"), 0u);
  auto authorize = query_of(browser_.opened().at(0));
  // Ties the two halves of PKCE together: the challenge shown to the browser must be the hash of
  // the verifier sent later with the code.
  EXPECT_EQ(authorize["code_challenge"], oauth::pkce_challenge(sent["code_verifier"]));
  // answers() joins the browser's threads first, so the page has been read to its end by the time
  // it is searched.
  EXPECT_NE(browser_.answers().at(0).find("<title>Success!</title>"), std::string::npos);

  // Relay mode: the browser comes back through the relay site, which the test browser plays.
  auto github = start({{"platform", "GitHub"}, {"client_id", " id "}, {"client_secret", " secret "}, {"relay", true}});
  EXPECT_EQ(github, (Json{{"success", true}, {"token", "gh-token"}, {"username", "octo"}, {"email", "main@x"},
                          {"avatar_url", "https://a/x.png"}}));
  // GitHub's exchange is posted as JSON, unlike the form that GitLab gets.
  auto posted = Json::parse(requests_to("/login/oauth/access_token").at(0).body);
  EXPECT_EQ(posted["client_id"], "id");
  EXPECT_EQ(posted["client_secret"], "secret");
  EXPECT_EQ(posted["redirect_uri"], "https://relay.test/oauth/callback");
  EXPECT_TRUE(browser_.answers().at(1).starts_with("HTTP/1.1 302 Found\r\nLocation: https://relay.test/oauth/done?status=ok\r\n"));
}

TEST_F(SignIn, CallbackPortsFailuresComeBackInTheReply) {
  struct Case {
    Json req;
    std::function<void()> prepare;
    Json expected;
  };
  auto github = Json{{"platform", "github"}, {"client_id", "abc"}, {"client_secret", "s"}};
  // GitHub needs both id and secret, GitLab only the id. Platform names are not trimmed, so "
  // github" is unsupported. Once a token was obtained, a failing user request still hands it back
  // beside the error. In the last row neither a login nor the emails arrive, yet the sign-in
  // succeeds under the name "github-user" and without an email.
  std::vector<Case> cases = {
      {{{"platform", "GitHub"}, {"client_id", "abc"}, {"client_secret", " "}}, [] {},
       {{"success", false}, {"error", "OAuth client_id and client_secret are required"}}},
      {{{"platform", "gitlab"}, {"client_id", " "}, {"client_secret", ""}}, [] {},
       {{"success", false}, {"error", "OAuth client_id is required"}}},
      {{{"platform", " github"}, {"client_id", "abc"}, {"client_secret", "s"}}, [] {},
       {{"success", false}, {"error", "OAuth not supported for platform:  github"}}},
      {github, [&] { server_.queue("/user", {401, R"({"message":"Bad credentials"})"}); },
       {{"success", false}, {"token", "gh-token"}, {"error", "user fetch: HTTP 401 Unauthorized"}}},
      {github, [&] { server_.queue("/user", {200, "<html>"}); }, {{"success", false}, {"token", "gh-token"}}},
      {github, [&] { server_.queue("/login/oauth/access_token", json_reply({{"error", "bad_verification_code"}, {"error_description", "The code is wrong"}}, 400)); },
       {{"success", false}, {"error", "The code is wrong"}}},
      {github, [&] { server_.queue("/login/oauth/access_token", json_reply({{"error", "e"}, {"error_description", nullptr}})); },
       {{"success", false}, {"error", "token exchange failed"}}},
      {github, [&] { server_.queue("/user", json_reply(Json::object())); server_.queue("/user/emails", {500, "x"}); },
       {{"success", true}, {"token", "gh-token"}, {"username", "github-user"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    // A queued reply serves one request ahead of the fixed route, so it has to be queued right
    // before its own row and does not leak into the next.
    c.prepare();
    auto reply = start(c.req);
    // The row with the "<html>" reply is recognised by having just two keys, one of them the
    // token. Its error ends in the JSON reader's own words, so only the prefix is compared.
    if (c.expected.size() == 2 && c.expected.contains("token")) {  // "user JSON: " and the reader's words
      EXPECT_EQ(reply["token"], "gh-token");
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with("user JSON: ")) << reply.dump();
    } else {
      EXPECT_EQ(reply, c.expected);
    }
  }
  // A stalled token endpoint ends the sign-in instead of keeping it busy.
  oauth::set_http_timeouts({std::chrono::milliseconds(15000), std::chrono::milliseconds(300)});
  // The answer takes 1500 ms against the 300 ms set above, so the client gives up first.
  server_.queue("/login/oauth/access_token", testing_http::delayed(std::chrono::milliseconds(1500), {200, "{}"}));
  auto stalled = start(github);
  EXPECT_TRUE(stalled["error"].get<std::string>().starts_with("token exchange: ")) << stalled.dump();
  EXPECT_NE(stalled["error"].get<std::string>().find("timed out"), std::string::npos) << stalled.dump();
}

TEST_F(SignIn, CallbackPortsASecondFlowCancelsTheFirst) {
  if (!callback_ports_free()) GTEST_SKIP() << "a callback port is held by another program";
  browser_.comes_back = false;
  // start() returns a future at once, which leaves this thread free to run the second sign-in
  // while the first one waits.
  auto first = host_.start("oauth_start", Json{{"req", {{"platform", "gitlab"}, {"client_id", "a"}, {"client_secret", ""}}}});
  while (browser_.opened().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Changing the flag here cannot affect the first sign-in. open() holds the browser's mutex from
  // recording the address to reading the flag, and opened() takes the same mutex, so the first
  // call has finished by now.
  browser_.comes_back = true;
  auto second = start({{"platform", "gitlab"}, {"client_id", "b"}, {"client_secret", ""}});
  // Being cancelled is an ordinary reply with "success" false, not an error of the call.
  EXPECT_EQ(first.get()->json(), (Json{{"success", false}, {"error", "OAuth cancelled"}}));
  EXPECT_EQ(second["success"], true);
  // The first flow still held port 9876 when the second one bound its listener, so the second
  // moved on to 39876.
  EXPECT_EQ(query_of(browser_.opened().at(1))["redirect_uri"], "http://127.0.0.1:39876/callback");

  // oauth_cancel reaches a waiting sign-in.
  browser_.comes_back = false;
  // The list of opened addresses keeps the two earlier ones, which is why the loop below waits for
  // a third.
  auto third = host_.start("oauth_start", Json{{"req", {{"platform", "gitlab"}, {"client_id", "c"}, {"client_secret", ""}}}});
  while (browser_.opened().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(host_.call("oauth_cancel", Json::object())->json().is_null());
  EXPECT_EQ(third.get()->json()["error"], "OAuth cancelled");
}

TEST_F(SignIn, CallbackPortsAuthorizationCodes) {
  auto bitbucket = host_.call("oauth_bitbucket_authorize", Json{{"req", {{"client_id", " cid "}}}});
  ASSERT_TRUE(bitbucket) << bitbucket.error();
  // These commands stop at the authorization code. The redirect address is returned with it
  // because a token exchange has to repeat the same one.
  EXPECT_EQ(bitbucket->json(), (Json{{"code", "the-code"}, {"redirect_uri", "https://relay.test/oauth/callback"}}));
  auto consent = browser_.opened().at(0);
  EXPECT_TRUE(consent.starts_with(server_.base() + "/site/oauth2/authorize?client_id=cid&response_type=code")) << consent;

  // The consent address reaches the pages before the browser, also when the browser fails.
  host_.app().set_url_opener(nullptr);
  // With no opener the command itself fails, so the message is in error() and not in a reply with
  // "success" false as for oauth_start.
  auto atlassian = host_.call("oauth_atlassian_authorize", Json{{"req", {{"client_id", "cid"}}}});
  ASSERT_FALSE(atlassian);
  EXPECT_EQ(atlassian.error(), "Failed to open browser: no browser in this host");
  auto events = host_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "oauth-authorize-url");
  EXPECT_TRUE(events[0].payload.get<std::string>().starts_with(server_.base() + "/authorize?audience=api.atlassian.com&client_id=cid&"));
  // A blank client id is also an error of the call here, whereas oauth_start reports it inside its
  // reply.
  EXPECT_EQ(host_.call("oauth_bitbucket_authorize", Json{{"req", {{"client_id", " "}}}}).error(), "OAuth client_id is required");
}

TEST_F(SignIn, TokenRefresh) {
  auto refresh = [&](Json req) {
    Json base = {{"platform", "GitLab"}, {"client_id", "cid"}, {"client_secret", " "}, {"refresh_token", " r "},
                 {"base_url", server_.base()}};
    // refresh({}) passes a null value, and update() throws for anything but an object. The check
    // lets such a call use the base request as it is.
    if (req.is_object()) base.update(req);
    auto r = host_.call("oauth_refresh", Json{{"req", base}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->json() : Json();
  };
  EXPECT_EQ(refresh({}), (Json{{"success", true}, {"access_token", "gl-token"}, {"refresh_token", "gl-refresh"}, {"expires_in", 7200}}));
  auto sent = query_of("?" + requests_to("/oauth/token").at(0).body);
  // Comparing the whole map shows what is absent too: the blank secret is not sent. The refresh
  // token " r " arrives trimmed, and the redirect address names the first callback port although
  // no listener is needed.
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{"client_id", "cid"}, {"refresh_token", "r"}, {"grant_type", "refresh_token"},
                                                      {"redirect_uri", "http://127.0.0.1:9876/callback"}}));
  EXPECT_EQ(requests_to("/oauth/token").at(0).headers["accept"], "application/json");
  refresh({{"relay", true}});
  // The relay flag changes only which redirect address is named, so that it can match the one used
  // at sign-in.
  EXPECT_EQ(query_of("?" + requests_to("/oauth/token").at(1).body)["redirect_uri"], "https://relay.test/oauth/callback");

  struct Case {
    Json req;
    std::function<void()> prepare;
    Json expected;
  };
  // An override in the first column replaces that key of the base request; an empty object leaves
  // it valid, and the queued reply decides the outcome. The reply with only an access token shows
  // that missing values are left out rather than returned as null. An error description is
  // preferred to the error code.
  for (auto& c : std::vector<Case>{
           {{{"platform", " gitlab"}}, [] {}, {{"success", false}, {"error", "Token refresh not supported for platform:  gitlab"}}},
           {{{"client_id", " "}}, [] {}, {{"success", false}, {"error", "OAuth client_id is required"}}},
           {{{"refresh_token", ""}}, [] {}, {{"success", false}, {"error", "refresh_token is required"}}},
           {{{"base_url", "http://gitlab.example"}}, [] {}, {{"success", false}, {"error", "Invalid OAuth base URL"}}},
           {Json::object(), [&] { server_.queue("/oauth/token", json_reply({{"access_token", "only"}})); },
            {{"success", true}, {"access_token", "only"}}},
           {Json::object(), [&] { server_.queue("/oauth/token", json_reply({{"error", "invalid_grant"}, {"error_description", "Expired"}}, 400)); },
            {{"success", false}, {"error", "Expired"}}},
           {Json::object(), [&] { server_.queue("/oauth/token", json_reply({{"error", "invalid_grant"}}, 400)); },
            {{"success", false}, {"error", "invalid_grant"}}},
       }) {
    SCOPED_TRACE(c.req.dump());
    c.prepare();
    EXPECT_EQ(refresh(c.req), c.expected);
  }
  // A proxy's error page is not JSON. The message then names the HTTP status, followed by the JSON
  // reader's own words, which are not compared.
  server_.queue("/oauth/token", {502, "<html>Bad gateway</html>"});
  auto html = refresh({});
  EXPECT_TRUE(html["error"].get<std::string>().starts_with("token refresh JSON (HTTP 502 Bad Gateway): ")) << html.dump();

  oauth::set_http_timeouts({std::chrono::milliseconds(15000), std::chrono::milliseconds(300)});
  server_.queue("/oauth/token", testing_http::delayed(std::chrono::milliseconds(1500), {200, "{}"}));
  // The delayed answer outlasts the 300 ms limit, so the refresh has to come back with a failure
  // of the request instead of waiting on.
  auto stalled = refresh({});
  EXPECT_TRUE(stalled["error"].get<std::string>().starts_with("token refresh: ")) << stalled.dump();
}

// The device flow on a clock whose waits take no time: each poll notes the clock's time.
class DeviceFlow : public SignIn {
 protected:
  DeviceFlow() : SignIn(false) {
    // The clock has two parts: one tells the time, the other runs a step after a delay. Both use
    // now_ms_, so the deadline and the waits agree.
    oauth::set_device_clock({[this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_.load())); },
                             [this](std::chrono::milliseconds delay, std::function<void()> step) {
                               // The delay is added to the clock and the step is handed to the
                               // task runtime at once. A wait of 600 seconds therefore costs no
                               // real time but still shows in the poll times.
                               now_ms_ += delay.count();
                               TaskRuntime::global().spawn(std::move(step));
                             }});
    server_.handle_with([this](const testing_http::Request& r) {
      // The user and emails paths still have their routes from the base fixture, so this handler
      // needs to answer only the token endpoint.
      if (r.path != "/login/oauth/access_token") return Response{404, ""};
      std::lock_guard lock(mutex_);
      polls_.push_back(now_ms_.load());
      // The callback runs while mutex_ is held, so it must not touch anything that takes the same
      // mutex.
      if (on_poll_) on_poll_();
      // Once the prepared replies are used up, the next poll gets a token. A list of two errors
      // thus makes three polls and ends in success.
      if (replies_.empty()) return json_reply({{"access_token", "device-token"}});
      auto reply = replies_.front();
      replies_.erase(replies_.begin());
      return json_reply(reply);
    });
  }
  // The clock's functions capture this fixture, so they are replaced before its members are
  // destroyed.
  ~DeviceFlow() override { oauth::set_device_clock({}); }

  Json finish(uint64_t interval, uint64_t expires_in) {
    auto r = host_.call("oauth_github_device_finish",
                        Json{{"req", {{"client_id", " cid "}, {"device_code", "dc"}, {"interval", interval}, {"expires_in", expires_in}}}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->json() : Json();
  }

  // Atomic because the runtime's threads move the clock while the server's handler and the test
  // read it.
  std::atomic<int64_t> now_ms_{0};
  std::mutex mutex_;
  std::vector<int64_t> polls_;
  std::vector<Json> replies_;
  std::function<void()> on_poll_;
};

TEST_F(DeviceFlow, PollsAtTheIntervalAndSlowsDownWhenAsked) {
  struct Case {
    uint64_t interval;
    std::vector<Json> replies;
    std::vector<int64_t> polls;  // clock times of the polls, from the start
  };
  // Interval 0 counts as 1 second, so the polls fall at 1000 and 2000 ms. In the second row each
  // slow_down adds 5 seconds: the first poll is at 1000, the next 6 seconds later at 7000, and the
  // last 11 seconds after that at 18000.
  for (const auto& c : std::vector<Case>{
           {0, {{{"error", "authorization_pending"}}}, {1000, 2000}},
           {1, {{{"error", "slow_down"}}, {{"error", "slow_down"}}}, {1000, 7000, 18000}},
       }) {
    SCOPED_TRACE(c.interval);
    {
      // The lock ends with this block. Held during finish() it would block the handler, which
      // takes the same mutex to answer a poll.
      std::lock_guard lock(mutex_);
      replies_ = c.replies;
      polls_.clear();
    }
    // The clock is not set back between rows, so poll times are compared relative to this start.
    int64_t start = now_ms_;
    EXPECT_EQ(finish(c.interval, 900), (Json{{"success", true}, {"token", "device-token"}, {"username", "octo"}, {"email", "main@x"},
                                             {"avatar_url", "https://a/x.png"}}));
    std::lock_guard lock(mutex_);
    std::vector<int64_t> relative;
    for (auto t : polls_) relative.push_back(t - start);
    EXPECT_EQ(relative, c.polls);
  }
  auto sent = query_of("?" + requests_to("/login/oauth/access_token").at(0).body);
  // The whole form is compared, so this also shows that the device flow sends no client secret.
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{"client_id", "cid"}, {"device_code", "dc"},
                                                      {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
}

TEST_F(DeviceFlow, EndingsOtherThanAToken) {
  polls_.clear();
  // With a lifetime of 0 the first poll, due after 5 seconds, would already be too late. The flow
  // ends without asking the provider, as the empty poll list shows.
  EXPECT_EQ(finish(5, 0), (Json{{"success", false}, {"error", "The code expired. Start again to get a new one."}}));
  EXPECT_TRUE(polls_.empty());
  replies_ = {{{"error", "access_denied"}}};
  EXPECT_EQ(finish(1, 900)["error"], "Access was denied on GitHub.");
  // The poll itself gets the default token, and only the user request fails. Unlike the browser
  // sign-in, the reply then does not contain the token.
  server_.queue("/user", {401, "{}"});
  EXPECT_EQ(finish(1, 900), (Json{{"success", false}, {"error", "user fetch: HTTP 401 Unauthorized"}}));
  // A poll already sent when the user cancels still signs in.
  on_poll_ = [&] { EXPECT_TRUE(host_.call("oauth_cancel", Json::object())); };
  // The cancel arrives while the server is still answering the poll that carries the token, and
  // the token is used all the same.
  EXPECT_EQ(finish(1, 900)["success"], true);
}

// This test uses the plain fixture and so the real clock. With an interval of 600 seconds the flow
// can end in time only if the cancel cuts the wait short.
TEST_F(SignIn, DeviceFlowCancelAndStart) {
  (void)oauth::cancel_flow();  // an earlier test's finished flow stays registered until replaced
  auto waiting = host_.start("oauth_github_device_finish",
                             Json{{"req", {{"client_id", "c"}, {"device_code", "d"}, {"interval", 600}, {"expires_in", 900}}}});
  // Waits until the flow is registered, since a cancel sent earlier would reach nothing. The lock
  // is released on each round, which lets the flow's thread get in and store its handle. The
  // cancel at the top emptied the registry, so a handle seen here is the new flow's.
  for (;;) {
    std::lock_guard lock(oauth::FLOW().mutex);
    if (oauth::FLOW().handle) break;
  }
  EXPECT_TRUE(host_.call("oauth_cancel", Json::object()));
  EXPECT_EQ(waiting.get()->json(), (Json{{"success", false}, {"error", "OAuth cancelled"}}));

  server_.route("/login/device/code", json_reply({{"device_code", "d"}, {"user_code", "U-1"}, {"verification_uri", "https://v"}, {"interval", 0}}));
  auto code = host_.call("oauth_github_device_start", Json{{"req", {{"client_id", " cid "}}}});
  ASSERT_TRUE(code) << code.error();
  // Comparing the printed text also fixes the order of the keys. The provider's interval 0 comes
  // back as 1, and the lifetime it left out as 900.
  EXPECT_EQ(code->json().dump(), R"({"device_code":"d","user_code":"U-1","verification_uri":"https://v","interval":1,"expires_in":900})");
  // The device flow separates the scopes with spaces, while the browser sign-in to GitHub uses
  // commas.
  EXPECT_EQ(query_of("?" + requests_to("/login/device/code").at(0).body)["scope"], "repo read:org user:email write:public_key");
  EXPECT_EQ(host_.call("oauth_github_device_start", Json{{"req", {{"client_id", " "}}}}).error(), "GitHub client_id is required");
  oauth::set_http_timeouts({std::chrono::milliseconds(15000), std::chrono::milliseconds(300)});
  server_.queue("/login/device/code", testing_http::delayed(std::chrono::milliseconds(1500), {200, "{}"}));
  // As the delayed answer comes too late, the start command fails with an error of the call, not
  // with a reply that has "success" false.
  auto stalled = host_.call("oauth_github_device_start", Json{{"req", {{"client_id", "cid"}}}});
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("device code: ")) << stalled.error();
}

}  // namespace
