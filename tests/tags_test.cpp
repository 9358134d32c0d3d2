// Tags through the command table against real repositories: listing, creating lightweight and
// annotated tags, deleting, and the refusals in their order.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/tags.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

using ArgV = std::vector<std::string>;
using git::tag_create_args;

// Checks the argument builder alone, without a repository. A message by itself switches to the
// annotated form: "two words" with the flag false still yields -a and -m, and stays one argument
// because nothing passes through a shell string.
TEST(TagCreateArgs, MessageMakesAnAnnotatedTagAndTheRefComesLast) {
  struct Case {
    std::optional<std::string> message;
    bool annotated;
    std::optional<std::string> ref;
    ArgV want;
  };
  std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, {"tag", "v1"}},
      {std::nullopt, false, "main~1", {"tag", "v1", "main~1"}},
      {"two words", false, std::nullopt, {"tag", "-a", "v1", "-m", "two words"}},
      {"m", true, "abc123", {"tag", "-a", "v1", "-m", "m", "abc123"}},
  };
  for (const auto& c : cases) {
    auto args = tag_create_args("v1", c.message, c.annotated, c.ref);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, c.want);
  }
  // The one refused combination: annotation requested with no message at all. The result then
  // holds an error text instead of arguments.
  auto refused = tag_create_args("v1", std::nullopt, true, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "An annotated tag needs a message");
}

