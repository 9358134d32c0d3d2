// The managed block of ~/.ssh/config: its exact text, how it is merged into the user's own file,
// and the refusals that leave the file as it was. Through the command table, in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "branches_harness.hpp"
#include "git_fixture.hpp"
#include "reply_compare.hpp"
#include "ssh/config.hpp"
#include "ssh/hosts.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Sends host lists through the write command and compares whole files, so spacing, quoting and
// line order in the managed block are all fixed by the expected text. The merge is also tested
// directly on strings, while the command tests cover what only a real file shows: its mode, its
// modification time, links and old include files. A reply holds either a JSON value or an error
// text, and after a refusal the tests read the file again where it could have changed. The paths
// come from the sandbox's home, so the sandbox must stay the first member.
struct SshConfig : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  fs::path ssh = sandbox.home() / ".ssh";
  fs::path config = sandbox.home() / ".ssh/config";

  Reply write(const std::string& profile, Json hosts) {
    return h.call("ssh_write_config", {{"profile_id", profile}, {"hosts", std::move(hosts)}});
  }
};

// Leaves out the user, which makes the block fall back to "User git". Cases that need a user, or
// no identities_only field, build their JSON by hand.
Json entry(const std::string& name, const std::string& identity, bool only = true) {
  return {{"host", name}, {"identity_file", identity}, {"identities_only", only}};
}

// The path is quoted because of its space, and its "~" is written unexpanded. Each host section
// ends with a blank line, also the last one before the end marker.
const std::string kWorkBlock =
    "# BEGIN dovrelan-active\n"
    "# profile: work\n"
    "Host gitsrv.test\n"
    "    IdentityFile \"~/.ssh/id a\"\n"
    "    IdentitiesOnly yes\n"
    "    User git\n"
    "\n"
    "# END dovrelan-active\n";

// Returns the nanoseconds too, since a rewrite within the same second would not show in whole
// seconds.
struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

}  // namespace

TEST_F(SshConfig, BlockTextForEachKindOfHost) {
  auto r = write("work", Json::array({entry("gitsrv.test", "~/.ssh/id a")}));
  ASSERT_EQ(r, Reply(Json{{"success", true}, {"path", config.string()}, {"error", nullptr}}));
  EXPECT_EQ(read_file(config), kWorkBlock);
  struct stat st {};
  ::stat(config.c_str(), &st);
  // The mask removes the file type bits and leaves the permission bits, which must be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The profile's slash and space become "_" while "ö" stays. BitBucket.org is matched without
  // regard to case but written as typed, and gains the altssh name with port 443; altssh itself
  // needs only the port. A null user counts as none given. IdentitiesOnly appears only when the
  // field is true, and a no-break space forces quotes as a plain space does.
  ASSERT_TRUE(write("profile-7/ö x", Json::array({
                                          {{"host", " BitBucket.org "}, {"identity_file", " /k/bb "}, {"user", "ada"}},
                                          {{"host", "altssh.bitbucket.org"}, {"identity_file", "/k/alt"}, {"user", nullptr}},
                                          entry("gitsrv.test", "/k/nb\u00a0sp", false),
                                      }))
                  .has_value());
  EXPECT_EQ(read_file(config),
            "# BEGIN dovrelan-active\n"
            "# profile: profile-7_ö_x\n"
            "Host BitBucket.org altssh.bitbucket.org\n"
            "    HostName altssh.bitbucket.org\n"
            "    Port 443\n"
            "    IdentityFile /k/bb\n"
            "    User ada\n"
            "\n"
            "Host altssh.bitbucket.org\n"
            "    Port 443\n"
            "    IdentityFile /k/alt\n"
            "    User git\n"
            "\n"
            "Host gitsrv.test\n"
            "    IdentityFile \"/k/nb\u00a0sp\"\n"
            "    User git\n"
            "\n"
            "# END dovrelan-active\n");

  // A 40-character profile name is cut to 32. With no hosts the block is still written, because
  // the file already exists.
  ASSERT_TRUE(write(std::string(40, 'p'), Json::array()).has_value());
  EXPECT_EQ(read_file(config), "# BEGIN dovrelan-active\n# profile: " + std::string(32, 'p') +
                                   "\n# (no SSH hosts for this profile)\n# END dovrelan-active\n");
  // The block it wrote is the one the identity lookup reads.
  ASSERT_TRUE(write("", Json::array({entry("gitsrv.test", "~/.ssh/id a")})).has_value());
  // The lookup returns the value with its quotes, exactly as it stands in the file.
  EXPECT_EQ(ssh::resolve_identity_for_host("gitsrv.test"), "\"~/.ssh/id a\"");
}

