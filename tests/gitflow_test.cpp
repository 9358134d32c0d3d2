// Git-flow through the command table against real repositories: the status read, initialization,
// start and finish of feature, release and hotfix branches, and the finish's stops and re-runs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "branches_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// "master" is the key and "main" its value. Status checks compare this object with the answer for
// an uninitialized repository, so it has to match the command's own defaults, including the empty
// version_tag.
Json default_config() {
  return Json{{"master", "main"},     {"develop", "develop"}, {"feature", "feature/"},
              {"release", "release/"}, {"hotfix", "hotfix/"},  {"version_tag", ""}};
}

// j is taken by value, so the caller's object stays as it was and calls can be nested:
// with(with(default_config(), "develop", "main"), "feature", "a b") differs from the defaults in
// two keys.
Json with(Json j, const std::string& key, Json value) {
  j[key] = std::move(value);
  return j;
}

// The helpers read repo and id at the moment they are called, so after fresh() they work on the
// new repository. Tests drive the commands through h and then look at the result with plain git,
// which keeps the checks independent of the code under test. Most steps need init() first, because
// it writes the settings and creates develop.
struct GitFlow : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  std::unique_ptr<TestRepo> repo;
  std::string id;

  void SetUp() override { fresh(); }
  // A new repository on main with one commit of f.txt, opened.
  void fresh() {
    // The assignment drops the previous repository, while the harness h lives on. The id must be
    // replaced along with it, or later requests would still name the old repository.
    repo = std::make_unique<TestRepo>();
    repo->commit_file("f.txt", "base\n", "base");
    id = h.open(repo->path());
  }
  // The default settings written by the command, develop created at main's tip.
  void init() { h.ok("git_flow_init", {{"repo_id", id}, {"config", default_config()}}); }

  // rev-parse takes any revision, so callers also pass forms such as "develop~1", "develop^2" for
  // a merge's second parent, or "1.4.0^{commit}" to get from a tag to its commit.
  std::string tip(const std::string& ref) { return trimmed(repo->git({"rev-parse", ref})); }
  // With a detached HEAD git prints nothing here and the result is an empty string.
  std::string current() { return trimmed(repo->git({"branch", "--show-current"})); }
  // The full refs/heads/ path keeps a tag or a remote-tracking branch of the same name from
  // counting. A missing branch is an ordinary answer, read from the exit code.
  bool has_branch(const std::string& name) {
    return run_git(repo->path(), {"rev-parse", "--verify", "-q", "refs/heads/" + name}).code == 0;
  }
  bool has_tag(const std::string& name) {
    return run_git(repo->path(), {"rev-parse", "--verify", "-q", "refs/tags/" + name}).code == 0;
  }
  // git wants the ancestor first, so the arguments are swapped. A commit is its own ancestor, so
  // this is also true when the branch points exactly at the commit.
  bool contains(const std::string& branch, const std::string& commit) {
    return run_git(repo->path(), {"merge-base", "--is-ancestor", commit, branch}).code == 0;
  }
  // --git-path can answer with a path relative to the repository, hence the join; an absolute
  // answer would replace the left side of the join.
  bool in_git_dir(const std::string& name) {
    return fs::exists(repo->path() / trimmed(repo->git({"rev-parse", "--git-path", name})));
  }
  // git exits with 1 when no key matches, so only the output is read: an empty string means no
  // local gitflow key is set.
  std::string gitflow_keys() { return run_git(repo->path(), {"config", "--local", "--get-regexp", "^gitflow\\."}).out; }

  Json status() { return h.ok("git_flow_status", {{"repo_id", id}}); }
  // A refused start does not fail the test here and its error text is dropped, so the caller has
  // to compare the reply or look at the branch.
  Json start(const std::string& kind, const std::string& name) {
    return h.call("git_flow_start", {{"repo_id", id}, {"kind", kind}, {"name", name}}).value_or(Json()).json();
  }
  // Success and failure both come back as one Json, so a test can compare either with EXPECT_EQ.
  // An error that is JSON is returned parsed; any other error text is returned as a JSON string.
  Json finish(Json extra) {
    Json req{{"repo_id", id}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    auto r = h.call("git_flow_finish", req);
    if (r) return r->json();
    // The false turns exceptions off: bad input gives a discarded value, which the next line tests
    // for.
    auto parsed = Json::parse(r.error(), nullptr, false);
    return parsed.is_discarded() ? Json(r.error()) : parsed;
  }
  Json ok_reply() { return Json{{"repo_id", id}, {"ok", true}}; }
  // The null git_stderr marks a refusal decided by the command itself and not by a failing git
  // call. The whole object is compared, so an extra or missing key fails the test too.
  Json refusal(const std::string& message) {
    return Json{{"code", "invalid_argument"}, {"message", message}, {"git_stderr", nullptr}, {"repo_id", id}};
  }

  // release/1.4.0 from develop with one commit of r.txt.
  std::string release_branch() {
    // The start point is named, so the result does not depend on what is checked out, but develop
    // must exist already. The new file r.txt merges cleanly unless a test puts another r.txt in
    // its way.
    repo->git({"switch", "-q", "-c", "release/1.4.0", "develop"});
    repo->commit_file("r.txt", "release\n", "release work");
    auto sha = repo->head();
    repo->git({"switch", "-q", "develop"});
    return sha;
  }
  // "objecttype|subject|peeled commit" of a tag.
  std::string tag_record(const std::string& tag) {
    // The starred field is the commit behind an annotated tag. A lightweight tag would read
    // "commit|...|" with nothing at the end, so comparing with "tag|..." also proves that the tag
    // is annotated.
    return trimmed(repo->git(
        {"for-each-ref", "--format=%(objecttype)|%(contents:subject)|%(*objectname)", "refs/tags/" + tag}));
  }
};

}  // namespace

