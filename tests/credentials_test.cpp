// Secrets in a private gnome-keyring through the command table and the command-line driver; the
// split-value store against a store that fails on request; the global credential helper with the
// real git.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "credentials.hpp"
#include "git/commands.hpp"
#include "git_fixture.hpp"
#include "keyring_fixture.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// n counts copies of the whole unit, not bytes, so a multi-byte character is never cut.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// What the command-line driver prints for its calls.
std::string cli(std::vector<std::string> args) {
  git::ProcessSpec spec;
  spec.program = DOVRELAN_CLI;
  spec.args = std::move(args);
  auto r = git::run_process(spec);
  // Only the printed output is returned. The exit status is not looked at, so a failing command is
  // recognised by its "error: " text, and a run that never happened by the placeholder.
  return r ? r->out : std::string("<no run>");
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "ğ" is C4 9F: C4 counts and
// 9F does not, which gives one character.
size_t count_chars(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Reaches the same secrets in two ways: host_ sends calls through the command table, and keyring_
// looks at the stored items directly. A test can thus tell a wrong item from a wrong answer.
class Secrets : public KeyringFixture {
 protected:
  Reply call(const std::string& name, Json req) { return host_.call(name, Json{{"req", std::move(req)}}); }
  Reply store(const std::string& account, const std::string& token) {
    return call("credential_store", {{"account_id", account}, {"token", token}});
  }
  Reply get(const std::string& account) { return call("credential_get", {{"account_id", account}}); }
  // The account's part items by number, as the Secret Service holds them.
  std::map<std::string, std::string> parts(const std::string& account) {
    // Matches by role and owner alone, so parts left over from an earlier store turn up too and
    // spoil the expected number.
    auto items = keyring_.find({{"role", "part"}, {"owner", account}});
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(items) << (items ? "" : items.error());
    std::map<std::string, std::string> out;
    if (items)
      for (auto& item : *items) out[item.attributes["account"]] = item.secret;
    return out;
  }
  std::string main_secret(const std::string& account) {
    auto items = keyring_.find(credentials::main_attributes(account));
    // A failed lookup gives the same placeholder as a missing item.
    return items && !items->empty() ? items->front().secret : "<none>";
  }

  credentials::KeyringStore keyring_;
  SessionHost host_;
};

// The cases share one account and run in order, each store replacing the value before it. "5 parts
// replaced by 3" and "stale parts removed" only test something because of the larger value stored
// just before them, so keep the order.
TEST_F(Secrets, StoredValuesReadBackPlainOrSplit) {
  struct Case {
    std::string name;
    std::string token;
    std::vector<size_t> part_chars;  // empty: stored plain
  };
  // Up to 1,000 characters stay in the main item, and 1,001 become parts of 1000 and 1. Characters
  // are counted, not bytes: 2,500 times "ğ" is 5,000 bytes but still three parts. The token that
  // looks like a marker is stored as one part of 19 characters, otherwise reading it back would go
  // looking for two parts.
  std::vector<Case> cases = {
      {"1,001 characters", repeat("x", 1001), {1000, 1}},
      {"5 parts", repeat("y", 4500), {1000, 1000, 1000, 1000, 500}},
      {"5 parts replaced by 3", repeat("z", 2001), {1000, 1000, 1}},
      {"1,000 characters, stale parts removed", repeat("p", 1000), {}},
      {"2,500 multi-byte characters", repeat("ğ", 2500), {1000, 1000, 500}},
      {"64,000 characters", repeat("q", 64000), std::vector<size_t>(64, 1000)},
      {"a plain secret that looks like the marker", "dovrelan-split:v1:2", {19}},
      {"blanks around the token", "  secret  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored under a name with blanks and read back under the bare one, so the account name must
    // be trimmed on the way in.
    auto stored = store(" acct ", c.token);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->json().is_null());
    std::string expected(git::trim_unicode(c.token));
    auto read = get("acct");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->json().get<std::string>(), expected);
    auto held = parts("acct");
    // Comparing the number of parts first catches stale ones, which the loop below would not
    // visit.
    ASSERT_EQ(held.size(), c.part_chars.size());
    for (size_t k = 1; k <= c.part_chars.size(); ++k)
      EXPECT_EQ(count_chars(held["acct#" + std::to_string(k)]), c.part_chars[k - 1]) << "part " << k;
    // For a split value the main item holds only a marker with the number of parts, such as
    // "dovrelan-split:v1:3".
    EXPECT_EQ(main_secret("acct"), c.part_chars.empty() ? expected
                                                        : "dovrelan-split:v1:" + std::to_string(c.part_chars.size()));
  }

  // The limit is 64 parts of 1,000 characters, and this token is one character over it. The
  // refusal must come before anything is changed: the account still answers "secret", the trimmed
  // token of the last case.
  auto too_long = store("acct", repeat("r", 64001));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "keychain store failed: secret is too long for the keychain");
  EXPECT_EQ(get("acct")->json(), "secret");

  // The main item of an account named like a part is an item of its own.
  ASSERT_TRUE(store("acct", repeat("s", 1500)));
  // "acct#1" is also the account attribute of the first part of "acct". The two items must be told
  // apart by their other attributes, or one would overwrite the other.
  ASSERT_TRUE(store("acct#1", "other"));
  EXPECT_EQ(get("acct")->json(), repeat("s", 1500));
  EXPECT_EQ(get("acct#1")->json(), "other");
}