TEST_F(SshConfig, MergeKeepsTheUsersLines) {
  const std::string block = "# BEGIN dovrelan-active\n# profile: p\n# END dovrelan-active\n";
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  // A block added at the end gets one blank line before it, and a missing line feed is supplied
  // first. A block that replaces an old one takes its place with no extra line. Markers count when
  // indented, followed by blanks or a carriage return, or ending in another suffix such as
  // "-legacy". Lines outside the blocks keep their own endings, so "Host z" stays without a line
  // feed.
  const std::vector<Case> cases = {
      {"empty", "", block},
      {"no final line feed", "Host a\n  User b", "Host a\n  User b\n\n" + block},
      {"final line feed", "Host a\n", "Host a\n\n" + block},
      {"old block in place",
       "Host a\n# BEGIN dovrelan-active\nHost old\n# END dovrelan-active\nHost z\n",
       "Host a\n" + block + "Host z\n"},
      {"two blocks become one at the first",
       "Host a\n  # BEGIN dovrelan-legacy  \nHost old\n# END dovrelan-legacy\nHost m\n"
       "# BEGIN dovrelan-active\nHost new\n# END dovrelan-active\nHost z",
       "Host a\n" + block + "Host m\nHost z"},
      {"crlf lines", "Host a\r\n# BEGIN dovrelan-active\r\n# END dovrelan-active\r\n", "Host a\r\n" + block},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh::merge_managed_block(c.before, block), c.after) << c.name;
  // Without an end marker nothing tells where the block stops, and taking the rest of the file
  // would drop the user's "Host b".
  EXPECT_EQ(ssh::merge_managed_block("Host a\n# BEGIN dovrelan-active\nHost b\n", block),
            std::unexpected(std::string(
                "Dovrelan's block in ~/.ssh/config has no closing # END dovrelan line; fix the file by hand")));
}

TEST_F(SshConfig, FileIsWrittenOnlyWhenItsTextChanges) {
  // No hosts and no file: nothing is created, not even the folder.
  EXPECT_EQ(write("work", Json::array()), Reply(Json{{"success", true}, {"path", config.string()}, {"error", nullptr}}));
  EXPECT_FALSE(fs::exists(ssh));

  write_file(config, "Host mine\n    User me");
  ASSERT_TRUE(write("work", Json::array({entry("gitsrv.test", "~/.ssh/id a")})).has_value());
  EXPECT_EQ(read_file(config), "Host mine\n    User me\n\n" + kWorkBlock);
  // The pause of 20 ms after this lets the clock move on, so a second write of the same text would
  // show as a new time.
  auto before = mtime_of(config);
  ::usleep(20'000);
  ASSERT_TRUE(write("work", Json::array({entry("gitsrv.test", "~/.ssh/id a")})).has_value());
  auto after = mtime_of(config);
  EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec);

  // An unterminated block: refused, file unchanged.
  const std::string broken = "Host a\n# BEGIN dovrelan-active\nHost b\n";
  write_file(config, broken);
  EXPECT_EQ(write("work", Json::array()),
            Reply(std::unexpected(
                std::string("Dovrelan's block in ~/.ssh/config has no closing # END dovrelan line; fix the file by hand"))));
  EXPECT_EQ(read_file(config), broken);

  // A link at the file's place becomes a file of its own; its target stays as it was.
  write_file(sandbox.home() / "dotfiles/ssh_config", "Host dot\n");
  // The link can't be created while a file holds the name.
  fs::remove(config);
  fs::create_symlink(sandbox.home() / "dotfiles/ssh_config", config);
  ASSERT_TRUE(write("work", Json::array()).has_value());
  EXPECT_FALSE(fs::is_symlink(config));
  EXPECT_EQ(read_file(sandbox.home() / "dotfiles/ssh_config"), "Host dot\n");

  fs::remove(config);
  fs::create_directory(config);
  auto r = write("work", Json::array());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Cannot read ~/.ssh/config: ")) << r.error();
}

