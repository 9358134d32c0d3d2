// Commit signing: the colon listing parser over gpg's own shapes, the real listing with throwaway
// keys in a temporary key store, and the signing switch on real repositories.
#include <gtest/gtest.h>
#include <stdlib.h>


#include "branches_harness.hpp"
#include "git/gpg.hpp"
#include "reply_compare.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

using git::parse_gpg_list_output;

Json keys_json(std::string_view text) { return Json(parse_gpg_list_output(text)); }

TEST(GpgListParser, EachKeyOnceWithItsPrimaryFingerprintAndFirstUserId) {
  // The last 16 digits are the key ID in the `sec` line below.
  const std::string fpr = "0123456789ABCDEF0123456789ABCDEF01234567";
  std::string two_uids =
      "sec:u:255:22:89ABCDEF01234567:1700000000:::u:::scESC:::+:::ed25519:::0:\n"
      "fpr:::::::::" + fpr + ":\n"
      "grp:::::::::AAAA:\n"
      "uid:u::::1700000000::HASH1::Ann Example <ann@example.com>::::::::::0:\n"
      "uid:u::::1700000001::HASH2::Ann Other <ann@other.example>::::::::::0:\n"
      "ssb:u:255:18:1111222233334444:1700000000::::::e:::+:::cv25519::\n"
      "fpr:::::::::FFFF00001111222233334444555566667777:\n";
  // The first `uid` line wins, and the `fpr` after `ssb` belongs to the subkey and must not
  // replace the primary one. `expires` is null because the seventh field of `sec`, after the
  // creation time, is empty.
  Json ann{{"fingerprint", fpr}, {"key_id", "89ABCDEF01234567"}, {"uid", "Ann Example <ann@example.com>"},
           {"expires", nullptr}};
  EXPECT_EQ(keys_json(two_uids), Json::array({ann}));

  std::string crlf;
  // The same listing with each line ending in CR LF has to give the same result.
  for (char c : two_uids) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(keys_json(crlf), Json::array({ann}));

  // "sec" then "uid" without "fpr": the key ID stands in; an expiry is kept as printed.
  EXPECT_EQ(keys_json("sec:u:255:22:89ABCDEF01234567:1700000000:1800000000::u:::scESC::\n"
                      "uid:u::::::::Bob <bob@example.com>::\n"),
            Json::array({{{"fingerprint", "89ABCDEF01234567"},
                          {"key_id", "89ABCDEF01234567"},
                          {"uid", "Bob <bob@example.com>"},
                          {"expires", "1800000000"}}}));

  // A key without a user ID is left out, and its subkey's "fpr" never reaches the next key.
  EXPECT_EQ(keys_json("sec:u:255:22:AAAAAAAAAAAAAAAA:1::::\n"
                      "fpr:::::::::AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA:\n"
                      "ssb:u:255:18:BBBBBBBBBBBBBBBB:1::::\n"
                      "fpr:::::::::BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB:\n"
                      "sec:u:255:22:CCCCCCCCCCCCCCCC:1::::\n"
                      "uid:u::::::::Cy::\n"),
            Json::array({{{"fingerprint", "CCCCCCCCCCCCCCCC"},
                          {"key_id", "CCCCCCCCCCCCCCCC"},
                          {"uid", "Cy"},
                          {"expires", nullptr}}}));

  // Lines it does not know, short lines and a key still open at the end add nothing.
  EXPECT_EQ(keys_json("tru::1:1700000000:0:3:1:5\nsec\nuid\nfpr:::\nsec:u:255:22:DDDD:1::::\n"), Json::array());
  // Empty input is an empty list, not an error.
  EXPECT_EQ(keys_json(""), Json::array());
}

