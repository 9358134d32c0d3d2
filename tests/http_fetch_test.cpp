// The interface's guarded HTTP fetch against real servers on loopback addresses: what is refused
// before sending, what is sent, redirects, the body cap, and the address actually connected to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "branches_harness.hpp"
#include "http_fetch/http_fetch.hpp"
#include "loopback_http.hpp"
#include "net.hpp"

using namespace dovrelan;
using dovrelan::testing::CommandHarness;
using testing_http::LoopbackServer;
using testing_http::Response;

namespace {

// The error of a result, or empty text for a success.
template <class T, class E> std::string failure(const std::expected<T, E>& r) { return r ? std::string() : std::string(r.error()); }

// The entries of `extra` are written after the URL, so a "url" among them would replace the first
// argument.
Json fetch_req(const std::string& url, Json extra = Json::object()) {
  Json req{{"url", url}};
  for (auto& [k, v] : extra.items()) req[k] = v;
  return req;
}

// Runs the command expecting it to fail and returns the error text. An unexpected success is
// recorded with the reply in the message and gives empty text, so a comparison with a real error
// text fails as well.
std::string refusal(CommandHarness& h, Json req) {
  auto r = h.call("http_fetch", std::move(req));
  EXPECT_FALSE(r.has_value()) << (r ? r->dump() : "");
  return r ? "" : r.error();
}

// The counterpart of `refusal`: expects success and returns the reply as JSON. The error is
// streamed only when the expectation fails, so `r.error()` is not touched on a success. After a
// failure the caller goes on with a null value.
Json answer(CommandHarness& h, Json req) {
  auto r = h.call("http_fetch", std::move(req));
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? r->json() : Json();
}

}  // namespace