TEST_F(SshConfig, BadValuesAreRefusedBeforeAnythingChanges) {
  write_file(config, "Host mine\n");
  // An old include file is put here to show that a refused call doesn't do the cleanup either.
  write_file(ssh / "config.d/dovrelan-work.conf", "Host old\n");
  // A line feed in a path would start a new directive, and a leading hyphen can be read as an
  // option. The bytes c2 85 are a control character in UTF-8, so the check goes beyond ASCII. An
  // empty user is refused, although a null one means the default.
  const std::vector<Json> bad_hosts = {
      entry("a b", "/k"),
      entry("-oProxyCommand=x", "/k"),
      entry(" ", "/k"),
      entry("gitsrv.test*", "/k"),
      entry("gitsrv.test", "/k\"x"),
      entry("gitsrv.test", "/k\nHost *"),
      entry("gitsrv.test", "/k\xc2\x85x"),
      entry("gitsrv.test", "  "),
      {{"host", "gitsrv.test"}, {"identity_file", "/k"}, {"user", "-ada"}},
      {{"host", "gitsrv.test"}, {"identity_file", "/k"}, {"user", ""}},
      {{"host", "gitsrv.test"}, {"identity_file", "/k"}, {"user", "a@b"}},
  };
  // Each bad entry follows a valid one, so a single bad value must refuse the whole list and not
  // write the valid part.
  for (const auto& bad : bad_hosts)
    EXPECT_EQ(write("work", Json::array({entry("ok.test", "/k"), bad})),
              Reply(std::unexpected(std::string("Invalid SSH config value"))))
        << bad.dump();
  EXPECT_EQ(read_file(config), "Host mine\n");
  EXPECT_TRUE(fs::exists(ssh / "config.d/dovrelan-work.conf"));

  // These fail while the request is decoded. The field identities_only may be absent, as in the
  // block test, but not null.
  const std::vector<std::pair<Json, std::string>> undecodable = {
      {{{"profile_id", "p"}}, "missing field `hosts`"},
      {{{"profile_id", "p"}, {"hosts", Json::array({{{"host", "h"}}})}}, "missing field `identity_file`"},
      {{{"profile_id", "p"}, {"hosts", Json::array({{{"host", "h"}, {"identity_file", "/k"}, {"identities_only", nullptr}}})}},
       "invalid type: null, expected a boolean"},
  };
  for (const auto& [req, text] : undecodable)
    EXPECT_EQ(h.call("ssh_write_config", req),
              Reply(std::unexpected("invalid args `req` for command `ssh_write_config`: " + text)));

  // A valid write clears Dovrelan's old include files and nothing else there.
  write_file(ssh / "config.d/mine.conf", "Host mine2\n");
  // Each name matches only half of the pattern: this one has the prefix but not the final ".conf",
  // and mine.conf has the ending but not the prefix.
  write_file(ssh / "config.d/dovrelan-x.conf.bak", "x\n");
  ASSERT_TRUE(write("work", Json::array()).has_value());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(ssh / "config.d")) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dovrelan-x.conf.bak", "mine.conf"}));
}