TEST_F(Secrets, UnreadableAndMissingEntries) {
  // The same generation goes into the main item's label and into the attributes of the parts, so
  // that these hand-written items belong together when they are read.
  auto generation = std::string(32, 'a');
  auto write_main = [&](const std::string& account, const std::string& secret) {
    ASSERT_TRUE(keyring_.set(credentials::main_attributes(account), credentials::main_label(account, generation), secret));
  };
  auto write_part = [&](const std::string& account, size_t k, const std::string& secret) {
    ASSERT_TRUE(keyring_.set(credentials::part_attributes(account, k, generation), "part", secret));
  };
  // Only parts 1 and 2 exist. The loop rewrites the main item alone, so each outcome depends on
  // the number in the marker.
  write_part("m", 1, "one");
  write_part("m", 2, "two");
  struct Case {
    std::string count;
    std::string expected;  // the answer, or the failure
    bool fails;
  };
  // A number that does not parse is a corrupt entry. "+2" parses as 2 and joins both parts, 0
  // joins none and gives an empty value, and 3 fails on the part that is not there.
  for (auto c : {Case{"abc", "keychain read failed: corrupt keychain entry", true},
                 Case{"", "keychain read failed: corrupt keychain entry", true},
                 Case{"-1", "keychain read failed: corrupt keychain entry", true},
                 Case{"+2", "onetwo", false}, Case{"0", "", false},
                 Case{"3", "keychain read failed: keychain entry is missing part 3 of 3", true}}) {
    SCOPED_TRACE(c.count);
    write_main("m", "dovrelan-split:v1:" + c.count);
    auto read = get("m");
    if (c.fails) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.expected);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->json().get<std::string>(), c.expected);
    }
  }
  // A split value with a part removed outside the program still exists.
  EXPECT_EQ(call("credential_exists", {{"account_id", "m"}})->json(), (Json{{"exists", true}}));

  // Deleting removes every part, whatever its number, then the main item.
  write_part("m", 4, "four");
  // The marker still says 3, and there is no part 3 but there is a part 4. Deleting by counting up
  // to the marker would leave that last one behind.
  ASSERT_TRUE(call("credential_delete", {{"account_id", " m "}}));
  EXPECT_TRUE(parts("m").empty());
  EXPECT_EQ(main_secret("m"), "<none>");

  // For an account that was never stored, reading fails, the existence check answers false and
  // deleting succeeds, so a delete may be repeated.
  auto never = get("never");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "keychain read failed: No matching entry found in secure storage");
  EXPECT_EQ(call("credential_exists", {{"account_id", "never"}})->json(), (Json{{"exists", false}}));
  EXPECT_TRUE(call("credential_delete", {{"account_id", "never"}})->json().is_null());

  for (const std::string name : {"credential_store", "credential_get", "credential_delete", "credential_exists"}) {
    // The account name is blank once trimmed, and all four commands must refuse it with the same
    // message.
    auto blank = call(name, {{"account_id", " \t"}, {"token", "t"}});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "account_id is required");
  }
  EXPECT_EQ(store("a", "  ").error(), "token is required");
}