// ---- status ----

TEST_F(GitFlow, StatusOfAnUninitializedRepositoryChoosesTheMainBranch) {
  // Only "master": the Check's exact answer.
  repo->git({"branch", "-m", "main", "master"});
  // Only the master setting follows the branches found; the other five stay at their defaults.
  EXPECT_EQ(status(), (Json{{"repo_id", id},
                            {"initialized", false},
                            {"config", with(default_config(), "master", "master")}}));

  // A remote-tracking "main" is not a branch of this repository.
  repo->git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  EXPECT_EQ(status()["config"]["master"], "master");

  // Both local: "main" wins; neither: "main" all the same.
  repo->git({"branch", "main"});
  EXPECT_EQ(status()["config"]["master"], "main");
  // HEAD is on master, so the rename takes it along to trunk. That leaves main not checked out, as
  // git requires before it deletes a branch.
  repo->git({"branch", "-m", "master", "trunk"});
  repo->git({"branch", "-D", "main"});
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"initialized", false}, {"config", default_config()}}));

  // One branch key alone does not initialize.
  repo->git({"config", "gitflow.branch.master", "trunk"});
  // The stored "trunk" is not reported either: with the develop key absent, the answer is still
  // the full set of defaults.
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"initialized", false}, {"config", default_config()}}));

  EXPECT_EQ(h.error("git_flow_status", {{"repo_id", "nope"}})["message"], "unknown repo_id: nope");
}

TEST_F(GitFlow, StatusReadsTheKeysAsTheyAre) {
  // An empty value is not the same as an unset key. Both branch keys are present, which is enough
  // for initialized to be true, and no default takes the place of the empty text.
  repo->git({"config", "gitflow.branch.master", ""});
  repo->git({"config", "gitflow.branch.develop", ""});
  repo->git({"config", "gitflow.prefix.feature", ""});
  repo->git({"config", "gitflow.prefix.release", " \u00a0rel/ "});
  repo->git({"config", "gitflow.prefix.hotfix", "\tfix-"});
  // version_tag was never set and reads as empty, without affecting initialized.
  EXPECT_EQ(status(), (Json{{"repo_id", id},
                            {"initialized", true},
                            {"config",
                             {{"master", ""},
                              {"develop", ""},
                              {"feature", ""},
                              {"release", "rel/"},
                              {"hotfix", "fix-"},
                              {"version_tag", ""}}}}));
  repo->git({"config", "gitflow.prefix.versiontag", "v"});
  EXPECT_EQ(status()["config"]["version_tag"], "v");
}