// A throwaway key store in a short folder (gpg-agent's socket path is limited to 108 bytes), made
// the current GNUPGHOME for the test; its agent is stopped at the end.
class GpgHome {
 public:
  GpgHome() {
    // mkdtemp fills in the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/gpgXXXXXX";
    path_ = ::mkdtemp(tmpl);
    fs::permissions(path_, fs::perms::owner_all);
    ::setenv("GNUPGHOME", path_.c_str(), 1);
  }
  ~GpgHome() {
    // Has to run while GNUPGHOME still names this store, since that is how gpgconf finds the agent
    // to stop. The folder goes last.
    run({"gpgconf", "--kill", "all"});
    ::unsetenv("GNUPGHOME");
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // `argv` holds the program first and must not be empty. A process that could not be run gives a
  // default GitRun, and one without an exit code is reported as -1.
  GitRun run(std::vector<std::string> argv) {
    git::ProcessSpec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    auto r = git::run_process(spec);
    if (!r) return {};
    return {r->exit_code.value_or(-1), std::move(r->out), std::move(r->err)};
  }
  // A new signing key with no passphrase; its fingerprint.
  std::string make_key(const std::string& uid, const std::string& expiry) {
    // Batch mode, loopback and the empty passphrase together keep gpg from asking anything.
    // `expiry` is in gpg's own notation, such as "never" or "2y".
    auto made = run({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key", uid,
                     "ed25519", "sign", expiry});
    EXPECT_EQ(made.code, 0) << made.err;
    auto listed = run({"gpg", "--with-colons", "--list-secret-keys", uid});
    // The leading newline ties the match to the start of a line. The first such line follows
    // `sec`, so it is the primary key's and not a subkey's.
    auto at = listed.out.find("\nfpr:");
    EXPECT_NE(at, std::string::npos) << listed.out;
    auto line = listed.out.substr(at + 1, listed.out.find('\n', at + 1) - at - 1);
    // The value sits between the last two colons: in "fpr:::::::::ABCD:" `end` is the final colon
    // and `start` the place just after the one before ABCD.
    auto end = line.rfind(':');
    auto start = line.rfind(':', end - 1) + 1;
    return line.substr(start, end - start);
  }

 private:
  fs::path path_;
};

// The signing commands take plain arguments, not a `req` record.
struct PlainCalls : CommandHarness {
  Reply call(const std::string& name, Json args) { return call_args(name, std::move(args)); }
  // Opens the repository and gives its id, or an empty string where the call is refused.
  // `repo_open` does take a `req` record, so it is wrapped here by hand.
  std::string open(const fs::path& path) {
    auto r = call("repo_open", Json{{"req", {{"path", path.string()}}}});
    return r ? r->json().value("repo_id", "") : "";
  }
};

// Each test gets a repository of its own with one commit, already opened in the harness under
// `id`.
struct Signing : ::testing::Test {
  GitSandbox sandbox;
  PlainCalls h;
  TestRepo repo;
  std::string id;

