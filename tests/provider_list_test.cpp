// The hosting repository listing against fake services on 127.0.0.1 that answer in the services'
// published shapes, and the strict readers of those answers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "branches_harness.hpp"
#include "loopback_http.hpp"
#include "provider/list_repos.hpp"
#include "provider/records.hpp"

using namespace dovrelan;
using dovrelan::testing::CommandHarness;
using testing_http::LoopbackServer;
using testing_http::Request;
using testing_http::Response;

namespace {

// The error of a result, or empty text for a success.
template <class T, class E> std::string failure(const std::expected<T, E>& r) { return r ? std::string() : std::string(r.error()); }

// The record varies with the id alone: even ids are private, and the name and page address end in
// the id, while the clone addresses are the same for all. Fields such as node_id and permissions
// do not reach the listing's output, so they also show that the reader passes over keys it does
// not use.
Json gh_repo(int id) {
  return {{"id", id},
          {"node_id", "R_" + std::to_string(id)},
          {"name", "r" + std::to_string(id)},
          {"full_name", "o/r" + std::to_string(id)},
          {"html_url", "https://example.test/o/r" + std::to_string(id)},
          {"clone_url", "https://example.test/o/r.git"},
          {"ssh_url", "git@example.test:o/r.git"},
          {"default_branch", "main"},
          {"language", nullptr},
          {"private", id % 2 == 0},
          {"owner", {{"login", "o"}, {"id", 1}, {"type", "User"}}},
          {"permissions", {{"admin", true}}}};
}

std::string query_value(const std::string& path, const std::string& key) {
  // The separator is part of the search text, so "page" does not match inside "per_page". In
  // "/user/repos?per_page=30&page=2" the text "?page=" is missing and "&page=" is found, which
  // gives "2".
  for (const char* sep : {"?", "&"}) {
    auto at = path.find(sep + key + "=");
    if (at == std::string::npos) continue;
    // Two is added for the separator and the equals sign around the key, which leaves the position
    // at the first character of the value.
    at += key.size() + 2;
    auto end = path.find('&', at);
    return path.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // A missing key and a key with an empty value both give empty text, and the callers here read
  // that as the first page.
  return "";
}

// GitHub's repository list: `pages` full pages of `per_page` and a Link to the next one; page
// `failing` answers 401 "bad".
void serve_github(LoopbackServer& server, int pages, int failing = 0) {
  // The handler runs after this function has returned, so the two numbers are captured by value.
  // The server is held by reference because its address is needed for the Link.
  server.handle_with([&server, pages, failing](const Request& r) -> Response {
    // A request without per_page would make stoi throw, so the Link built below repeats the
    // parameter for the pages that follow.
    int per_page = std::stoi(query_value(r.path, "per_page"));
    std::string page_text = query_value(r.path, "page");
    int page = page_text.empty() ? 1 : std::stoi(page_text);
    if (page == failing) return {401, "bad"};
    Json list = Json::array();
    // Ids run on across pages: with 30 per page, page 2 starts at (2 - 1) * 30 + 0 + 1 = 31. A
    // page beyond the last one gets an empty list.
    for (int i = 0; i < per_page && page <= pages; ++i) list.push_back(gh_repo((page - 1) * per_page + i + 1));
    Response res{200, list.dump()};
    // The last full page carries no Link, which is how the listing learns that nothing follows.
    // The rel="last" entry points at page 9 whatever the real count is, so following it by mistake
    // would show up in the requests.
    if (page < pages)
      res.headers.push_back({"Link", "<" + server.base() + "/user/repos?per_page=" + std::to_string(per_page) +
                                         "&page=" + std::to_string(page + 1) + ">; rel=\"next\", <" + server.base() +
                                         "/user/repos?page=9>; rel=\"last\""});
    return res;
  });
}

Json list_req(const std::string& platform, const std::string& api_url, Json extra = Json::object()) {
  // The token is padded with spaces on purpose. The header checks expect it without them, so each
  // listing test also relies on the command trimming it.
  Json req{{"platform", platform}, {"token", " t0k "}, {"api_url", api_url}};
  // Keys in extra are added last, so they can also override the three set above.
  for (auto& [k, v] : extra.items()) req[k] = v;
  return req;
}

}  // namespace

TEST(ProviderList, RefusalsBeforeAnyRequest) {
  CommandHarness h;
  struct Case {
    Json req;
    std::string error;
  };
  // The first case is wrong in two ways and gets the token message, so the token is checked before
  // the platform. The platform is lower-cased, including letters beyond ASCII, but not trimmed,
  // which is why " github" is refused with its space still in the message. A blank api_url or
  // username counts as missing.
  const std::vector<Case> cases = {
      {{{"platform", "nope"}, {"token", "  "}}, "token is required — connect a provider account first"},
      {{{"platform", " github"}, {"token", "t"}}, "unsupported platform:  github"},
      {{{"platform", "ÇÖP"}, {"token", "t"}}, "unsupported platform: çöp"},
      {{{"platform", "azure"}, {"token", "t"}, {"api_url", "   "}},
       "Azure DevOps needs the organization URL (https://dev.azure.com/<org>) in the account settings"},
      {{{"platform", "bitbucket"}, {"token", "t"}, {"username", " "}},
       "Bitbucket username or Atlassian email is required"},
  };
  for (const auto& c : cases) {
    auto r = h.call("provider_list_repos", c.req);
    // A call that succeeds gives an empty failure text, so a request that was wrongly accepted
    // fails this comparison as well.
    EXPECT_EQ(failure(r), c.error) << c.req.dump();
  }
  // Leaving per_page out is fine, as other tests do, but an explicit null is refused while the
  // arguments are being read.
  auto bad = h.call("provider_list_repos", {{"platform", "github"}, {"token", "t"}, {"per_page", nullptr}});
  EXPECT_TRUE(failure(bad).starts_with("invalid args `req` for command `provider_list_repos`")) << failure(bad);
  // The request may also come as an array of values in field order, and one with seven values is
  // too long.
  bad = h.call("provider_list_repos", Json::array({"github", "t", nullptr, 30, nullptr, nullptr, "extra"}));
  EXPECT_TRUE(failure(bad).find("invalid length 7") != std::string::npos) << failure(bad);
}

TEST(ProviderList, GithubPagesUntilAFailureKeepsWhatWasRead) {
  LoopbackServer server;
  // Five pages exist and the third fails, so two pages of 30 are read before the error.
  serve_github(server, 5, 3);
  CommandHarness h;
  // The platform name is accepted in mixed case, and all the slashes at the end of the address are
  // removed. Otherwise the path checked below would begin with several of them.
  Json r = h.ok("provider_list_repos", list_req("GitHub", server.base() + "///"));
  EXPECT_EQ(r["repos"].size(), 60u);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["message"], "Showing the first 60 repositories — loading more failed: GitHub API 401 Unauthorized: bad");
  auto sent = server.requests();
  // The failing page is the last request: it is not retried, and page 4 is not tried. The
  // assertion also guards the indexing below.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/user/repos?per_page=30&sort=updated&affiliation=owner,collaborator,organization_member");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer t0k");
  EXPECT_EQ(sent[0].headers["user-agent"], "Dovrelan/0.3.0");
  // Comparing the dumped text pins the order of the keys as well as their values. The number 2
  // comes out as the text "2", and the record is private because its id is even.
  EXPECT_EQ(r["repos"][1].dump(),
            R"({"id":"2","name":"r2","full_name":"o/r2","owner":"o","url":"https://example.test/o/r2",)"
            R"("clone_url":"https://example.test/o/r.git","ssh_url":"git@example.test:o/r.git",)"
            R"("default_branch":"main","language":null,"is_private":true})");