// ---- init ----

TEST_F(GitFlow, InitRefusesBadSettingsInOrderAndWritesNothing) {
  repo->git({"branch", "develop"});  // the develop branch exists; main is checked out
  struct Case {
    Json config;
    std::string message;
  };
  // git itself allows this character in a ref name, so the refusal has to come from the command's
  // own whitespace check.
  const std::string nbsp = "\u00a0";
  // Cases with two bad settings fix the order of the checks. "bad..name" is reported ahead of the
  // prefix "a b", and so is a develop equal to main. The value " v" is refused as it stands,
  // although status would trim it on reading.
  std::vector<Case> cases = {
      {with(default_config(), "master", "-x"), "invalid branch name: -x"},
      {with(default_config(), "master", ""), "invalid branch name: "},
      {with(with(default_config(), "develop", "bad..name"), "feature", "a b"), "invalid branch name: bad..name"},
      {with(with(default_config(), "develop", "main"), "feature", "a b"), "main and develop must be different branches"},
      {with(default_config(), "feature", "a b"), "invalid prefix: a b"},
      {with(default_config(), "release", "-r/"), "invalid prefix: -r/"},
      {with(default_config(), "hotfix", "fix" + nbsp + "/"), "invalid prefix: fix" + nbsp + "/"},
      {with(default_config(), "version_tag", " v"), "invalid prefix:  v"},
      {with(with(default_config(), "master", "trunk"), "version_tag", "v"), "branch trunk does not exist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.error("git_flow_init", {{"repo_id", id}, {"config", c.config}}), refusal(c.message)) << c.config.dump();
  }
  // One look after the loop covers every case, since a key written by any of them would still be
  // there.
  EXPECT_EQ(gitflow_keys(), "");
}

TEST_F(GitFlow, InitCreatesDevelopAtMainsTipAndWritesTheSixKeys) {
  // The checked-out branch gets a commit that main lacks, so a develop wrongly made from HEAD
  // would not match main's tip below.
  repo->git({"switch", "-q", "-c", "work"});
  repo->commit_file("w.txt", "w\n", "work");
  Json config = with(with(default_config(), "feature", ""), "version_tag", "v");

  // The array form of both records.
  EXPECT_EQ(h.ok("git_flow_init", Json::array({id, Json::array({"main", "develop", "", "release/", "hotfix/", "v"})})),
            ok_reply());
  EXPECT_EQ(tip("develop"), tip("main"));
  EXPECT_EQ(current(), "work");
  // The keys come out in file order, so this also fixes the order of writing. The empty feature
  // prefix leaves just the key and a trailing space.
  EXPECT_EQ(gitflow_keys(),
            "gitflow.branch.master main\ngitflow.branch.develop develop\ngitflow.prefix.feature \n"
            "gitflow.prefix.release release/\ngitflow.prefix.hotfix hotfix/\ngitflow.prefix.versiontag v\n");
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"initialized", true}, {"config", config}}));

  // Again, after develop has moved on: nothing is created, the keys are rewritten, develop stays.
  repo->git({"branch", "-f", "develop", "work"});
  EXPECT_EQ(h.ok("git_flow_init", {{"repo_id", id}, {"config", config}}), ok_reply());
  EXPECT_EQ(tip("develop"), tip("work"));
  EXPECT_EQ(status()["config"], config);
}

// ---- start ----