// Calls `validate_url` directly with the real address check, so the table needs neither a server
// nor the command harness. A host counts by the address it stands for, not by its spelling.
TEST(HttpFetch, MetadataHostsAreRefusedHoweverSpelled) {
  struct Case {
    const char* url;
    bool blocked;
  };
  const Case cases[] = {
      {"http://169.254.169.254/latest", true},
      {"http://2852039166/", true},               // decimal
      {"http://0xa9fea9fe/", true},               // hexadecimal
      {"http://0251.0376.0251.0376/", true},      // octal
      {"http://169.254.169.254./", true},         // trailing dot
      {"http://169.254.43518/", true},            // three parts
      {"http://0.0.0.0:8080/", true},
      {"http://[fe80::1]/", true},
      {"http://[febf::1]/", true},
      {"http://[::]/", true},
      {"http://[::ffff:169.254.169.254]/", true},  // IPv4-mapped, dotted
      {"http://[::ffff:a9fe:a9fe]/", true},        // IPv4-mapped, hexadecimal
      {"http://[::169.254.169.254]/", true},       // IPv4-compatible
      {"http://[::ffff:0.0.0.0]/", true},
      {"http://[FD00:EC2::254]/", true},
      {"http://[fd00:ec2:0:0::254]/", true},       // the same address written longer
      {"http://metadata.google.internal/", true},
      {"http://METADATA.Google.Internal./", true},
      {"http://a.b.metadata.google.internal/", true},
      {"http://metadata.goog./x", true},
      // The other clouds' metadata addresses, and IPv4 addresses carried inside IPv6 ones.
      {"http://169.254.170.2/v2/credentials", true},
      {"http://100.100.100.200/latest/meta-data", true},
      {"http://1684301000/", true},                // 100.100.100.200, decimal
      {"http://192.0.0.192/opc/v1/", true},
      {"http://168.63.129.16/machine", true},
      {"http://[fd20:ce::254]/", true},
      {"http://[fd00:c1::a9fe:a9fe]/", true},
      {"http://[::ffff:100.100.100.200]/", true},
      {"http://[::a9fe:a9fe]/", true},             // IPv4-compatible, hexadecimal
      {"http://[64:ff9b::a9fe:a9fe]/", true},      // NAT64
      {"http://[64:ff9b::169.254.169.254]/", true},
      {"http://[64:ff9b::6464:64c8]/", true},      // NAT64 of 100.100.100.200
      {"http://[2002:a9fe:a9fe::]/", true},        // 6to4
      {"http://[2002:a9fe:a9fe:1::1]/", true},
      {"http://[2002:c000:c0::1]/", true},         // 6to4 of 192.0.0.192
      {"http://127.0.0.1/", false},
      {"http://localhost/", false},
      {"http://10.0.0.1/", false},
      {"http://192.168.0.1/", false},
      {"http://169.255.0.1/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[fec0::1]/", false},
      {"http://[fd00:ec2::255]/", false},
      {"http://100.100.100.201/", false},
      {"http://192.0.0.193/", false},
      {"http://[64:ff9b::7f00:1]/", false},        // NAT64 of 127.0.0.1
      {"http://[64:ff9b::1:a9fe:a9fe]/", false},   // not the NAT64 prefix
      {"http://[2002:7f00:1::]/", false},
      {"http://[2001:db8::a9fe:a9fe]/", false},
      // Translated (::ffff:0:0/96), local NAT64 (64:ff9b:1::/48, wherever its prefix length puts the
      // address) and Teredo (the client's address inverted in the last 32 bits).
      {"http://[::ffff:0:169.254.169.254]/", true},
      {"http://[::ffff:0:0.0.0.0]/", true},
      {"http://[64:ff9b:1::a9fe:a9fe]/", true},             // prefix of 96 bits
      {"http://[64:ff9b:1:ffff:ffff:ffff:a9fe:a9fe]/", true},
      {"http://[64:ff9b:1:a9fe:a9:fe00::]/", true},         // 48 bits
      {"http://[64:ff9b:1:a9:fe:a9fe::]/", true},           // 56 bits
      {"http://[64:ff9b:1:aa:a9:fea9:fe00:0]/", true},      // 64 bits
      {"http://[64:ff9b:1:aa:64:6464:c800:0]/", true},      // 100.100.100.200, 64 bits
      // A translator ignores the suffix after the address and the octet at bits 64 to 71.
      {"http://[64:ff9b:1:a9fe:a9:fe00::1]/", true},        // 48 bits
      {"http://[64:ff9b:1:a9fe:ffa9:feff:ffff:ffff]/", true},
      {"http://[64:ff9b:1:a9:fe:a9fe:0:1]/", true},         // 56 bits
      {"http://[64:ff9b:1:a9:ffe:a9fe:ffff:ffff]/", true},
      {"http://[64:ff9b:1:0:a9:fea9:fe00:1]/", true},       // 64 bits
      {"http://[64:ff9b:1:0:ffa9:fea9:feff:ffff]/", true},
      {"http://[64:ff9b:1:c0:0:c0:ffff:ffff]/", true},    // 192.0.0.192, 56 bits
      {"http://[64:ff9b:1::]/", true},                      // 0.0.0.0 at every placement
      {"http://[64:ff9b:1:0:ff00::]/", true},
      {"http://[64:ff9b:1::1]/", false},                    // 0.0.0.1 at 96 bits, the rest padding
      {"http://[64:ff9b:1:808:8:800:0:1]/", false},         // 8.8.8.8 after 48 bits, a suffix
      {"http://[2001:0:4136:e378:8000:63bf:5601:5601]/", true},
      {"http://[2001::ffff:ffff]/", true},                  // 0.0.0.0
      {"http://[::ffff:0:127.0.0.1]/", false},
      {"http://[64:ff9b:1::7f00:1]/", false},
      {"http://[64:ff9b:1::808:808]/", false},
      {"http://[64:ff9b:1:808:8:800::]/", false},           // 8.8.8.8 after 48 bits
      {"http://[64:ff9b:2::a9fe:a9fe]/", false},            // outside the local NAT64 block
      {"http://[2001:0:4136:e378:8000:63bf:80ff:fffe]/", false},  // Teredo of 127.0.0.1
      {"http://[2001:1::5601:5601]/", false},               // not Teredo
      {"http://xmetadata.google.internal/", false},
      {"http://metadata.google.internal.example/", false},
  };
  for (const auto& c : cases) {
    auto r = http_fetch::validate_url(c.url, http_fetch::is_blocked_address);
    // `failure` gives empty text for an accepted URL, so a blocked host that slips through shows
    // up as a mismatch with its URL printed.
    if (c.blocked) EXPECT_EQ(failure(r), "Blocked URL host") << c.url;
    else EXPECT_TRUE(r.has_value()) << c.url << ": " << failure(r);
  }
}