  // When the first page fails there is nothing to keep, so the whole call fails with the bare
  // service error instead of a partial list with a message.
  LoopbackServer first_fails;
  serve_github(first_fails, 5, 1);
  EXPECT_EQ(failure(h.call("provider_list_repos", list_req("github", first_fails.base()))),
            "GitHub API 401 Unauthorized: bad");
}

TEST(ProviderList, PageSizeAndCapLimits) {
  struct Case {
    Json extra;
    int pages;
    std::string per_page_sent;
    size_t repos;
    bool truncated;
  };
  // The page size is held between 1 and 100 and the cap between 1 and 2000, with defaults of 30
  // and 1000. For example, 25 pages of 100 offer 2500 repositories and a cap of 5000 is lowered to
  // 2000, while 12 pages offer 1200 and the default cap stops at 1000.
  const std::vector<Case> cases = {
      {{{"per_page", 0}, {"max_repos", 3}}, 9, "1", 3, true},
      {{{"per_page", 250}}, 1, "100", 100, false},
      {{{"max_repos", 0}}, 2, "30", 1, true},
      {{{"max_repos", 30}}, 2, "30", 30, true},  // a next page is announced
      {{{"max_repos", 30}}, 1, "30", 30, false},
      {{{"per_page", 100}, {"max_repos", 5000}}, 25, "100", 2000, true},
      {{{"per_page", 100}}, 12, "100", 1000, true},
  };
  CommandHarness h;
  for (const auto& c : cases) {
    // Each case gets a new server, so the first recorded request belongs to that case.
    LoopbackServer server;
    serve_github(server, c.pages);
    Json r = h.ok("provider_list_repos", list_req("github", server.base(), c.extra));
    EXPECT_EQ(r["repos"].size(), c.repos) << c.extra.dump();
    EXPECT_EQ(r["truncated"], c.truncated) << c.extra.dump();
    // Stopping at the cap sets truncated but gives no message; the message is kept for pages or
    // workspaces that failed.
    EXPECT_EQ(r["message"], nullptr);
    EXPECT_EQ(query_value(server.requests()[0].path, "per_page"), c.per_page_sent);
  }
}