TEST_F(GitFlow, StartCreatesTheBranchFromItsBase) {
  // Without the settings there is neither a prefix nor a base to work from, so start refuses
  // before any branch is made.
  EXPECT_EQ(h.error("git_flow_start", {{"repo_id", id}, {"kind", "feature"}, {"name", "x"}}),
            refusal("Git Flow is not initialized"));
  init();
  // A commit on develop alone separates its tip from main's. Without it, the two base checks below
  // would pass whichever base was used.
  repo->git({"switch", "-q", "develop"});
  repo->commit_file("d.txt", "d\n", "develop work");

  // The name is trimmed before the prefix is added, so " login-form " becomes feature/login-form.
  EXPECT_EQ(start("feature", " login-form "), ok_reply());
  EXPECT_EQ(current(), "feature/login-form");
  EXPECT_EQ(tip("feature/login-form"), tip("develop"));

  // An object with the variant as its key and null as its value is accepted like the plain string.
  // HEAD is on the feature branch by now, so matching main's tip shows that the base does not come
  // from HEAD.
  EXPECT_EQ(h.ok("git_flow_start", {{"repo_id", id}, {"kind", Json{{"hotfix", nullptr}}}, {"name", "1.0.1"}}),
            ok_reply());
  EXPECT_EQ(current(), "hotfix/1.0.1");
  EXPECT_EQ(tip("hotfix/1.0.1"), tip("main"));

  // U+3000 counts as whitespace, so the name trims to nothing and only "release/" is left, which
  // is no valid branch name.
  EXPECT_EQ(h.error("git_flow_start", {{"repo_id", id}, {"kind", "release"}, {"name", " \u3000 "}}),
            refusal("invalid branch name: release/"));
  EXPECT_EQ(h.error("git_flow_start", {{"repo_id", id}, {"kind", "release"}, {"name", "a..b"}}),
            refusal("invalid branch name: release/a..b"));

  // The clash is found by git and not by an earlier check, so the error carries git's own stderr
  // text. The branch checked out before stays checked out.
  auto exists = h.error("git_flow_start", {{"repo_id", id}, {"kind", "feature"}, {"name", "login-form"}});
  EXPECT_EQ(exists["code"], "git_command_failed");
  EXPECT_EQ(exists["message"], "git checkout failed");
  EXPECT_NE(exists["git_stderr"].dump().find("already exists"), std::string::npos);
  EXPECT_EQ(exists["repo_id"], id);
  EXPECT_EQ(current(), "hotfix/1.0.1");

  // The base is read from the settings at each start, so a change made after init takes effect at
  // once.
  repo->git({"config", "gitflow.branch.develop", "gone"});
  EXPECT_EQ(h.error("git_flow_start", {{"repo_id", id}, {"kind", "feature"}, {"name", "x"}}),
            refusal("branch gone does not exist"));
}