// The server has no routes and serves only as a witness: many of the cases point at it, and at the
// end it must have seen no request.
TEST(HttpFetch, RequestsRefusedBeforeSending) {
  LoopbackServer server;
  CommandHarness h;
  struct Case {
    Json req;
    std::string error;
  };
  // The errors show what is normalized first: " head " is trimmed and upper-cased before it is
  // refused as HEAD, and blanks around the URL do no harm. An empty method is refused, not taken
  // as a default. In a bad header name CR and LF appear as \x0D and \x0A, so the message itself
  // stays on one line.
  const std::vector<Case> cases = {
      {fetch_req("http://[::ffff:169.254.169.254]/"), "Blocked URL host"},
      {fetch_req("ftp://x/"), "Unsupported URL scheme: ftp"},
      {fetch_req("mailto:someone@example.com"), "Unsupported URL scheme: mailto"},
      {fetch_req("  " + server.base() + "/ok  ", {{"method", " head "}}), "Unsupported HTTP method: HEAD"},
      {fetch_req(server.base() + "/ok", {{"method", ""}}), "Unsupported HTTP method: "},
      // A header the wire cannot carry fails as a request failure naming the header (never its
      // value), with nothing sent.
      {fetch_req(server.base() + "/ok", {{"headers", {{"X-Ok", "a\r\nX-Injected: 1"}}}}),
       "error sending request for url (" + server.base() + "/ok): header X-Ok has CR, LF or NUL in its value"},
      {fetch_req(server.base() + "/ok", {{"headers", {{"Accept", "x"}, {"X-Resolve-Key", "secret\n"}}}}),
       "error sending request for url (" + server.base() + "/ok): header X-Resolve-Key has CR, LF or NUL in its value"},
      {fetch_req(server.base() + "/ok", {{"headers", {{"Authorization", "Bearer a\rb"}}}}),
       "error sending request for url (" + server.base() + "/ok): header Authorization has CR, LF or NUL in its value"},
      {fetch_req(server.base() + "/ok", {{"headers", {{"Bad Name", "v"}}}}),
       "error sending request for url (" + server.base() + "/ok): invalid header name \"Bad Name\""},
      {fetch_req(server.base() + "/ok", {{"headers", {{"X\r\nY", "v"}}}}),
       "error sending request for url (" + server.base() + "/ok): invalid header name \"X\\x0D\\x0AY\""},
  };
  // The whole text is compared, which also proves that no header value, such as "secret", gets
  // into the message.
  for (const auto& c : cases) EXPECT_EQ(refusal(h, c.req), c.error) << c.req.dump();
  // Without a scheme the URL cannot be parsed at all, which is a different error from an
  // unsupported scheme. Only the start is compared; the detail after it is left open.
  EXPECT_TRUE(refusal(h, fetch_req("relative/path")).starts_with("Invalid URL: ")) << "relative";
  // A number where text belongs fails while the arguments are decoded, so the error names the
  // command and its `req` argument.
  EXPECT_TRUE(refusal(h, Json{{"url", 5}}).starts_with("invalid args `req` for command `http_fetch`"));
  // One check covers every case above, because the same server stayed up through all of them.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFetch, SendsWhatWasAskedAndAnswersTheFinalResponse) {
  LoopbackServer server;
  // The body mixes a valid two-byte é (C3 A9) with a lone FF, which can never occur in UTF-8. The
  // headers bring a repeated name, a value in Latin-1 bytes and a value with a tab, one for each
  // rule checked below.
  server.route("/echo", {201, std::string("caf\xC3\xA9 \xFF end"), true,
                         {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Latin", "\xE9t\xE9"}, {"X-Plain", "v\tw"}}});
  server.route("/missing", {404, "no such page"});
  server.route("/chunked", {200, std::string(200000, 'c'), true, {}, true});
  CommandHarness h;

  // The method is given in lower case with blanks around it, and one header has a blank name; that
  // header is skipped and does not fail the request.
  Json r = answer(h, fetch_req(server.base() + "/echo", {{"method", " post "},
                                                       {"headers", {{"X-Custom", "1"}, {" ", "skipped"}}},
                                                       {"body", "payload"}}));
  EXPECT_EQ(r["status"], 201);
  // The invalid byte FF becomes U+FFFD (EF BF BD) while the valid é stays as it was, so the body
  // can be carried as JSON text.
  EXPECT_EQ(r["body"], "caf\xC3\xA9 \xEF\xBF\xBD end");
  // The reply holds one value for a name: of the two Set-Cookie headers the later one wins and a=1
  // is gone.
  EXPECT_EQ(r["headers"]["set-cookie"], "b=2");
  EXPECT_EQ(r["headers"]["x-plain"], "v\tw");
  // A value with bytes outside ASCII is left out together with its name, not repaired as the body
  // is. The tab in X-Plain does not count as such a byte.
  EXPECT_FALSE(r["headers"].contains("x-latin"));
  // Names in the reply are lower-cased, so a caller has to look them up that way.
  EXPECT_FALSE(r["headers"].contains("Set-Cookie"));
  // The call has already returned, so the last recorded request is the one just made.
  auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "payload");
  EXPECT_EQ(sent.headers["x-custom"], "1");
  // Nothing of the client's own: no Accept, no form content type, no user agent.
  for (const char* name : {"accept", "content-type", "user-agent", "expect"}) EXPECT_FALSE(sent.headers.count(name)) << name;

  // A large body is sent without waiting for "100 Continue".
  answer(h, fetch_req(server.base() + "/echo", {{"method", "PUT"}, {"body", std::string(2 << 20, 'x')}}));
  EXPECT_FALSE(server.requests().back().headers.count("expect"));
  // 2 << 20 is 2,097,152 bytes; the equal size shows that the whole body arrived, not just its
  // first part.
  EXPECT_EQ(server.requests().back().body.size(), size_t(2 << 20));

  // An error status is still an answer: the 404 comes back as a success with its status and body,
  // and the caller has to look at the status.
  r = answer(h, fetch_req(server.base() + "/missing"));
  EXPECT_EQ(r["status"], 404);
  EXPECT_EQ(r["body"], "no such page");
  r = answer(h, fetch_req(server.base() + "/chunked"));
  // The chunks are joined again, with none of the framing left in the body: exactly 200,000
  // characters.
  EXPECT_EQ(r["body"].get<std::string>().size(), 200000u);
}

// Three servers give the kinds of hop: `plain` for redirects within one server, `other` for a
// second port, and `secure` for changes between http and https.
TEST(HttpFetch, RedirectsFollowThePolicyOnEveryHop) {
  // Declared before the server that is given its address, so it is destroyed after it.
  testing_http::TlsIdentity tls;
  // This setting belongs to no object of the test, so it would outlast it; the last line therefore
  // sets it again.
  net::set_trusted_ca_file(tls.ca_file());
  LoopbackServer plain;
  LoopbackServer other;
  LoopbackServer secure("127.0.0.1", &tls);
  // Builds the chain /hop1 to /hop6, in which hops 1 to 5 each redirect to the next and /hop6
  // answers. The starting point thus sets the number of redirects: five from /hop1, four from
  // /hop2.
  for (int i = 1; i <= 5; ++i) plain.route("/hop" + std::to_string(i), testing_http::redirect(302, "/hop" + std::to_string(i + 1)));
  plain.route("/hop6", {200, "end of chain"});
  plain.route("/to-metadata", testing_http::redirect(302, "http://169.254.169.254/latest"));
  // A 307 keeps method and body, so nothing but the change of server is in question here.
  plain.route("/to-other", testing_http::redirect(307, other.base() + "/landing"));
  plain.route("/to-https", testing_http::redirect(302, secure.base() + "/back"));
  plain.route("/plain-end", {200, "plain"});
  other.route("/landing", {200, "landed"});
  secure.route("/back", testing_http::redirect(302, plain.base() + "/plain-end"));
  secure.route("/ok", {200, "secure"});
  secure.route("/down", testing_http::redirect(302, plain.base() + "/plain-end"));
  CommandHarness h;

  // The URL in the message is the one that answered with the refused redirect, neither the target
  // nor the URL first asked for.
  auto refused = [](const std::string& url, std::string_view reason) {
    return fmt::format("error following redirect for url ({}): {}", url, reason);
  };
  EXPECT_EQ(answer(h, fetch_req(plain.base() + "/hop2"))["body"], "end of chain");  // four redirects
  // From /hop1 the hops 1 to 4 are followed and the fifth redirect, the one sent by /hop5, is
  // refused. Four is therefore the limit, and the error names /hop5.
  EXPECT_EQ(refusal(h, fetch_req(plain.base() + "/hop1")), refused(plain.base() + "/hop5", "too many redirects"));
  // The target is checked on the redirect itself, so an acceptable first URL cannot lead on to a
  // metadata address.
  EXPECT_EQ(refusal(h, fetch_req(plain.base() + "/to-metadata")),
            refused(plain.base() + "/to-metadata", "blocked redirect target"));
  // Only plain headers follow to another port: any other may be a credential under a name of its
  // service's own.
  const std::string cross = refused(plain.base() + "/to-other", "cross-origin redirect blocked with auth headers");
  // The name is given in capitals because the check must not depend on the case of header names.
  EXPECT_EQ(refusal(h, fetch_req(plain.base() + "/to-other", {{"headers", {{"AUTHORIZATION", "Bearer t"}}}})), cross);
  // X-Other looks like no credential and is refused all the same: the rule is a list of headers
  // that may pass, not a list of those that may not.
  for (const char* name : {"x-api-key", "PRIVATE-TOKEN", "X-Auth-Token", "Proxy-Authorization", "Cookie", "X-Goog-Api-Key",
                           "Ocp-Apim-Subscription-Key", "Job-Token", "X-JFrog-Art-Api", "X-Access-Key", "X-Key",
                           "X-Api-Signature", "Bearer", "X-Other"})
    EXPECT_EQ(refusal(h, fetch_req(plain.base() + "/to-other", {{"headers", {{name, "k"}}}})), cross) << name;
  // Refused means not sent at all: the second server has not seen even a request with the headers
  // removed. This must stand before the first redirect that is allowed to arrive.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(answer(h, fetch_req(plain.base() + "/to-other",
                                {{"headers", {{"Accept", "text/plain"}, {"user-agent", "t"}, {"Accept-Language", "tr"}}}}))["body"],
            "landed");
  // Stops the test here if nothing arrived, since `back()` on an empty list is undefined.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests().back().headers["accept-language"], "tr");
  // The transport itself carries nothing but plain headers to another host, whatever its caller's policy.
  net::HttpRequest direct{"GET", *net::parse_url(plain.base() + "/to-other"),
                          {{"X-JFrog-Art-Api", "k"}, {"Authorization", "Bearer t"}, {"Accept", "text/plain"}}};
  // The callback returns no objection to any hop, so whatever is missing at the other end was
  // removed by `net::send` itself. Unlike the command, it does not fail over the credentials but
  // follows without them. The 30 seconds only bound a hang.
  auto followed = net::send(direct, {std::chrono::steady_clock::now() + std::chrono::seconds(30)},
                            [](const auto&, const auto&) { return std::optional<std::string>(); });
  ASSERT_TRUE(followed.has_value());
  auto landed = other.requests().back().headers;
  EXPECT_EQ(landed["accept"], "text/plain");
  EXPECT_FALSE(landed.count("x-jfrog-art-api") || landed.count("authorization"));
  // The first URL decides about a downgrade: http → https → http is followed, https → http is not.
  EXPECT_EQ(answer(h, fetch_req(secure.base() + "/ok"))["body"], "secure");
  // Goes http, https, http. The last step leaves https, but the request began on http and so loses
  // nothing it was promised.
  EXPECT_EQ(answer(h, fetch_req(plain.base() + "/to-https"))["body"], "plain");
  // The same target as in the case before, now refused because the first URL was https.
  EXPECT_EQ(refusal(h, fetch_req(secure.base() + "/down")), refused(secure.base() + "/down", "insecure redirect downgrade"));
  net::set_trusted_ca_file("");
}