TEST(ProviderList, PagingEndsAtAForeignRepeatedOrEmptyNextPage) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& base, int page)> next;  // the Link target after `page`
    bool empty_second_page;
    size_t requests;
  };
  // Each case announces a next page that must not be followed without end. With the same next
  // forever, page 1 leads to page 2, which names page 2 again, so paging stops after two requests.
  // A relative target is not resolved against the current address, so it ends paging after the
  // first request.
  const std::vector<Case> cases = {
      {"other host", [](const std::string&, int) { return "http://127.0.0.2:1/user/repos?page=2"; }, false, 1},
      {"relative", [](const std::string&, int) { return "/user/repos?page=2"; }, false, 1},
      {"the same next forever", [](const std::string& b, int) { return b + "/user/repos?page=2"; }, false, 2},
      {"empty pages that announce more", [](const std::string& b, int p) { return b + "/user/repos?page=" + std::to_string(p + 1); },
       true, 2},
  };
  CommandHarness h;
  for (const auto& c : cases) {
    LoopbackServer server;
    // The handler holds both the case and the server by reference. That works because the server
    // is created inside the loop and is gone before the next case begins.
    server.handle_with([&](const Request& r) -> Response {
      std::string page_text = query_value(r.path, "page");
      int page = page_text.empty() ? 1 : std::stoi(page_text);
      Json list = Json::array();
      // Page 1 holds a record in every case, so an empty page is met only after something has been
      // read.
      if (page == 1 || !c.empty_second_page) list.push_back(gh_repo(page));
      return {200, list.dump(), true, {{"Link", "<" + c.next(server.base(), page) + ">; rel=\"next\""}}};
    });
    Json r = h.ok("provider_list_repos", list_req("github", server.base()));
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // Ending paging in one of these ways counts as reaching the end of the list, so nothing is
    // reported as cut off.
    EXPECT_EQ(r["truncated"], false) << c.name;
  }
}