TEST_F(GitFlow, RequestsAreCheckedBeforeAnyWork) {
  init();
  // The leading space shows that the name is trimmed before its first character is tested.
  auto dash = [&](const std::string& command) {
    return h.error(command, {{"repo_id", id}, {"kind", "feature"}, {"name", " -x"}});
  };
  // repo_id is null here although the request names a repository, unlike the objects built by
  // refusal().
  Json leading_dash{{"code", "invalid_argument"},
                    {"message", "Name must not start with \"-\""},
                    {"git_stderr", nullptr},
                    {"repo_id", nullptr}};
  EXPECT_EQ(dash("git_flow_start"), leading_dash);
  EXPECT_EQ(dash("git_flow_finish"), leading_dash);
  // The repository is looked up first.
  EXPECT_EQ(h.error("git_flow_start", {{"repo_id", "nope"}, {"kind", "feature"}, {"name", "-x"}})["code"],
            "repo_not_found");

  struct Case {
    std::string command;
    Json req;
    std::string text;
  };
  // These requests fail while their fields are being read, so the error is plain text and not an
  // object. A boolean with a default may be left out but may not be null, and a config without its
  // later fields is reported by the first one missing, develop.
  std::vector<Case> cases = {
      {"git_flow_start", {{"repo_id", id}, {"kind", "epic"}, {"name", "x"}},
       "unknown variant `epic`, expected one of `feature`, `release`, `hotfix`"},
      {"git_flow_finish", {{"repo_id", id}, {"kind", 1}, {"name", "x"}},
       "invalid type: integer `1`, expected enum FlowKind"},
      {"git_flow_finish", {{"repo_id", id}, {"kind", "feature"}, {"name", "x"}, {"rebase", nullptr}},
       "invalid type: null, expected a boolean"},
      {"git_flow_init", {{"repo_id", id}, {"config", with(default_config(), "version_tag", nullptr)}},
       "invalid type: null, expected a string"},
      {"git_flow_init", {{"repo_id", id}, {"config", {{"master", "main"}}}}, "missing field `develop`"},
      {"git_flow_init", {{"repo_id", id}, {"config", "main"}}, "invalid type: string \"main\", expected struct GitFlowConfig"},
      {"git_flow_init", {{"repo_id", id}}, "missing field `config`"},
      {"git_flow_status", Json::array({id, 2}), "invalid length 2, expected struct GitFlowRequest with 1 element"},
      {"git_flow_status", Json::object(), "missing field `repo_id`"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.command, c.req);
    // ASSERT ends the test here, so error() is never read from a successful result.
    ASSERT_FALSE(r.has_value()) << c.req.dump();
    EXPECT_EQ(r.error(), "invalid args `req` for command `" + c.command + "`: " + c.text);
  }
  // A short array takes the finish's defaults: the branch is deleted.
  start("feature", "short");
  repo->commit_file("s.txt", "s\n", "short work");
  // The array stops after the name, leaving out the rebase, deletion and tag message settings.
  EXPECT_EQ(h.ok("git_flow_finish", Json::array({id, "feature", "short"})), ok_reply());
  EXPECT_FALSE(has_branch("feature/short"));
}

// ---- finish ----

TEST_F(GitFlow, FinishMergesAFeatureIntoDevelop) {
  init();
  // A blank name leaves just the prefix. Finish looks for that branch and reports it missing,
  // where start calls the same kind of name invalid.
  EXPECT_EQ(finish({{"kind", "feature"}, {"name", "  "}}), refusal("branch feature/ does not exist"));
  EXPECT_EQ(finish({{"kind", "feature"}, {"name", "nope"}}), refusal("branch feature/nope does not exist"));

  // Plain: a merge commit on develop whose second parent is the feature's tip.
  start("feature", "plain");
  repo->commit_file("p.txt", "p\n", "plain work");
  auto plain = repo->head();
  repo->git({"switch", "-q", "develop"});
  // Now both branches have a commit of their own, so the merge cannot be a fast-forward.
  repo->commit_file("d.txt", "d\n", "develop moves");
  EXPECT_EQ(finish({{"kind", "feature"}, {"name", "plain"}}), ok_reply());
  EXPECT_EQ(current(), "develop");
  // %P prints the parents in order, so this checks that develop's old tip comes first and the
  // feature's tip second.
  EXPECT_EQ(trimmed(repo->git({"log", "-1", "--format=%P|%s"})),
            tip("develop~1") + " " + plain + "|Merge branch 'feature/plain' into develop");
  EXPECT_FALSE(has_branch("feature/plain"));

  // Rebased first: the feature's commit is replayed onto develop, then merged, and kept.
  start("feature", "rebased");
  repo->commit_file("q.txt", "q\n", "rebased work");
  repo->git({"switch", "-q", "develop"});
  repo->commit_file("e.txt", "e\n", "develop moves again");
  // Saved now because finish moves develop. It should end up both as the parent of the replayed
  // commit and as the first parent of the merge.
  auto develop_before = repo->head();
  EXPECT_EQ(finish({{"kind", "feature"}, {"name", "rebased"}, {"rebase", true}, {"delete_branch", false}}), ok_reply());
  EXPECT_EQ(tip("feature/rebased~1"), develop_before);
  // After the rebase a fast-forward would have been possible, so a second parent shows that a
  // merge commit is made regardless.
  EXPECT_EQ(tip("develop^2"), tip("feature/rebased"));
  EXPECT_EQ(tip("develop^1"), develop_before);
}