// All four statuses lead to /end, and the request that arrives there shows what became of the
// method, the body and its content type.
TEST(HttpFetch, RedirectsChangeMethodAsBrowsersDo) {
  LoopbackServer server;
  server.route("/303", testing_http::redirect(303, "/end"));
  server.route("/302", testing_http::redirect(302, "/end"));
  server.route("/307", testing_http::redirect(307, "/end"));
  server.route("/308", testing_http::redirect(308, "/end"));
  server.route("/end", {200, "end"});
  CommandHarness h;
  struct Case {
    const char* path;
    const char* method;
    const char* then_method;
    const char* then_body;
  };
  // A 303 turns PUT into GET, and a 302 does so for POST but leaves PATCH alone. 307 and 308 keep
  // the method and the body. Whenever the method becomes GET the body goes too.
  const Case cases[] = {
      {"/303", "PUT", "GET", ""},      {"/302", "POST", "GET", ""},    {"/302", "PATCH", "PATCH", "data"},
      {"/307", "POST", "POST", "data"}, {"/308", "DELETE", "DELETE", "data"},
  };
  for (const auto& c : cases) {
    answer(h, fetch_req(server.base() + c.path,
                        {{"method", c.method}, {"body", "data"}, {"headers", {{"Content-Type", "text/plain"}}}}));
    // The redirect makes two requests, and the last one recorded is the one to /end.
    auto last = server.requests().back();
    EXPECT_EQ(last.path, "/end");
    EXPECT_EQ(last.method, c.then_method) << c.path << " " << c.method;
    EXPECT_EQ(last.body, c.then_body) << c.path << " " << c.method;
    // Content-Type describes the body, so it must go when the body goes and stay when it stays.
    EXPECT_EQ(last.headers.count("content-type"), std::string(c.then_body).empty() ? 0u : 1u);
  }
}