TEST(ProviderList, NextPageAddresses) {
  using net::Headers;
  struct LinkCase {
    std::string value;
    std::optional<std::string> next;
  };
  // The entry with rel="next" is taken wherever it stands, and extra spaces around the parameter
  // are allowed. The value must be quoted and in lower case, and the address must stand in angle
  // brackets and be plain ASCII. An entry that breaks this is skipped, so a later good one is
  // still found.
  const std::vector<LinkCase> links = {
      {R"(<https://h/a?page=2>; rel="next", <https://h/a?page=5>; rel="last")", "https://h/a?page=2"},
      {R"(<https://h/a?page=5>; rel="last", <https://h/b>;  rel = "next" )", "https://h/b"},
      {R"(https://h/bare; rel="next", <https://h/c>; rel="next")", "https://h/c"},
      {R"(<https://h/a>; rel=next)", std::nullopt},
      {R"(<https://h/a>; rel="NEXT")", std::nullopt},
      {"<https://h/\xC3\xA9>; rel=\"next\"", std::nullopt},
  };
  for (const auto& c : links) EXPECT_EQ(provider::link_next(Headers{{"Link", c.value}}), c.next) << c.value;

  const std::string current = "https://gitlab.test/api/v4/projects?membership=true&per_page=100&page=2&order_by=last_activity_at";
  // The header gives only a page number, so the next address is made from the current one: the old
  // page parameter is removed and the trimmed number is added at the end. The per_page parameter
  // must survive although its name ends the same way.
  EXPECT_EQ(provider::gitlab_next_page(Headers{{"X-Next-Page", " 3 "}}, current),
            "https://gitlab.test/api/v4/projects?membership=true&per_page=100&order_by=last_activity_at&page=3");
  // The rest of the query is kept as written, so %2C is not turned into a comma. The header name
  // is found in either letter case.
  EXPECT_EQ(provider::gitlab_next_page(Headers{{"x-next-page", "2"}}, "https://g.test/p?a=x%2Cy&page=1"),
            "https://g.test/p?a=x%2Cy&page=2");
  // A blank header means the same as a missing one: this was the last page.
  EXPECT_EQ(provider::gitlab_next_page(Headers{{"x-next-page", "  "}}, current), std::nullopt);
  EXPECT_EQ(provider::gitlab_next_page(Headers{}, current), std::nullopt);

  // Hosts are compared without regard to letter case, and a missing port counts as the scheme's
  // default, 443 for https.
  EXPECT_TRUE(provider::same_origin("https://H.test/a", "https://h.test:443/b"));
  EXPECT_FALSE(provider::same_origin("https://h.test/a", "http://h.test/a"));
  // A relative address has no origin of its own, so it does not match.
  EXPECT_FALSE(provider::same_origin("https://h.test/a", "/a"));
}

TEST(ProviderList, GitlabFollowsTheNextPageHeader) {
  LoopbackServer server;
  server.handle_with([](const Request& r) -> Response {
    // The first page's project has no namespace, which must read as an empty owner instead of
    // failing. Its visibility is "internal", which is not reported as private; only the second
    // page changes it to "private".
    Json project = {{"id", 7}, {"name", "p"}, {"path_with_namespace", "g/p"}, {"web_url", "https://gl.test/g/p"},
                    {"visibility", "internal"}, {"star_count", 3}};
    if (query_value(r.path, "page") == "2") {
      project["namespace"] = {{"path", "g"}, {"kind", "group"}};
      project["visibility"] = "private";
      return {200, Json::array({project}).dump()};
    }
    // The first request carries no page parameter and lands here, and the header then sends the
    // listing on to page 2, which has no such header and so ends it.
    return {200, Json::array({project}).dump(), true, {{"X-Next-Page", "2"}}};
  });
  CommandHarness h;
  Json r = h.ok("provider_list_repos", list_req("gitlab", server.base() + "/api/v4/"));
  ASSERT_EQ(r["repos"].size(), 2u);
  EXPECT_EQ(r["repos"][0]["owner"], "");
  EXPECT_EQ(r["repos"][0]["is_private"], false);
  EXPECT_EQ(r["repos"][1]["owner"], "g");
  EXPECT_EQ(r["repos"][1]["is_private"], true);
  EXPECT_EQ(server.requests()[1].path,
            "/api/v4/projects?membership=true&per_page=30&order_by=last_activity_at&page=2");
}