TEST_F(GitFlow, FinishStopsWhenTheFeatureRebaseConflicts) {
  init();
  start("feature", "clash");
  // Both branches rewrite the single line "base" of f.txt, so replaying the feature's commit must
  // conflict.
  repo->commit_file("f.txt", "feature\n", "feature edit");
  repo->git({"switch", "-q", "develop"});
  repo->commit_file("f.txt", "develop\n", "develop edit");
  auto develop = repo->head();

  auto e = finish({{"kind", "feature"}, {"name", "clash"}, {"rebase", true}});
  EXPECT_EQ(e["code"], "git_command_failed");
  EXPECT_EQ(e["message"], "git rebase failed");
  EXPECT_EQ(e["repo_id"], id);
  // git keeps a stopped rebase in one of these two folders, depending on how it runs it. Either
  // one shows that the rebase was left open to be resolved.
  EXPECT_TRUE(in_git_dir("rebase-merge") || in_git_dir("rebase-apply"));
  // The merge into develop and the deletion come after the rebase, so neither has happened.
  EXPECT_EQ(tip("develop"), develop);
  EXPECT_TRUE(has_branch("feature/clash"));
}

TEST_F(GitFlow, FinishOfAReleaseTagsMainAndMergesIntoBoth) {
  init();
  // The commit id is kept because the branch name is gone after the finish.
  auto release = release_branch();
  // A null tag_message is allowed, and the message then becomes the tag's name.
  EXPECT_EQ(finish({{"kind", "release"}, {"name", "1.4.0"}, {"tag_message", nullptr}}), ok_reply());
  EXPECT_EQ(current(), "develop");
  EXPECT_FALSE(has_branch("release/1.4.0"));
  // The tag sits on main's tip, which is the new merge commit, so tagging follows the merge into
  // main.
  EXPECT_EQ(tag_record("1.4.0"), "tag|1.4.0|" + tip("main"));
  EXPECT_EQ(trimmed(repo->git({"log", "-1", "--format=%s", "main"})), "Merge branch 'release/1.4.0' into main");
  EXPECT_TRUE(contains("main", release));
  EXPECT_TRUE(contains("develop", release));
  EXPECT_EQ(trimmed(repo->git({"log", "-1", "--format=%s", "develop"})), "Merge branch 'release/1.4.0' into develop");

  // The message: trimmed when given, the tag itself when blank; a version prefix forms the tag.
  repo->git({"config", "gitflow.prefix.versiontag", "v"});
  struct Case {
    std::string kind, name;
    Json message;
    std::string tag, subject;
  };
  // The version prefix goes before the name, giving v + 1.5.0 = v1.5.0. For the blank message the
  // fallback is the full tag "v1.5.1", not the bare name.
  std::vector<Case> cases = {
      {"release", "1.5.0", " Release 1.5 ", "v1.5.0", "Release 1.5"},
      {"hotfix", "1.5.1", " \n ", "v1.5.1", "v1.5.1"},
  };
  for (const auto& c : cases) {
    start(c.kind, c.name);
    // Each round adds a file of its own, so its merges cannot conflict with the earlier rounds.
    repo->commit_file(c.name + ".txt", "x\n", c.name);
    auto work = repo->head();
    EXPECT_EQ(finish({{"kind", c.kind}, {"name", c.name}, {"tag_message", c.message}, {"delete_branch", false}}),
              ok_reply());
    EXPECT_EQ(tag_record(c.tag), "tag|" + c.subject + "|" + tip("main")) << c.tag;
    EXPECT_TRUE(contains("develop", work));
    EXPECT_TRUE(has_branch((c.kind == "release" ? "release/" : "hotfix/") + c.name));
  }

  // Prefix and name together give "bad..tag2.0.0", and git allows no ".." in a ref name.
  repo->git({"config", "gitflow.prefix.versiontag", "bad..tag"});
  start("release", "2.0.0");
  EXPECT_EQ(finish({{"kind", "release"}, {"name", "2.0.0"}}), refusal("invalid tag name"));
}