TEST(HttpFetch, BodiesAreCappedAtTwelveMebibytes) {
  // 12 · 1024 · 1024 = 12,582,912. The limit is inclusive: a body of exactly this size passes and
  // one byte more is refused.
  const size_t cap = 12'582'912;
  LoopbackServer server;
  server.route("/exact", {200, std::string(cap, 'a')});
  server.route("/over", {200, std::string(cap + 1, 'a')});
  server.route("/over-chunked", {200, std::string(cap + 1, 'a'), true, {}, true});
  Response announced{200, "short"};
  // The body has five bytes, so the 20,000,000 in the expected error can come only from the
  // announced length. Such a response is refused on its header alone.
  announced.announced_length = 20'000'000;
  server.route("/announced", announced);
  CommandHarness h;

  EXPECT_EQ(answer(h, fetch_req(server.base() + "/exact"))["body"].get<std::string>().size(), cap);
  EXPECT_EQ(refusal(h, fetch_req(server.base() + "/over")), "Response body too large (12582913 bytes; max 12582912)");
  EXPECT_EQ(refusal(h, fetch_req(server.base() + "/announced")),
            "Response body too large (20000000 bytes; max 12582912)");
  // No length is announced for a chunked body, so the cap has to act while reading. How many bytes
  // were in by then is not fixed, hence only the text around the number is compared.
  std::string chunked = refusal(h, fetch_req(server.base() + "/over-chunked"));
  EXPECT_TRUE(chunked.starts_with("Response body too large (")) << chunked;
  EXPECT_TRUE(chunked.ends_with(" bytes; max 12582912)")) << chunked;
}