TEST(ProviderList, AzureDevops) {
  LoopbackServer server;
  // The three records differ in what decides the outcome: the first is disabled, the second is
  // public and has a branch and a clone address, and the third says nothing about visibility.
  Json repos = {{"count", 3},
                {"value",
                 {{{"id", "a1"}, {"name", "one"}, {"project", {{"name", "P"}}}, {"isDisabled", true}},
                  {{"id", "a2"}, {"name", "two"}, {"project", {{"name", "P"}, {"visibility", "public"}}},
                   {"defaultBranch", "refs/heads/main"}, {"remoteUrl", "https://az.test/P/_git/two"}},
                  {{"id", "a3"}, {"name", "three"}, {"project", {{"name", "P"}, {"id", "x"}}}, {"size", 0}}}}};
  server.route("/org/_apis/git/repositories?api-version=7.1", {200, repos.dump(), true, {{"Content-Type", "application/json; charset=utf-8"}}});
  // This is a sign-in page sent with status 200, so only its content type tells it apart from a
  // real answer.
  server.route("/html/_apis/git/repositories?api-version=7.1", {200, "<html>sign in</html>", true, {{"Content-Type", "text/html"}}});
  server.route("/gone/_apis/git/repositories?api-version=7.1", {404, "no org"});
  Json null_disabled = {{"value", {{{"id", "a"}, {"name", "n"}, {"project", {{"name", "P"}}}, {"isDisabled", nullptr}}}}};
  server.route("/nulls/_apis/git/repositories?api-version=7.1", {200, null_disabled.dump(), true, {{"Content-Type", "application/json"}}});
  CommandHarness h;

  // The cap is 2 and the answer holds 3 records. The disabled one is dropped before the cap is
  // applied, so exactly 2 remain and the list is not marked as truncated.
  Json r = h.ok("provider_list_repos", list_req("azure", server.base() + "/org/", {{"max_repos", 2}}));
  ASSERT_EQ(r["repos"].size(), 2u);  // the disabled one does not count
  EXPECT_EQ(r["truncated"], false);
  // The branch loses its "refs/heads/" prefix, and the full name is made from the project and
  // repository names. A missing web address becomes empty text, while a missing ssh address
  // becomes null.
  EXPECT_EQ(r["repos"][0].dump(),
            R"({"id":"a2","name":"two","full_name":"P/two","owner":"P","url":"","clone_url":"https://az.test/P/_git/two",)"
            R"("ssh_url":null,"default_branch":"main","language":null,"is_private":false})");
  // A project without a visibility is reported as private, so only one that says it is public is
  // shown as such.
  EXPECT_EQ(r["repos"][1]["is_private"], true);
  EXPECT_EQ(server.requests()[0].headers["authorization"], "Basic OnQwaw==");  // ":" + token

  EXPECT_EQ(failure(h.call("provider_list_repos", list_req("azure", server.base() + "/html"))),
            "Azure DevOps sign-in failed — check the personal access token and the organization URL");
  EXPECT_EQ(failure(h.call("provider_list_repos", list_req("azure", server.base() + "/gone"))),
            "Azure DevOps API 404 Not Found: no org");
  // Records may leave isDisabled out, as two of those above do, but a null there makes the whole
  // answer unreadable.
  EXPECT_EQ(failure(h.call("provider_list_repos", list_req("azure", server.base() + "/nulls"))),
            "Azure DevOps JSON parse failed: error decoding response body");
}