TEST_F(GitFlow, FinishRefusesTrackedChangesButNotUntrackedFiles) {
  init();
  release_branch();
  // The release does not touch f.txt, so no merge would trip over this edit; the refusal comes
  // from a check of the working tree.
  repo->write("f.txt", "edited\n");
  auto develop = tip("develop");
  EXPECT_EQ(finish({{"kind", "release"}, {"name", "1.4.0"}}), refusal("commit or stash your changes before finishing"));
  EXPECT_EQ(tip("develop"), develop);
  EXPECT_FALSE(has_tag("1.4.0"));

  repo->git({"checkout", "--", "f.txt"});
  // An untracked file does not stop the finish, and it has to survive the branch switches and
  // merges unchanged.
  repo->write("notes.txt", "mine\n");
  EXPECT_EQ(finish({{"kind", "release"}, {"name", "1.4.0"}}), ok_reply());
  EXPECT_EQ(read_file(repo->path() / "notes.txt"), "mine\n");
}

TEST_F(GitFlow, AFinishStoppedOnConflictsCompletesWhenRunAgain) {
  init();
  // The release and main each change f.txt from "base" to something different, so the merge into
  // main conflicts. develop still holds "base".
  repo->git({"switch", "-q", "-c", "release/1.4.0", "develop"});
  repo->commit_file("f.txt", "release\n", "release edit");
  repo->git({"switch", "-q", "main"});
  repo->commit_file("f.txt", "hotfixed\n", "main edit");
  Json req{{"kind", "release"}, {"name", "1.4.0"}};

  EXPECT_EQ(finish(req), (Json{{"code", "git_command_failed"},
                               {"message",
                                "merging release/1.4.0 into main stopped on conflicts; resolve them, commit, then "
                                "finish again"},
                               {"git_stderr", nullptr},
                               {"repo_id", id}}));
  // Unresolved, it refuses to go on.
  EXPECT_EQ(finish(req), refusal("commit or stash your changes before finishing"));

  // The stopped finish left main checked out with the merge open, so this commit concludes that
  // merge and gets both parents.
  repo->write("f.txt", "resolved\n");
  repo->git({"add", "f.txt"});
  repo->git({"commit", "-q", "--no-edit"});
  auto resolved = repo->head();
  EXPECT_EQ(finish(req), ok_reply());
  EXPECT_EQ(tip("main"), resolved);  // no second merge commit
  EXPECT_EQ(tag_record("1.4.0"), "tag|1.4.0|" + resolved);
  // The release branch is deleted by now, but its tip can still be reached as the second parent of
  // the resolved merge.
  EXPECT_TRUE(contains("develop", resolved + "^2"));
  EXPECT_EQ(current(), "develop");
  EXPECT_FALSE(has_branch("release/1.4.0"));
}

