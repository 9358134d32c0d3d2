// The SSH host lookups and the HTTPS-to-SSH rewrite pairs they decide, against SSH configuration
// files in a temporary home folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "git/https_to_ssh.hpp"
#include "git_fixture.hpp"
#include "ssh/hosts.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

struct SshHome : ::testing::Test {
  GitSandbox sandbox;
  void config(std::string_view text) { write_file(sandbox.home() / ".ssh/config", text); }
};

std::vector<std::string> pairs_for(std::initializer_list<std::string_view> urls, bool push) {
  std::set<std::string> seen;
  git::ArgList args;
  for (auto url : urls) git::push_unique_c(seen, args, url, push);
  return args;
}

}  // namespace

TEST_F(SshHome, DefaultSshDirFollowsHomeThenUserProfile) {
  EXPECT_EQ(ssh::default_ssh_dir(), sandbox.home() / ".ssh");
  std::string home = sandbox.home().string();
  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", "/profiles/ada", 1);
  EXPECT_EQ(ssh::default_ssh_dir(), fs::path("/profiles/ada/.ssh"));
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(ssh::default_ssh_dir(), fs::path(".ssh"));
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(SshHome, IdentityLookupFollowsHostLines) {
  config("IdentityFile /before/any/host\n"
         "# Host commented.test\n"
         "Host GITSRV.TEST\n"
         "    IdentityFile /keys/capitals\n"
         "HOST one.test two.test\n"
         "  identityfile   ~/.ssh/pair key  \n"
         "Host empty.test\n"
         "    IdentityFile \n"
         "    IdentityFile /keys/second-line\n"
         "Host *.corp.test\n"
         "    IdentityFile /keys/corp\n"
         "Host tab.test\n"
         "    IdentityFile\t/keys/tab\n"
         "Host *\r\n"
         "    IdentityFile /keys/everyone\r\n");
  struct Case {
    std::string host;
    ssh::CatchAll catch_all;
    std::optional<std::string> identity;
  };
  const std::vector<Case> cases = {
      {"two.test", ssh::CatchAll::Skip, "~/.ssh/pair key"},  // the second name of a line; keyword in any case
      {"one.test", ssh::CatchAll::Skip, "~/.ssh/pair key"},
      {"gitsrv.test", ssh::CatchAll::Skip, std::nullopt},     // names are case-sensitive
      {"GITSRV.TEST", ssh::CatchAll::Skip, "/keys/capitals"},
      {"empty.test", ssh::CatchAll::Skip, "/keys/second-line"},
      {"a.corp.test", ssh::CatchAll::Skip, "/keys/corp"},
      {"corp.test", ssh::CatchAll::Skip, std::nullopt},       // "*." needs something before the dot
      {"tab.test", ssh::CatchAll::Skip, std::nullopt},        // only "IdentityFile " with a space counts
      {"elsewhere.test", ssh::CatchAll::Skip, std::nullopt},
      {"elsewhere.test", ssh::CatchAll::Match, "/keys/everyone"},
      {"gitsrv.test", ssh::CatchAll::Match, "/keys/everyone"},
      {"tab.test", ssh::CatchAll::Match, "/keys/everyone"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh::resolve_identity_for_host(c.host, c.catch_all), c.identity)
        << c.host << (c.catch_all == ssh::CatchAll::Match ? " with" : " without") << " the catch-all";

  fs::remove(sandbox.home() / ".ssh/config");
  EXPECT_EQ(ssh::resolve_identity_for_host("one.test"), std::nullopt);
}

TEST(SshHosts, RemoteUrlHostAndConnectHost) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> urls = {
      {"git@gitsrv.test:team/app.git", "gitsrv.test"},
      {"  git@gitsrv.test:team/app.git \n", "gitsrv.test"},
      {"git@:app.git", ""},
      {"git@gitsrv.test", std::nullopt},
      {"ssh://ada@gitsrv.test:2222/team/app.git", "gitsrv.test:2222"},
      {"ssh://gitsrv.test/app.git", "gitsrv.test"},
      {"ssh://gitsrv.test", "gitsrv.test"},
      {"https://gitsrv.test/team/app.git", std::nullopt},
      {"ada@gitsrv.test:team/app.git", std::nullopt},
      {"/srv/app.git", std::nullopt},
  };
  for (const auto& [url, host] : urls) EXPECT_EQ(ssh::extract_ssh_host_from_remote_url(url), host) << url;

  for (auto web : {"bitbucket.org", "BitBucket.ORG", "BITBUCKET.ORG"})
    EXPECT_EQ(ssh::ssh_connect_host(web), ssh::kBitbucketSshHost) << web;
  EXPECT_EQ(ssh::ssh_connect_host("GitSrv.Test"), "GitSrv.Test");
  EXPECT_EQ(ssh::ssh_connect_host("www.bitbucket.org"), "www.bitbucket.org");
}

TEST_F(SshHome, RewritePairsOnlyForHostsWithTheirOwnIdentity) {
  config("Host gitsrv.test\n    IdentityFile /keys/k\n"
         "Host " + std::string(ssh::kBitbucketSshHost) + "\n    IdentityFile /keys/bb\n");
  const std::string fetch_pair = "url.git@gitsrv.test:.insteadOf=https://gitsrv.test/";
  struct Case {
    std::vector<std::string> urls;
    bool push;
    std::vector<std::string> pairs;
  };
  const std::vector<Case> cases = {
      {{"https://gitsrv.test/team/app.git"}, false, {"-c", fetch_pair}},
      {{"https://u@gitsrv.test/team/app.git"}, false, {"-c", "url.git@gitsrv.test:.insteadOf=https://u@gitsrv.test/"}},
      {{"https://u@gitsrv.test/a.git"}, true, {"-c", "url.git@gitsrv.test:.pushInsteadOf=https://u@gitsrv.test/"}},
      {{" HTTPS://gitsrv.test/a.git "}, false, {"-c", fetch_pair}},
      // Same authority twice: one pair; with and without a user: two.
      {{"https://gitsrv.test/a.git", "https://gitsrv.test/b.git", "https://u@gitsrv.test/c.git"},
       false,
       {"-c", fetch_pair, "-c", "url.git@gitsrv.test:.insteadOf=https://u@gitsrv.test/"}},
      // A secret in the URL would be on git's command line for every local user to read.
      {{"https://u:tok@gitsrv.test/team/app.git"}, false, {}},
      {{"https://:tok@gitsrv.test/team/app.git"}, false, {}},
      // "git@gitsrv.test:8443:" would make the port part of the path.
      {{"https://gitsrv.test:8443/team/app.git"}, false, {}},
      {{"https://gitsrv.test:/team/app.git"}, false, {}},
      {{"https://gitsrv.test"}, false, {}},
      {{"https://gitsrv.test/"}, false, {"-c", fetch_pair}},
      {{"https:///app.git"}, false, {}},
      {{"https://other.test/app.git"}, false, {}},
      {{"http://gitsrv.test/app.git", "git@gitsrv.test:app.git", "/srv/app.git"}, false, {}},
      // The service whose SSH host differs: found through its SSH host, and named by it.
      {{"https://BitBucket.org/team/app.git"},
       true,
       {"-c", "url.git@" + std::string(ssh::kBitbucketSshHost) + ":.pushInsteadOf=https://BitBucket.org/"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> seen;
    git::ArgList args;
    for (const auto& url : c.urls) git::push_unique_c(seen, args, url, c.push);
    EXPECT_EQ(args, c.pairs) << c.urls.front();
  }
}

TEST_F(SshHome, RewriteIgnoresACatchAllIdentity) {
  config("Host *\n    IdentityFile ~/.ssh/id_ed25519\n");
  EXPECT_TRUE(pairs_for({"https://gitsrv.test/team/app.git", "https://u@gitsrv.test/x.git"}, false).empty());
  config("Host gitsrv.test *\n    IdentityFile ~/.ssh/id_ed25519\n");
  EXPECT_EQ(pairs_for({"https://gitsrv.test/a.git", "https://other.test/b.git"}, false),
            (std::vector<std::string>{"-c", "url.git@gitsrv.test:.insteadOf=https://gitsrv.test/"}));
}

TEST(HttpsToSsh, HttpsUrlTest) {
  for (auto url : {"https://x", "HTTPS://x/y", "  hTtPs://x/y", "https://"})
    EXPECT_TRUE(git::is_https_remote_url(url)) << url;
  for (auto url : {"http://x/y", "https:/x", "", "ssh://x", "\xC3\xA9https://x", "https:"})
    EXPECT_FALSE(git::is_https_remote_url(url)) << url;
}