// The secret-tool view of a split value and its clean-up, through the command-line driver.
TEST_F(Secrets, CommandLineDriverStoresSplitValues) {
  std::string token = repeat("x", 1001);
  // Every driver call is a process of its own, so the value read back further down must have come
  // from the keyring and not from memory.
  EXPECT_EQ(cli({"credential_store", Json{{"req", {{"account_id", " a "}, {"token", token}}}}.dump()}), "null\n");
  auto listing = secret_tool_search();
  EXPECT_NE(listing.find("secret = dovrelan-split:v1:2"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.account = a#1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.account = a#2"), std::string::npos) << listing;
  EXPECT_EQ(cli({"credential_get", R"({"req":{"account_id":"a"}})"}), Json(token).dump() + "\n");
  EXPECT_EQ(cli({"credential_store", Json{{"req", {{"account_id", "a"}, {"token", repeat("y", 1000)}}}}.dump()}), "null\n");
  // Replacing the split value with one of 1,000 characters, which fits in the main item, must also
  // remove the old parts.
  EXPECT_EQ(secret_tool_search().find("a#1"), std::string::npos);
}

// The Secret Service reads C texts: "victim\0evil" would reach the item of "victim", and a token
// holding a NUL would be stored cut short while the call succeeded. Every such call is refused
// with nothing written, read or removed, through the command-line driver as the page's calls are.
TEST_F(Secrets, TextsHoldingANulByteReachNoItem) {
  // The item that a name cut at its NUL would hit. The checks at the end show that it was neither
  // overwritten nor deleted.
  ASSERT_TRUE(store("victim", "kept-token"));
  const std::string nul(1, '\0');
  struct Case {
    std::string command;
    Json req;
    std::string out;
  };
  // In the third case the NUL comes after 1,500 letters, in what would be the second part. The
  // whole token has to be checked before the first part is written, or that part would stay
  // behind.
  const std::vector<Case> cases = {
      {"credential_store", {{"account_id", "victim" + nul + "evil"}, {"token", "stolen"}},
       "error: account_id must not contain a NUL byte\n"},
      {"credential_store", {{"account_id", "other"}, {"token", "ab" + nul + "cd"}}, "error: token must not contain a NUL byte\n"},
      {"credential_store", {{"account_id", "other"}, {"token", repeat("t", 1500) + nul}},
       "error: token must not contain a NUL byte\n"},
      {"credential_get", {{"account_id", "victim" + nul}}, "error: account_id must not contain a NUL byte\n"},
      {"credential_exists", {{"account_id", "victim" + nul + "x"}}, "error: account_id must not contain a NUL byte\n"},
      {"credential_delete", {{"account_id", "victim" + nul + "evil"}}, "error: account_id must not contain a NUL byte\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cli({c.command, Json{{"req", c.req}}.dump()}), c.out) << c.command << " " << c.req.dump();
  EXPECT_EQ(main_secret("victim"), "kept-token");
  EXPECT_EQ(main_secret("other"), "<none>");
  EXPECT_TRUE(parts("other").empty());
  // The store itself refuses such texts too, for any caller inside the program.
  EXPECT_EQ(keyring_.set(credentials::main_attributes("victim" + nul), "label", "x").error(),
            "secure storage texts must not contain a NUL byte");
  EXPECT_EQ(keyring_.set(credentials::main_attributes("victim"), "label", "x" + nul).error(),
            "secure storage texts must not contain a NUL byte");
  EXPECT_EQ(main_secret("victim"), "kept-token");
}

// A store that keeps items in memory and fails the operation that `fail` picks.
class FailingStore : public credentials::SecretStore {
 public:
  // Left empty, every operation works. It is asked before an operation touches the items, so an
  // injected failure changes nothing.
  std::function<bool(std::string_view op, const credentials::Attributes&)> fail;

  std::expected<std::vector<credentials::StoredItem>, std::string> find(const credentials::Attributes& match) override {
    if (fail && fail("find", match)) return std::unexpected(std::string("injected failure"));
    std::vector<credentials::StoredItem> out;
    for (const auto& item : items_)
      if (matches(item.attributes, match)) out.push_back(item);
    return out;
  }
  // Replaces an item only if all attributes are equal and adds a new one otherwise, so items that
  // differ in a single attribute exist side by side.
  std::expected<void, std::string> set(const credentials::Attributes& attributes, const std::string& label,
                                       const std::string& secret) override {
    if (fail && fail("set", attributes)) return std::unexpected(std::string("injected failure"));
    for (auto& item : items_)
      if (item.attributes == attributes) {
        item.label = label;
        item.secret = secret;
        return {};
      }
    items_.push_back({attributes, label, secret});
    return {};
  }
  // Removing something that matches no item succeeds.
  std::expected<void, std::string> remove(const credentials::Attributes& match) override {
    if (fail && fail("remove", match)) return std::unexpected(std::string("injected failure"));
    std::erase_if(items_, [&](const auto& item) { return matches(item.attributes, match); });
    return {};
  }
  size_t size() const { return items_.size(); }

 private:
  // An item matches if it has every attribute asked for with the same value. It may have others as
  // well, so a match on role and owner finds all parts of an account.
  static bool matches(const credentials::Attributes& attributes, const credentials::Attributes& match) {
    for (const auto& [k, v] : match)
      if (auto it = attributes.find(k); it == attributes.end() || it->second != v) return false;
    return true;
  }
  std::vector<credentials::StoredItem> items_;
};

// Storing goes through writing the new parts, switching the main item and removing the old parts.
// A failure before or at the switch must leave the old value readable. A failure after it leaves
// the new value in place, though the store still reports an error.
TEST(SecretStoreFailures, AFailedStoreLeavesTheOldValueAndACleanUpFailureTheNewOne) {
  auto is_part = [](const credentials::Attributes& a, std::string_view account) {
    auto it = a.find("account");
    return it != a.end() && it->second == account;
  };
  struct Case {
    std::string name;
    std::string old_value;
    std::function<bool(std::string_view, const credentials::Attributes&)> fail;
    bool new_value_stays;
  };
  std::vector<Case> cases = {
      {"part 2 of 3 over a plain value", "old",
       [&](std::string_view op, const auto& a) { return op == "set" && is_part(a, "k#2"); }, false},
      {"part 2 of 3 over a split value", repeat("o", 2500),
       [&](std::string_view op, const auto& a) { return op == "set" && is_part(a, "k#2"); }, false},
      {"the main switch", repeat("o", 1500),
       [&](std::string_view op, const auto& a) { return op == "set" && a.at("role") == "main"; }, false},
      {"the clean-up of old parts", repeat("o", 2500),
       [&](std::string_view op, const auto&) { return op == "remove"; }, true},
  };
  // 2,100 characters make parts of 1000, 1000 and 100, so the write of "k#2" that two of the cases
  // wait for does take place.
  std::string new_value = repeat("n", 2100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingStore store;
    // The old value goes in before the failure is armed, so that it is complete.
    ASSERT_TRUE(credentials::store_secret(store, "k", c.old_value));
    store.fail = c.fail;
    auto stored = credentials::store_secret(store, "k", new_value);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "keychain store failed: injected failure");
    store.fail = nullptr;
    EXPECT_EQ(credentials::read_secret(store, "k"), c.new_value_stays ? new_value : c.old_value);
    // The next store cleans up whatever the failed one left.
    ASSERT_TRUE(credentials::store_secret(store, "k", "short"));
    // One item means that only the main item with the plain value is left: the parts of the old
    // value and those of the interrupted store are both gone.
    EXPECT_EQ(store.size(), 1u);
  }
}

TEST(SecretStoreFailures, NoSessionBusFailsWithTheStepsPrefix) {
  ::unsetenv("DISPLAY");
  TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  SessionHost host;
  auto read = host.call("credential_get", Json{{"req", {{"account_id", "a"}}}});
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("keychain read failed: ")) << read.error();
  // An unreachable service must not look like a missing entry, or a caller would believe that no
  // secret was stored.
  EXPECT_NE(read.error(), "keychain read failed: No matching entry found in secure storage");
  // For the same reason the existence check has to fail here and not answer false.
  auto probe = host.call("credential_exists", Json{{"req", {{"account_id", "a"}}}});
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().starts_with("keychain probe failed: ")) << probe.error();
}

// The commands under test run through host_, while global() asks the real git, so a result is not
// judged only by the code that produced it. sandbox_ is declared first and is therefore set up
// before host_ and torn down after it.
class CredentialHelper : public ::testing::Test {
 protected:
  Reply set(const std::string& helper) {
    return host_.call("git_credential_helper_set", Json{{"req", {{"helper", helper}}}});
  }
  std::string get() { return host_.call("git_credential_helper_get", Json::object())->json()["helper"]; }
  std::string global(std::vector<std::string> args) {
    args.insert(args.begin(), {"config", "--global"});
    return run_git(sandbox_.home(), args).out;
  }
  GitSandbox sandbox_;
  SessionHost host_;
};

TEST_F(CredentialHelper, ValuesAreCheckedWrittenAndRead) {
  EXPECT_EQ(get(), "");
  struct Case {
    std::string helper;
    std::string stored;  // the global value afterwards; empty: none
    std::string error;
  };
  // The cases run in order on one global configuration. The three refused values expect "store"
  // because the accepted case before them left it there. A blank helper removes the setting, and
  // doing so again with nothing set still succeeds.
  for (auto c : {Case{"manager", "manager", ""}, Case{"manager-core", "manager-core", ""}, Case{"cache", "cache", ""},
                 Case{" store ", "store", ""}, Case{"cache --timeout=1", "store", "invalid credential.helper value"},
                 Case{"/usr/bin/helper", "store", "invalid credential.helper value"},
                 Case{"-c", "store", "invalid credential.helper value"}, Case{"", "", ""}, Case{"  ", "", ""}}) {
    SCOPED_TRACE(c.helper);
    auto r = set(c.helper);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->json().is_null());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(get(), c.stored);
  }
  // Two added values make the key multi-valued. git's --get answers with the last one, and the
  // command must agree with it.
  global({"--add", "credential.helper", "one"});
  global({"--add", "credential.helper", "two"});
  std::string plain_get = global({"--get", "credential.helper"});
  EXPECT_EQ(get() + "\n", plain_get.empty() ? "\n" : plain_get);
  // Both values have to go. git's plain --unset refuses a key with several values, so removal must
  // cover them all.
  ASSERT_TRUE(set(""));
  EXPECT_EQ(global({"--get-all", "credential.helper"}), "");
}

TEST_F(CredentialHelper, AFailedWriteIsReportedAndChangesNothing) {
  // git's "not found" in its own message must not pass for success.
  TempDir dir;
  ::setenv("GIT_CONFIG_GLOBAL", (dir / "not found" / ".gitconfig").c_str(), 1);
  // The folder named "not found" does not exist, so git cannot create its lock file and repeats
  // the path, with those words in it, in the error.
  auto r = set("store");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not lock config file"), std::string::npos) << r.error();

  ::setenv("GIT_CONFIG_GLOBAL", (sandbox_.home() / ".gitconfig").c_str(), 1);
  ASSERT_TRUE(set("store"));
  // git creates this lock file before it writes and gives up if it is already there, which makes
  // the removal fail while the configuration stays readable.
  write_file(sandbox_.home() / ".gitconfig.lock", "");
  auto unset = set("");
  ASSERT_FALSE(unset);
  EXPECT_NE(unset.error().find("could not lock config file"), std::string::npos) << unset.error();
  fs::remove(sandbox_.home() / ".gitconfig.lock");
  EXPECT_EQ(get(), "store");
}

}  // namespace