TEST_F(GitFlow, OnlyUnmergedPathsReadAsAConflictStop) {
  init();
  struct Case {
    std::string name;
    // The table is built before the loop, but each function runs after release_branch(). It reads
    // the repo member at that time and so acts on the case's own repository.
    std::function<void()> arrange;
    std::string message;
    std::string stderr_part;  // empty: no git_stderr
    // Whether MERGE_HEAD exists afterwards, meaning git began the merge and left it unfinished.
    bool merge_open;
    std::vector<std::string> unmerged;
  };
  const std::string conflict =
      "merging release/1.4.0 into main stopped on conflicts; resolve them, commit, then finish again";
  // A merge can fail in three states: begun with unmerged paths, refused before it began, or
  // merged cleanly and then stopped by a hook. The first and the last both leave MERGE_HEAD, so
  // only the list of unmerged paths tells a conflict from the rest.
  std::vector<Case> cases = {
      {"content conflict",
       [&] {
         repo->git({"switch", "-q", "main"});
         // Both sides now add r.txt with different text and share no earlier version of it, which
         // git reports as a conflict.
         repo->commit_file("r.txt", "main's own\n", "main adds r.txt");
       },
       conflict, "", true, {"r.txt"}},
      {"untracked file in the way", [&] { repo->write("r.txt", "untracked\n"); }, "git merge failed", "r.txt", false, {}},
      {"refusing hook",
       [&] {
         // git runs this hook after a clean merge and before the commit. A non-zero exit leaves
         // the merge open with nothing unmerged.
         write_script(repo->path() / trimmed(repo->git({"rev-parse", "--git-path", "hooks/pre-merge-commit"})),
                      "echo 'merges are frozen' >&2\nexit 1");
       },
       "git merge failed", "merges are frozen", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();  // each case in a repository of its own
    init();
    release_branch();
    c.arrange();
    auto main_before = tip("main");
    auto develop_before = tip("develop");

    auto e = finish({{"kind", "release"}, {"name", "1.4.0"}});
    EXPECT_EQ(e["code"], "git_command_failed");
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["repo_id"], id);
    if (c.stderr_part.empty()) EXPECT_TRUE(e["git_stderr"].is_null());
    else EXPECT_NE(e["git_stderr"].dump().find(c.stderr_part), std::string::npos) << e.dump();

    // The finish does not switch back after a stop, so the user is left on the branch where the
    // merge has to be dealt with.
    EXPECT_EQ(current(), "main");
    EXPECT_EQ(in_git_dir("MERGE_HEAD"), c.merge_open);
    EXPECT_EQ(lines_of(repo->git({"diff", "--name-only", "--diff-filter=U"})), c.unmerged);
    // The merge into main comes first. When it stops, there is no commit on main, no tag, and
    // develop has not been touched.
    EXPECT_EQ(tip("main"), main_before);
    EXPECT_EQ(tip("develop"), develop_before);
    EXPECT_FALSE(has_tag("1.4.0"));
  }
}

TEST_F(GitFlow, AnExistingVersionTagMustHoldTheRelease) {
  struct Case {
    std::string name;
    std::string tag_at;  // a revision, after the release branch is made
    bool accepted;
  };
  // The second case lies in main's history and is still refused, so the tagged commit must hold
  // the release's work. It need not be main's merge commit: the release's own tip is accepted.
  std::vector<Case> cases = {
      {"on an unrelated branch", "other", false},
      {"on an older commit of main", "main", false},
      {"on the release's tip", "release/1.4.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();  // each case in a repository of its own
    init();
    repo->git({"switch", "-q", "-c", "other"});
    repo->commit_file("o.txt", "o\n", "elsewhere");
    // The release starts from develop whatever is checked out, so it does not pick up the commit
    // on other.
    auto release = release_branch();
    repo->git({"tag", "-a", "-m", "by hand", "1.4.0", c.tag_at});
    auto tagged = tip("1.4.0^{commit}");
    auto develop_before = tip("develop");

    auto answer = finish({{"kind", "release"}, {"name", "1.4.0"}});
    EXPECT_EQ(tip("1.4.0^{commit}"), tagged);  // never moved
    EXPECT_TRUE(contains("main", release));    // the main merge is done either way
    if (c.accepted) {
      EXPECT_EQ(answer, ok_reply());
      EXPECT_TRUE(contains("develop", release));
    } else {
      // The refusal comes after the merge into main but ahead of the merge into develop and the
      // deletion, so those two are still undone.
      EXPECT_EQ(answer, refusal("tag 1.4.0 already exists on a commit that is not in main"));
      EXPECT_EQ(tip("develop"), develop_before);
      EXPECT_TRUE(has_branch("release/1.4.0"));
    }
  }
}