  void SetUp() override {
    repo.commit_file("f.txt", "one\n", "first");
    id = h.open(repo.path());
  }
  // Reads the repository's own configuration only. `--get-all` shows repeated values as several
  // lines, and a failing git, as for an absent key, becomes "<unset>", which an empty value cannot
  // be mistaken for.
  std::string local(const std::string& key) {
    auto r = run_git(repo.path(), {"config", "--local", "--get-all", key});
    if (r.code != 0) return "<unset>";
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  // An empty `repo_id` stands for the fixture's repository.
  Reply set_key(Json key, bool enabled, std::string repo_id = "") {
    return h.call("git_gpg_set_signing_key",
                  {{"repoId", repo_id.empty() ? id : repo_id}, {"key", std::move(key)}, {"enabled", enabled}});
  }
};

TEST_F(Signing, ListsTheRealSecretKeysAndSignsCommitsOnceSwitchedOn) {
  GpgHome gpg;
  EXPECT_EQ(h.call("git_gpg_list_keys", Json::object()), Reply(Json::array()));

  auto ann = gpg.make_key("Ann Example <ann@example.com>", "never");
  auto added = gpg.run({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-add-uid", ann,
                        "Ann Other <ann@other.example>"});
  ASSERT_EQ(added.code, 0) << added.err;
  // The primary user ID is set outright because a user ID added later may otherwise take that
  // place, and the listing reports just the first one.
  auto primary = gpg.run({"gpg", "--batch", "--quick-set-primary-uid", ann, "Ann Example <ann@example.com>"});
  ASSERT_EQ(primary.code, 0) << primary.err;
  auto bob = gpg.make_key("Bob Example <bob@example.com>", "2y");

  auto keys = h.call("git_gpg_list_keys", Json::object());
  ASSERT_TRUE(keys.has_value()) << keys.error();
  const Json& list = keys->json();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // For these keys the key ID is the last 16 digits of the fingerprint.
  EXPECT_EQ(list[0], (Json{{"fingerprint", ann}, {"key_id", ann.substr(ann.size() - 16)},
                              {"uid", "Ann Example <ann@example.com>"}, {"expires", nullptr}}));
  EXPECT_EQ(list[1]["fingerprint"], bob);
  EXPECT_EQ(list[1]["uid"], "Bob Example <bob@example.com>");
  ASSERT_TRUE(list[1]["expires"].is_string());
  // The exact expiry depends on when the test runs, so only a lower bound is checked.
  EXPECT_GT(std::stoll(list[1]["expires"].get<std::string>()), 1700000000);

  // The spaces show that the key is trimmed, and the short form that a key ID will do in place of
  // the fingerprint.
  EXPECT_EQ(set_key(" " + ann.substr(ann.size() - 16) + " ", true), Reply(Json(nullptr)));
  // No signing option is passed, so a signature can come only from the configuration just written.
  // `%G?` prints G for a good one.
  repo.git({"commit", "-q", "--allow-empty", "-m", "signed"});
  EXPECT_EQ(repo.git({"log", "-1", "--format=%G?"}), "G\n");
}

TEST_F(Signing, GpgThatCannotStartIsAnErrorText) {
  TempDir empty;
  // Copied before PATH is changed, because the pointer from getenv may not survive a setenv.
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  auto r = h.call("git_gpg_list_keys", Json::object());
  ::setenv("PATH", path.c_str(), 1);
  // The checks wait until PATH is back: a failing ASSERT leaves the test at once and would skip
  // the restore.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Failed to run gpg: ")) << r.error();
}

TEST_F(Signing, SwitchesOnWithTheTrimmedKeyAndOffByRemovingEveryGpgsign) {
  EXPECT_EQ(set_key(" ABCD ", true), Reply(Json(nullptr)));
  EXPECT_EQ(local("user.signingkey"), "ABCD");
  EXPECT_EQ(local("commit.gpgsign"), "true");

  // Off: the key is neither checked nor used, and user.signingkey stays.
  repo.git({"config", "--local", "--add", "commit.gpgsign", "true"});
  // Enabling with a key that begins with a dash is refused, as shown further down; disabling
  // accepts it.
  EXPECT_EQ(set_key("-x", false), Reply(Json(nullptr)));
  // Two values were stored by now, one from switching on and one added by hand. A plain `git
  // config --unset` refuses a key with several values, so all of them have to be removed together.
  EXPECT_EQ(local("commit.gpgsign"), "<unset>");
  EXPECT_EQ(local("user.signingkey"), "ABCD");
  EXPECT_EQ(set_key("", false), Reply(Json(nullptr)));  // nothing set: still null

  EXPECT_EQ(set_key("  ", true), Reply(std::unexpected(std::string("Key must be provided when enabling signing"))));
  // The dash is found behind a leading space, so trimming comes first.
  EXPECT_EQ(set_key(" -k", true), Reply(std::unexpected(std::string(
                                      R"({"code":"invalid_argument","message":"Signing key must not start with \"-\"","git_stderr":null,"repo_id":null})"))));
  // The repository is looked up before the key is checked.
  auto unknown = set_key("", true, "no-such-repo");
  // An empty key would bring "Key must be provided"; getting the repository's error instead proves
  // the order.
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(Json::parse(unknown.error())["code"], "repo_not_found");
  EXPECT_EQ(local("commit.gpgsign"), "<unset>");

  // `enabled` is left out, and the call is refused without assuming a value.
  auto missing = h.call("git_gpg_set_signing_key", {{"repoId", id}, {"key", "ABCD"}});
  EXPECT_FALSE(missing.has_value());
}

TEST_F(Signing, AHeldConfigurationLockFailsBothWaysWithGitsText) {
  EXPECT_EQ(set_key("ABCD", true), Reply(Json(nullptr)));
  // git creates `config.lock` exclusively before it writes, so a file already there makes each
  // change fail.
  write_file(repo.path() / ".git" / "config.lock", "");
  for (bool enabled : {false, true}) {
    auto r = set_key("ABCD", enabled);
    ASSERT_FALSE(r.has_value()) << enabled;
    EXPECT_NE(r.error().find("could not lock config file"), std::string::npos) << r.error();
  }
  fs::remove(repo.path() / ".git" / "config.lock");
  // Still true: the failed attempt to switch off changed nothing.
  EXPECT_EQ(local("commit.gpgsign"), "true");
}

}  // namespace