TEST(ProviderList, BitbucketWorkspacesAndTheirRepositories) {
  LoopbackServer server;
  // The clone list starts with an entry named "HTTPS" whose address is wrong, so the test fails if
  // link names are matched without regard to letter case or if the first entry is simply taken.
  auto repo = [](const std::string& ws, const std::string& name) {
    return Json{{"type", "repository"}, {"uuid", "{" + name + "}"}, {"name", name}, {"full_name", ws + "/" + name},
                {"is_private", true},
                {"links", {{"html", {{"href", "https://bb.test/" + ws + "/" + name}}},
                           {"clone", {{{"name", "HTTPS"}, {"href", "wrong"}}, {{"name", "https"}, {"href", "https://bb.test/c"}},
                                      {{"name", "ssh"}, {"href", "git@bb.test:c"}}}}}},
                {"mainbranch", {{"name", "trunk"}, {"type", "branch"}}}};
  };
  auto access = [](Json slug) { return Json{{"workspace", slug.is_null() ? Json(nullptr) : Json{{"slug", slug}}}}; };
  // A null workspace is passed over without an error. The slug "%2e%2e" is kept but its percent
  // signs are escaped again, which gives "%252e%252e" in the path, so it stays an ordinary name
  // and cannot turn into a step up.
  Json page1 = {{"values", {access("alpha"), access(nullptr), access("."), access(".."), access("%2e%2e")}},
                {"next", server.base() + "/2.0/user/workspaces?pagelen=100&page=2"}};
  // This page repeats alpha but adds beta, and that one new workspace is enough for paging to go
  // on.
  Json page2 = {{"values", {access("alpha"), access("beta")}}, {"next", server.base() + "/2.0/user/workspaces?pagelen=100&page=3"}};
  Json page3 = {{"values", {access("beta")}}, {"next", server.base() + "/2.0/user/workspaces?pagelen=100&page=4"}};
  server.route("/2.0/user/workspaces?pagelen=100", {200, page1.dump()});
  server.route("/2.0/user/workspaces?pagelen=100&page=2", {200, page2.dump()});
  server.route("/2.0/user/workspaces?pagelen=100&page=3", {200, page3.dump()});
  // The second record has no links, no main branch and no slash in its full name. The whole name
  // then serves as the owner, the web address is empty and the other missing values are null.
  Json alpha = {{"values", {repo("alpha", "a1"), {{"uuid", "{bare}"}, {"name", "bare"}, {"full_name", "bare"}, {"is_private", false}}}}};
  server.route("/2.0/repositories/alpha?role=member&pagelen=30&sort=-updated_on", {200, alpha.dump()});
  server.route("/2.0/repositories/%252e%252e?role=member&pagelen=30&sort=-updated_on", {200, Json{{"values", Json::array()}}.dump()});
  // One workspace that fails does not fail the call: what the others gave is kept, and the message
  // names the one that could not be listed.
  server.route("/2.0/repositories/beta?role=member&pagelen=30&sort=-updated_on", {403, "forbidden"});
  CommandHarness h;

  Json r = h.ok("provider_list_repos", list_req("bitbucket", server.base() + "/2.0", {{"username", " ada "}}));
  ASSERT_EQ(r["repos"].size(), 2u);
  EXPECT_EQ(r["repos"][0].dump(),
            R"({"id":"{a1}","name":"a1","full_name":"alpha/a1","owner":"alpha","url":"https://bb.test/alpha/a1",)"
            R"("clone_url":"https://bb.test/c","ssh_url":"git@bb.test:c","default_branch":"trunk","language":null,"is_private":true})");
  EXPECT_EQ(r["repos"][1].dump(),
            R"({"id":"{bare}","name":"bare","full_name":"bare","owner":"bare","url":"","clone_url":null,"ssh_url":null,)"
            R"("default_branch":null,"language":null,"is_private":false})");
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["message"], "Couldn't list repositories in: beta");
  // All the workspace pages are read before the first repository request, and the workspaces are
  // then asked in the order they were first seen, each once.
  std::vector<std::string> paths;
  for (const auto& req : server.requests()) paths.push_back(req.path);
  // Page 3 brings no new workspace, so its next page is not asked for; "." and ".." are never asked.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/2.0/user/workspaces?pagelen=100", "/2.0/user/workspaces?pagelen=100&page=2",
                       "/2.0/user/workspaces?pagelen=100&page=3", "/2.0/repositories/alpha?role=member&pagelen=30&sort=-updated_on",
                       "/2.0/repositories/%252e%252e?role=member&pagelen=30&sort=-updated_on",
                       "/2.0/repositories/beta?role=member&pagelen=30&sort=-updated_on"}));
  // This is "ada:t0k" in Base64, so both the username and the token were trimmed before being
  // joined.
  EXPECT_EQ(server.requests()[0].headers["authorization"], "Basic YWRhOnQwaw==");

  // With this username the token is sent as a Bearer token instead of being paired with the name
  // in a Basic header.
  h.ok("provider_list_repos", list_req("bitbucket", server.base() + "/2.0", {{"username", "x-token-auth"}}));
  EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer t0k");
}