TEST(HttpFetch, ABodyThatStallsEndsAsABodyFailure) {
  LoopbackServer server;
  Response stalled{200, "partial", true, {}, true, true};
  server.route("/stall", stalled);
  CommandHarness h;
  // A timeout of 0 does not mean waiting forever, nor does it fail the request at once: the
  // response begins, and the error is that of its body.
  EXPECT_EQ(refusal(h, fetch_req(server.base() + "/stall", {{"timeout_ms", 0}})), "error decoding response body");
}

// Calls `fetch` directly, because the guard has to be replaced and the command takes none.
TEST(HttpFetch, TheConnectedAddressIsCheckedOnEveryHop) {
  // Loopback stands in for the metadata range: the guard refuses 127.0.0.1 and ::1.
  auto guard = [](const net::IpAddress& ip) {
    // Adds to the real check instead of replacing it. Both loopback forms are listed because
    // "localhost" may resolve to either.
    return http_fetch::is_blocked_address(ip) || ip == *net::parse_ip("127.0.0.1") || ip == *net::parse_ip("::1");
  };
  LoopbackServer refused;
  refused.route("/", {200, "must not be reached"});
  LoopbackServer relay("127.0.0.2");
  // The redirect names a host, not an address. Its text gives nothing to refuse, so only the
  // address it resolves to can stop it.
  relay.route("/hop", testing_http::redirect(302, "http://localhost:" + std::to_string(refused.port()) + "/"));
  relay.route("/ok", {200, "fine"});

  http_fetch::HttpFetchRequest direct{"http://localhost:" + std::to_string(refused.port()) + "/"};
  EXPECT_EQ(failure(http_fetch::fetch(direct, guard)), "Blocked URL host");
  http_fetch::HttpFetchRequest via{relay.base() + "/hop"};
  EXPECT_EQ(failure(http_fetch::fetch(via, guard)), "Blocked URL host");
  http_fetch::HttpFetchRequest fine{relay.base() + "/ok"};
  // A failed fetch falls back to an empty response, so it shows as a wrong body and not as access
  // to a missing value. The case proves that the guard does not simply refuse everything.
  EXPECT_EQ(http_fetch::fetch(fine, guard).value_or(http_fetch::HttpFetchResponse{}).body, "fine");
  EXPECT_TRUE(refused.requests().empty());
  // One request for /hop and one for /ok: the blocked redirect had really been received from the
  // relay before its target was refused.
  EXPECT_EQ(relay.requests().size(), 2u);
}