// Shared fixture for the command tests: a repository on disk, opened through the harness, so a
// test can act through a command and then check the outcome by running git directly.
struct Tags : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TestRepo repo;
  std::string id;

  // The commit comes first so that HEAD resolves; tags created without a ref need something to
  // point at.
  void SetUp() override {
    repo.commit_file("f.txt", "one\n", "first");
    id = h.open(repo.path());
  }
  // Runs git in the test repository and strips trailing newlines, so "tag\n" becomes "tag" and
  // compares equal to plain strings and ids.
  std::string git_out(ArgV args) {
    auto out = repo.git(args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Asks for the full refs/tags/ path, so a branch or commit of the same name cannot count as the
  // tag. The exit code alone decides.
  bool has_tag(const std::string& name) {
    return run_git(repo.path(), {"rev-parse", "--verify", "-q", "refs/tags/" + name}).code == 0;
  }
};

TEST_F(Tags, ListsLightweightAndAnnotatedTagsInNameOrder) {
  // A repository without tags gives an empty array, not null or a missing key.
  EXPECT_EQ(h.ok("git_tag_list", {{"repo_id", id}})["tags"], Json::array());

  // Created in the reverse of name order, so a listing in creation order would fail the comparison
  // below.
  repo.git({"tag", "v2"});
  repo.git({"tag", "-a", "release/v1", "-m", "First release\n\nbody"});
  auto short_head = git_out({"rev-parse", "--short", "HEAD"});
  // For an annotated tag this resolves to the tag object, not the commit it points at, so the
  // expected sha differs from short_head.
  auto short_tag = git_out({"rev-parse", "--short", "release/v1"});

  auto list = h.ok("git_tag_list", {{"repo_id", id}});
  EXPECT_EQ(list["repo_id"], id);
  Json want = Json::array();
  // Only the subject line of the message is expected; the blank line and "body" are left out.
  want.push_back({{"name", "release/v1"},
                  {"sha", short_tag},
                  {"message", "First release"},
                  {"tagger", {{"name", "Cy Committer"}, {"email", "cy@example.com"}}},
                  {"is_annotated", true}});
  // A lightweight tag has neither `message` nor `tagger`, not even as null.
  want.push_back({{"name", "v2"}, {"sha", short_head}, {"is_annotated", false}});
  EXPECT_EQ(list["tags"], want);
}

TEST_F(Tags, CreatesWithTrimmedValuesAndDeletesByTrimmedName) {
  // A message makes an annotated tag even with `annotated` false.
  h.ok("git_tag_create", {{"repo_id", id}, {"name", "  v1.0  "}, {"message", "Release"}, {"annotated", false}});
  // The object type tells the two kinds apart: an annotated name resolves to a "tag" object, a
  // lightweight one straight to a "commit".
  EXPECT_EQ(git_out({"cat-file", "-t", "v1.0"}), "tag");
  EXPECT_EQ(git_out({"tag", "-l", "--format=%(contents:subject)", "v1.0"}), "Release");

  // A blank message without `annotated`, and a blank ref: a lightweight tag at HEAD.
  auto r = h.ok("git_tag_create", {{"repo_id", id}, {"name", "light"}, {"message", "  "}, {"ref", " "}});
  EXPECT_EQ(r, (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(git_out({"cat-file", "-t", "light"}), "commit");

  // A second commit makes HEAD~1 differ from HEAD, so a ref that was dropped instead of trimmed
  // would show in the comparison.
  repo.commit_file("f.txt", "two\n", "second");
  h.ok("git_tag_create", {{"repo_id", id}, {"name", "old"}, {"ref", " HEAD~1 "}});
  EXPECT_EQ(git_out({"rev-parse", "old"}), git_out({"rev-parse", "HEAD~1"}));

  h.ok("git_tag_delete", {{"repo_id", id}, {"name", " v1.0 "}, {"confirm", true}});
  EXPECT_FALSE(has_tag("v1.0"));
  EXPECT_TRUE(has_tag("light"));
}

TEST_F(Tags, RefusesBeforeLookingUpTheRepository) {
  struct Case {
    std::string command;
    Json req;
    std::string message;
  };
  std::string dash = "must not start with \"-\"";
  std::vector<Case> cases = {
      {"git_tag_create", {{"name", "   "}}, "tag name must not be empty"},
      {"git_tag_create", {{"name", " -x"}}, "Tag name " + dash},
      {"git_tag_create", {{"name", "v1"}, {"ref", " -r"}}, "Ref " + dash},
      {"git_tag_create", {{"name", "v1"}, {"annotated", true}, {"message", "  "}}, "An annotated tag needs a message"},
      {"git_tag_create", {{"name", "v1"}, {"annotated", true}}, "An annotated tag needs a message"},
      // The confirm check comes before the name checks.
      {"git_tag_delete", {{"name", ""}, {"confirm", false}}, "destructive operation requires confirm: true"},
      {"git_tag_delete", {{"name", "  "}, {"confirm", true}}, "tag name must not be empty"},
      {"git_tag_delete", {{"name", "-x"}, {"confirm", true}}, "Tag name " + dash},
  };
  // Taken by non-const reference because each request gets its repo_id written in below.
  for (auto& c : cases) {
    // Each request runs with an unknown id and with an open one. The same error for both shows
    // that the arguments are checked before the repository is looked up.
    for (const auto& repo_id : {std::string("no-such-repo"), id}) {
      c.req["repo_id"] = repo_id;
      auto e = h.error(c.command, c.req);
      EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", c.message}, {"git_stderr", nullptr},
                         {"repo_id", nullptr}}))
          << c.command << " " << c.req.dump();
    }
  }
  // With arguments that pass the checks, the lookup is reached and the unknown id is reported,
  // this time with repo_id filled in.
  auto unknown = h.error("git_tag_create", {{"repo_id", "no-such-repo"}, {"name", "v1"}});
  EXPECT_EQ(unknown["code"], "repo_not_found");
  EXPECT_EQ(unknown["message"], "unknown repo_id: no-such-repo");
  EXPECT_EQ(unknown["repo_id"], "no-such-repo");

  // Leaving `confirm` out differs from sending false: the request fails while being read, so the
  // error is plain text naming the field.
  auto missing = h.call("git_tag_delete", {{"repo_id", id}, {"name", "v1"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `confirm`"), std::string::npos) << missing.error();
}

TEST_F(Tags, GitRefusalsArriveWithGitsTextAndChangeNothing) {
  repo.git({"tag", "v1"});
  auto before = git_out({"rev-parse", "v1"});
  // Moves HEAD, so a tag that was wrongly overwritten would resolve to a different id than
  // `before`.
  repo.commit_file("f.txt", "two\n", "second");

  auto exists = h.error("git_tag_create", {{"repo_id", id}, {"name", "v1"}, {"message", "again"}});
  EXPECT_EQ(exists["code"], "git_command_failed");
  EXPECT_EQ(exists["message"], "git tag failed");
  EXPECT_NE(exists["git_stderr"].get<std::string>().find("already exists"), std::string::npos);
  EXPECT_EQ(exists["repo_id"], id);
  EXPECT_EQ(git_out({"rev-parse", "v1"}), before);

  auto bad_ref = h.error("git_tag_create", {{"repo_id", id}, {"name", "v3"}, {"ref", "no-such-ref"}});
  EXPECT_EQ(bad_ref["message"], "git tag failed");
  EXPECT_FALSE(has_tag("v3"));

  auto gone = h.error("git_tag_delete", {{"repo_id", id}, {"name", "nope"}, {"confirm", true}});
  EXPECT_EQ(gone["message"], "git tag failed");
  EXPECT_NE(gone["git_stderr"].get<std::string>().find("not found"), std::string::npos);
}

}  // namespace