TEST(ProviderList, BitbucketWorkspacePagesAreBounded) {
  LoopbackServer server;
  std::atomic<int> served = 0;
  server.handle_with([&](const Request& r) -> Response {
    // Each answer brings a new workspace and a new next address, so neither the repeated-page rule
    // nor the no-new-workspace rule can end the paging. Only a fixed limit on the number of pages
    // can.
    if (r.path.starts_with("/user/workspaces")) {
      ++served;
      Json page = {{"values", {{{"workspace", {{"slug", "w" + std::to_string(served)}}}}}},
                   {"next", server.base() + "/user/workspaces?page=" + std::to_string(served + 1)}};
      return {200, page.dump()};
    }
    return {200, Json{{"values", Json::array()}}.dump()};
  });
  CommandHarness h;
  h.ok("provider_list_repos", list_req("bitbucket", server.base(), {{"username", "u"}}));
  // Exactly 100 workspace pages are asked for, and the call still succeeds with what they held.
  EXPECT_EQ(served, 100);
}

TEST(ProviderRecords, AnswersAreReadStrictly) {
  using provider::read_answer;
  Json good = gh_repo(1);
  auto gh = [](const std::string& text) { return read_answer<std::vector<provider::GhRepo>>(text).has_value(); };
  Json no_owner = good;
  no_owner.erase("owner");
  Json negative = good;
  negative["id"] = -1;
  Json fraction = good;
  fraction["id"] = 1.5;
  // A record may also be written as an array of its values in field order, and the owner inside it
  // likewise. The language stands eighth, after three nulls for optional fields.
  Json as_array = Json::array({5, "n", "o/n", "https://x", nullptr, nullptr, nullptr, "C", false, {"o"}});
  Json short_array = Json::array({5, "n"});
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // One bad record refuses the whole list, as the case with a good record before the one without
  // an owner shows. A repeated key is an error in the record and in its owner, but not inside the
  // value of an unknown key, which is skipped without that check.
  const std::vector<Case> cases = {
      {"good", Json::array({good}).dump(), true},
      {"no owner", Json::array({good, no_owner}).dump(), false},
      {"negative id", Json::array({negative}).dump(), false},
      {"fractional id", Json::array({fraction}).dump(), false},
      {"record as array", Json::array({as_array}).dump(), true},
      {"too few values", Json::array({short_array}).dump(), false},
      {"repeated key", R"([{"id":1,"id":2,"name":"n","full_name":"f","html_url":"u","private":true,"owner":{"login":"o"}}])", false},
      {"repeated key in owner", R"([{"id":1,"name":"n","full_name":"f","html_url":"u","private":true,"owner":{"login":"o","login":"p"}}])", false},
      {"repeated key in an unknown value", R"([{"id":1,"name":"n","full_name":"f","html_url":"u","private":true,"owner":{"login":"o"},"x":{"a":1,"a":2}}])", true},
      {"not JSON", "[{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gh(c.text), c.reads) << c.name;
  auto as_arr = read_answer<std::vector<provider::GhRepo>>(Json::array({as_array}).dump());
  ASSERT_TRUE(as_arr);
  // Finding "C" here shows that the array's values went to the right fields and were not merely
  // accepted.
  EXPECT_EQ(provider::map_gh_repo(as_arr->at(0)).language, "C");

  // A project may leave its namespace out, but a namespace that is present must not be empty.
  EXPECT_FALSE(read_answer<std::vector<provider::GlProject>>(
      R"([{"id":1,"name":"n","path_with_namespace":"g/n","web_url":"u","namespace":{}}])"));
  // A null workspace reads as an absent value and the rest of the answer stays usable, which is
  // what lets the listing pass over such entries.
  auto ws = read_answer<provider::BbPaginated<provider::BbWorkspaceAccess>>(R"({"values":[{"workspace":null}]})");
  ASSERT_TRUE(ws);
  EXPECT_FALSE(ws->values[0].workspace);
}
