// The composer commands through the command table on real repositories: begin's refusals and
// snapshot, planning trees in a private index, committing cards with real hooks, and ending or
// undoing a run after each kind of outside change. No command may touch the work tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>

#include "branches_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Git keeps refs under refs/worktree/ separately for each work tree, which is what ties a run to
// the work tree it began in.
const std::string kNamespace = "refs/worktree/dovrelan/composer/";

// Every file under `root` but the git directory: its kind, permissions and bytes.
std::map<std::string, std::string> work_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // The iterator is advanced by hand because disable_recursion_pending() has to be called on it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      // In a linked work tree ".git" is a file, so there is nothing to keep out of then.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    auto rel = fs::relative(it->path(), root).string();
    // Links are tested first: is_regular_file() follows a link and would record the target's
    // contents in its place.
    if (it->is_symlink()) files[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      files[rel] = std::to_string(int(fs::status(it->path()).permissions())) + " " + read_file(it->path());
    else files[rel] = "dir";
  }
  return files;
}

// Both ends are included, so numbered_lines(3, 20) has 18 lines.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// f.txt of 40 lines with three separated staged edits: line 2 changed, two lines added after
// line 20, line 38 removed.
const std::string kBase = numbered_lines(1, 40);
const std::string kEdited =
    "line 1\nLINE 2\n" + numbered_lines(3, 20) + "new a\nnew b\n" + numbered_lines(21, 37) + numbered_lines(39, 40);

// Commits the base, then writes and stages the edits, so the index and the work tree agree when it
// returns.
void stage_three_edits(TestRepo& repo) {
  repo.commit_file("f.txt", kBase, "base");
  repo.write("f.txt", kEdited);
  repo.git({"add", "f.txt"});
}

// Fixture for whole runs. A test opens a Session, begins a run, has its units split into one tree
// per card, and commits the cards one by one; the run then ends with keep, restore or discard. The
// static helpers look at what the commands leave in git itself: the pins (refs that hold a run's
// state), the run's folder and the index.
struct Composer : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir outside;  // hook markers and such, outside every work tree

  // One repository session; every call checks that the work tree did not change.
  struct Session {
    Composer& t;
    fs::path root;
    std::string id;
    // Set for the one kind of test in which a hook, not the command, writes a file into the work
    // tree.
    bool tree_may_change = false;

    // Runs `call` on the harness, checking the work tree around it.
    template <class Call> Json keeping_tree(const std::string& name, Json req, Call call) {
      // The picture is taken before the call and compared after it, for refused commands as well.
      // `call` is a member pointer, so the same check wraps both ok and error, and the repository
      // id is filled in here so that tests can leave it out.
      auto before = work_tree(root);
      req["repo_id"] = id;
      Json answer = (t.h.*call)(name, std::move(req));
      if (!tree_may_change) {
        EXPECT_EQ(work_tree(root), before) << name << " changed the work tree";
      }
      return answer;
    }
    Json ok(const std::string& name, Json req) { return keeping_tree(name, std::move(req), &CommandHarness::ok); }
    // Besides passing the error on, this checks that it names the repository it belongs to.
    Json error(const std::string& name, Json req) {
      Json e = keeping_tree(name, std::move(req), &CommandHarness::error);
      EXPECT_EQ(e["repo_id"], id) << e;
      return e;
    }
    Json plan(const std::string& run, const std::vector<std::vector<std::string>>& cards) {
      return ok("git_composer_plan_trees", {{"run_id", run}, {"cards", cards}});
    }
    // Builds the request without sending it, so that a test can put it through ok() or error().
    // The two expected values state what HEAD and the index must still hold for the card to be
    // accepted.
    Json apply(const std::string& run, unsigned k, const std::string& head, const std::string& pre, const std::string& tree,
               const std::string& message) {
      return {{"run_id", run}, {"k", k}, {"expected_head", head}, {"expected_pre_tree", pre}, {"tree", tree},
              {"message", message}};
    }
    // Commits the cards from `first` on, each on the head of the one before; gives the new heads.
    std::vector<std::string> apply_cards(const Json& begun, const Json& trees, size_t first = 0, size_t last = SIZE_MAX) {
      // Both bounds are included: apply_cards(begun, trees, 0, 0) commits the first card and no
      // other. Cards before `first` must have been committed already, since the current HEAD is
      // taken as their result.
      std::vector<std::string> heads;
      std::string head = begun["head_sha"], pre = begun["index_tree"];
      for (size_t k = 0; k < trees.size() && k <= last; ++k) {
        if (k >= first) {
          auto r = ok("git_composer_apply_card",
                      apply(begun["run_id"], unsigned(k), head, pre, trees[k], "card " + std::to_string(k + 1)));
          head = r.value("head_sha", "");
        } else {
          head = trimmed(run_git(root, {"rev-parse", "HEAD"}).out);
        }
        // Once a card is committed the index holds that card's tree, so it is the next card's
        // expected index. For the first card this is the index as begin found it.
        pre = trees[k];
        heads.push_back(head);
      }
      return heads;
    }
  };

  Session session(const fs::path& root) { return Session{*this, root, h.open(root)}; }

  // Lists the pins of all runs, but just those of the work tree that git is run in.
  static std::vector<std::string> refs(TestRepo& repo) {
    return lines_of(repo.git({"for-each-ref", "--format=%(refname)", kNamespace}));
  }
  // The pin names of the run, without the namespace and run id.
  static std::vector<std::string> pins(const fs::path& root, const std::string& run) {
    // The extra 1 in the cut below is the slash after the run id, so a full ref ends up as a name
    // such as "created/0".
    std::vector<std::string> out;
    for (auto& ref : lines_of(run_git(root, {"for-each-ref", "--format=%(refname)", kNamespace + run}).out))
      out.push_back(ref.substr(kNamespace.size() + run.size() + 1));
    return out;
  }
  // Fits a main work tree, where ".git" is a directory; a linked one keeps its run folder under
  // .git/worktrees/.
  static fs::path run_folder(const fs::path& root, const std::string& run) {
    return root / ".git" / "dovrelan-composer" / run;
  }
  static std::string rev(const fs::path& root, const std::string& what) {
    return trimmed(run_git(root, {"rev-parse", what}).out);
  }
  // Writes the index out as a tree and gives its id. Equal ids mean equal staged content, which is
  // how the tests compare index states.
  static std::string write_tree(const fs::path& root) { return trimmed(run_git(root, {"write-tree"}).out); }

  // A hook script in the repository's hooks folder.
  static void hook(const fs::path& root, const std::string& name, const std::string& body) {
    write_script(root / ".git" / "hooks" / name, body);
  }
};

using Strings = std::vector<std::string>;

TEST_F(Composer, MalformedRunIdsAreRefusedBeforeAnyGitRun) {
  TestRepo repo;
  stage_three_edits(repo);
  // The session is opened before GIT_TRACE is set, so git runs made by opening it cannot end up in
  // the trace.
  auto s = session(repo.path());
  ::setenv("GIT_TRACE", (outside / "trace").c_str(), 1);
  // 32 lowercase hex digits, the form that an id must have.
  const std::string well_formed(32, 'c');
  // Each value breaks one rule: capitals, one digit short, one too many, a dash within the right
  // length, and a letter beyond "f".
  for (const std::string& bad : {std::string(32, 'A'), std::string(31, 'a'), std::string(33, 'a'),
                                std::string(16, 'a') + "-" + std::string(15, 'a'), std::string(32, 'g')}) {
    // These are the six commands that take a run id. The pairs are copied for each pass, so
    // setting run_id below alters nothing for the next one.
    for (auto [name, extra] : std::vector<std::pair<std::string, Json>>{
             {"git_composer_discard", Json::object()},
             {"git_composer_finish", Json::object()},
             {"git_composer_keep", Json::object()},
             {"git_composer_restore", Json::object()},
             {"git_composer_plan_trees", {{"cards", Json::array()}}},
             {"git_composer_apply_card", s.apply(bad, 0, "h", "p", "t", "m")}}) {
      extra["run_id"] = bad;
      auto e = s.error(name, extra);
      EXPECT_EQ(e["code"], "invalid_argument") << name << " " << bad;
      EXPECT_EQ(e["message"], "invalid composer run id") << name << " " << bad;
    }
  }
  // Git writes to this file whenever it runs, so an empty trace shows that the id was refused
  // first.
  EXPECT_EQ(read_file(outside / "trace"), "") << "git ran";
  ::unsetenv("GIT_TRACE");

  // A run that is not there is discarded as often as asked.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(s.ok("git_composer_discard", {{"run_id", well_formed}}), Json(nullptr));

  // A missing field fails while the request is decoded, so the error is a plain sentence without a
  // code.
  auto missing = h.call("git_composer_discard", {{"repo_id", s.id}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `req` for command `git_composer_discard`: missing field `run_id`");
  auto unknown = h.error("git_composer_pending", {{"repo_id", "nope"}});
  EXPECT_EQ(unknown["code"], "repo_not_found");
  EXPECT_EQ(unknown["repo_id"], "nope");
}

TEST_F(Composer, BeginRefusesInAFixedOrder) {
  // `setup` runs after the session is open and after any unfinished run has begun, so the begin
  // under test is the first to meet the new state.
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> setup;
    std::string message;
    std::string code = "invalid_argument";
    bool with_unfinished_run = false;
  };
  // Operations in progress are imitated by the files and folders git keeps for them, without a
  // real merge or rebase.
  auto git_file = [](TestRepo& r, const std::string& name) { write_file(r.path() / ".git" / name, "x\n"); };
  auto git_dir = [](TestRepo& r, const std::string& name) { fs::create_directories(r.path() / ".git" / name); };
  const std::string in_progress = " is in progress — finish or abort it before composing";
  // Cases with two obstacles at once settle the order: a detached HEAD is named before a merge, a
  // merge before a rebase and before an unfinished run, and an unfinished run before an empty
  // index.
  std::vector<Case> cases = {
      {"detached HEAD before any operation",
       [&](TestRepo& r) {
         r.git({"checkout", "-q", "--detach"});
         git_file(r, "MERGE_HEAD");
       },
       "Composer cannot run on a detached HEAD"},
      {"merge named before rebase",
       [&](TestRepo& r) {
         git_dir(r, "rebase-merge");
         git_file(r, "MERGE_HEAD");
       },
       "A merge" + in_progress, "conflict_in_progress"},
      {"cherry-pick", [&](TestRepo& r) { git_file(r, "CHERRY_PICK_HEAD"); }, "A cherry-pick" + in_progress,
       "conflict_in_progress"},
      {"rebase-apply", [&](TestRepo& r) { git_dir(r, "rebase-apply"); }, "A rebase" + in_progress,
       "conflict_in_progress"},
      {"sequencer", [&](TestRepo& r) { git_dir(r, "sequencer"); }, "A sequencer operation" + in_progress,
       "conflict_in_progress"},
      {"bisect", [&](TestRepo& r) { git_file(r, "BISECT_LOG"); }, "A bisect" + in_progress, "conflict_in_progress"},
      {"unmerged entries",
       [](TestRepo& r) {
         auto blob = trimmed(r.git({"hash-object", "-w", "--stdin"}, "x\n"));
         // Entries at stages 1, 2 and 3 for one path are how the index records a conflict, so this
         // gives an unmerged file without any merge.
         r.git({"update-index", "--index-info"},
               "100644 " + blob + " 1\tc.txt\n100644 " + blob + " 2\tc.txt\n100644 " + blob + " 3\tc.txt\n");
       },
       "Resolve unmerged files before composing"},
      {"skip-worktree without sparse checkout", [](TestRepo& r) { r.git({"update-index", "--skip-worktree", "g.txt"}); },
       "Composer does not support sparse checkouts or skip-worktree/assume-unchanged files"},
      {"assume-unchanged", [](TestRepo& r) { r.git({"update-index", "--assume-unchanged", "g.txt"}); },
       "Composer does not support sparse checkouts or skip-worktree/assume-unchanged files"},
      {"sparse checkout", [](TestRepo& r) { r.git({"config", "core.sparseCheckout", "true"}); },
       "Composer does not support sparse checkouts or skip-worktree/assume-unchanged files"},
      {"intent-to-add beside staged changes",
       [](TestRepo& r) {
         r.write("new.txt", "n\n");
         // "add -N" records the path without its content, next to the fully staged edits of f.txt.
         r.git({"add", "-N", "new.txt"});
       },
       "Composer does not support intent-to-add files (git add -N); stage them fully first"},
      {"merge wins over an unfinished run", [&](TestRepo& r) { git_file(r, "MERGE_HEAD"); }, "A merge" + in_progress,
       "conflict_in_progress", true},
      {"unfinished run", [](TestRepo&) {}, "An unfinished Composer run exists — restore or keep it first",
       "invalid_argument", true},
      {"nothing staged", [](TestRepo& r) { r.git({"reset", "-q"}); }, "No staged changes to compose"},
      {"unfinished run before nothing staged", [](TestRepo& r) { r.git({"reset", "-q"}); },
       "An unfinished Composer run exists — restore or keep it first", "invalid_argument", true},
  };
  for (const auto& c : cases) {
    // Each case has a repository of its own; g.txt is a committed file without staged changes for
    // the index flags to be set on.
    TestRepo repo;
    repo.commit_file("g.txt", "g\n", "g");
    stage_three_edits(repo);
    auto s = session(repo.path());
    if (c.with_unfinished_run) s.ok("git_composer_begin", Json::object());
    // Taken after the optional first run: a refused begin may neither leave pins of its own nor
    // remove those of the unfinished run.
    auto refs_before = refs(repo);
    c.setup(repo);
    auto e = s.error("git_composer_begin", Json::object());
    EXPECT_EQ(e["message"], c.message) << c.name;
    EXPECT_EQ(e["code"], c.code) << c.name;
    EXPECT_EQ(refs(repo), refs_before) << c.name;
  }

  // Tested apart from the table because this repository must not have a commit.
  TestRepo unborn;
  unborn.write("f.txt", "f\n");
  unborn.git({"add", "f.txt"});
  auto e = session(unborn.path()).error("git_composer_begin", Json::object());
  EXPECT_EQ(e["message"], "Composer needs at least one commit on the current branch");
}

TEST_F(Composer, BeginSnapshotsTheRunAndListsItsUnits) {
  TestRepo repo;
  stage_three_edits(repo);
  // The hooks folder that core.hooksPath names is the one inspected.
  fs::path hooks = outside / "hooks";
  // Only hooks that git would run may be reported. An executable file counts, and so does a link
  // to one, while commit-msg is written without the executable bit and prepare-commit-msg is a
  // directory.
  write_script(hooks / "pre-commit", "exit 0");
  write_script(hooks / "real-post-commit", "exit 0");
  fs::create_symlink(hooks / "real-post-commit", hooks / "post-commit");
  write_file(hooks / "commit-msg", "#!/bin/sh\n");
  fs::create_directories(hooks / "prepare-commit-msg");
  repo.git({"config", "core.hooksPath", hooks.string()});
  // A file that is not staged must not turn up among the units.
  repo.write("unstaged.txt", "left alone\n");

  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", {{"repo_id", s.id}});
  std::string run = begun["run_id"];
  ASSERT_EQ(run.size(), 32u);
  EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(begun["head_sha"], repo.head());
  EXPECT_EQ(begun["index_tree"], write_tree(repo.path()));
  EXPECT_EQ(begun["branch"], "refs/heads/main");
  // The dumped text fixes the order of the four keys as well.
  EXPECT_EQ(begun["hooks"].dump(),
            R"({"pre_commit":true,"prepare_commit_msg":false,"commit_msg":false,"post_commit":true})");
  ASSERT_EQ(begun["units"].size(), 3u);
  for (int n = 0; n < 3; ++n) {
    auto& u = begun["units"][n];
    // Hunk ids are the path, a "#" and a number from 0 in file order.
    EXPECT_EQ(u["id"], "f.txt#" + std::to_string(n));
    EXPECT_EQ(u["path"], "f.txt");
    EXPECT_EQ(u["old_path"], nullptr);
    EXPECT_EQ(u["kind"], "hunk");
    EXPECT_EQ(u["status"], "M");
    EXPECT_TRUE(u["text"].get<std::string>().starts_with("@@ -")) << u["text"];
  }
  // Pins come sorted by name, so these lists can be compared directly. Right after begin there are
  // three: the branch name, the starting commit and the tree of the index.
  EXPECT_EQ(pins(repo.path(), run), (Strings{"branch", "head", "index"}));
  EXPECT_EQ(rev(repo.path(), kNamespace + run + "/head"), repo.head());
  EXPECT_EQ(rev(repo.path(), kNamespace + run + "/index"), begun["index_tree"]);
  // The branch pin holds the ref name without a newline.
  EXPECT_EQ(repo.git({"cat-file", "-p", kNamespace + run + "/branch"}), "refs/heads/main");
  EXPECT_TRUE(fs::is_directory(run_folder(repo.path(), run)));
  // `created` counts the cards committed so far, and `done` stays false until finish is called.
  EXPECT_EQ(s.ok("git_composer_pending", {{"repo_id", s.id}}),
            Json::array({{{"run_id", run}, {"created", 0}, {"done", false}}}));
}

TEST_F(Composer, UnitDiffsIgnoreTheUserDiffConfiguration) {
  TestRepo repo;
  // The blank lines near both edits end up as context, where diff.suppressBlankEmpty would change
  // the output. The twenty lines between keep the edits in two hunks.
  repo.commit_file("blank lines.txt", "a\n\nb\n\nc\n" + numbered_lines(1, 20) + "\nd\n\ne\n", "base");
  repo.commit_file("caf\u00e9.txt", "one\n", "accent");
  // Each setting could change a diff that is read by program: prefixes dropped or renamed, the
  // space on blank context lines left out, paths quoted differently, an external program that only
  // fails, colour codes, and a rename shown as a deletion and an addition.
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{{"diff.noprefix", "true"},
                                                                            {"diff.mnemonicPrefix", "true"},
                                                                            {"diff.suppressBlankEmpty", "true"},
                                                                            {"core.quotePath", "false"},
                                                                            {"diff.external", "false"},
                                                                            {"color.ui", "always"},
                                                                            {"diff.renames", "false"}})
    repo.git({"config", key, value});
  repo.write("blank lines.txt", "A\n\nb\n\nc\n" + numbered_lines(1, 20) + "\nd\n\nE\n");
  repo.git({"mv", "caf\u00e9.txt", "th\u00e9.txt"});
  repo.git({"add", "."});
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  Strings ids;
  for (auto& u : begun["units"]) ids.push_back(u["id"]);
  // The rename is one unit with the new path as its id, despite diff.renames being off; old_path
  // below carries the former name.
  EXPECT_EQ(ids, (Strings{"blank lines.txt#0", "blank lines.txt#1", "th\u00e9.txt"}));
  EXPECT_EQ(begun["units"][2]["old_path"], "caf\u00e9.txt");
  // The second hunk goes in before the first one, and the rename between them. By the last card
  // all units are in, so its tree must equal the staged one.
  auto planned = s.plan(begun["run_id"], {{"blank lines.txt#1"}, {"th\u00e9.txt"}, {"blank lines.txt#0"}});
  ASSERT_EQ(planned["trees"].size(), 3u);
  EXPECT_EQ(planned["trees"][2], begun["index_tree"]);
}

TEST_F(Composer, PlanBuildsOneTreePerCardInAPrivateIndex) {
  TestRepo repo;
  stage_three_edits(repo);
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  std::string run = begun["run_id"];
  // Kept to show that planning leaves the user's own index alone.
  std::string index_before = write_tree(repo.path());

  auto planned = s.plan(run, {{"f.txt#0", "f.txt#2"}, {"f.txt#1"}});
  ASSERT_EQ(planned["trees"].size(), 2u);
  // Cards add up: each tree holds its own units and those of the cards before it, so the last one
  // is the full snapshot.
  EXPECT_EQ(planned["trees"][1], begun["index_tree"]);
  // The first and last edits sit where they belong without the two lines of the middle one.
  std::string tree0 = planned["trees"][0];
  EXPECT_EQ(repo.git({"cat-file", "-p", tree0 + ":f.txt"}), "line 1\nLINE 2\n" + numbered_lines(3, 37) + numbered_lines(39, 40));
  EXPECT_EQ(write_tree(repo.path()), index_before);
  // Planning adds no pins, and its temporary index and patch are removed, so it can be repeated as
  // often as wanted.
  EXPECT_EQ(pins(repo.path(), run), (Strings{"branch", "head", "index"}));
  EXPECT_FALSE(fs::exists(run_folder(repo.path(), run) / "plan.index"));
  EXPECT_FALSE(fs::exists(run_folder(repo.path(), run) / "plan.patch"));

  // Later hunks alone, and every hunk alone, still land at their places.
  planned = s.plan(run, {{"f.txt#2"}, {"f.txt#1"}, {"f.txt#0"}});
  // The hunks were placed from the bottom of the file upwards, each on a tree without the ones
  // above it, and still add up to the snapshot.
  EXPECT_EQ(planned["trees"][2], begun["index_tree"]);
  EXPECT_EQ(s.plan(run, {{"f.txt#0", "f.txt#1", "f.txt#2"}})["trees"], Json::array({begun["index_tree"]}));

  struct Bad {
    std::vector<Strings> cards;
    std::string message;
  };
  const std::string once = "Cards must contain every unit exactly once";
  // In turn: a unit in two cards, a unit twice in one card, a missing unit, an unknown unit and no
  // cards at all. A single empty card also lacks every unit, yet is reported as "Empty card", so
  // that check comes first.
  std::vector<Bad> bad = {
      {{{"f.txt#0"}, {"f.txt#0", "f.txt#1", "f.txt#2"}}, once},
      {{{"f.txt#0", "f.txt#0"}, {"f.txt#1", "f.txt#2"}}, once},
      {{{"f.txt#0", "f.txt#1"}}, once},
      {{{"f.txt#0", "f.txt#1", "f.txt#2", "f.txt#3"}}, once},
      {{}, once},
      {{Strings{}}, "Empty card"},
      {{{"f.txt#0", "f.txt#1", "f.txt#2"}, Strings{}}, "Empty card"},
  };
  for (const auto& b : bad) {
    auto e = s.error("git_composer_plan_trees", {{"run_id", run}, {"cards", b.cards}});
    EXPECT_EQ(e["message"], b.message) << Json(b.cards);
    EXPECT_EQ(e["code"], "invalid_argument") << Json(b.cards);
  }
  // The id is well formed but no run was begun with it, so it passes the format check and fails on
  // the missing pins.
  auto gone = s.error("git_composer_plan_trees", {{"run_id", std::string(32, 'e')}, {"cards", {{"f.txt#0"}}}});
  EXPECT_EQ(gone["message"], "Composer snapshot is gone");
}

TEST_F(Composer, PlanPlacesWholeFileChanges) {
  TestRepo repo;
  repo.commit_file("old.txt", numbered_lines(1, 20), "old");
  repo.commit_file("gone.txt", "bye\n", "gone");
  repo.commit_file("run.sh", "echo\n", "script");
  stage_three_edits(repo);
  repo.git({"mv", "old.txt", "renamed.txt"});
  // Nineteen of the twenty lines stay the same, which is similar enough for git to see a rename
  // and not a deletion with an addition.
  repo.write("renamed.txt", numbered_lines(1, 19) + "twenty\n");
  repo.git({"rm", "-q", "gone.txt"});
  // The length is given because the content starts with a NUL, at which a plain string would end.
  // The NUL also makes git treat the file as binary, so it has no hunks.
  repo.write("new.bin", std::string("\0\1\2binary", 9));
  repo.git({"add", "."});
  // This changes the mode in the index alone. It has to follow "git add .", which would stage the
  // mode of the file on disk again.
  repo.git({"update-index", "--chmod=+x", "run.sh"});
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  std::map<std::string, std::string> kind;
  // The map sorts by id, so this checks the kinds and states but not the order in which units are
  // listed.
  for (auto& u : begun["units"]) kind[u["id"]] = std::string(u["kind"]) + " " + std::string(u["status"]);
  EXPECT_EQ(kind, (std::map<std::string, std::string>{{"f.txt#0", "hunk M"},
                                                       {"f.txt#1", "hunk M"},
                                                       {"f.txt#2", "hunk M"},
                                                       {"gone.txt", "whole D"},
                                                       {"new.bin", "whole A"},
                                                       {"renamed.txt", "whole R"},
                                                       {"run.sh", "whole M"}}));
  auto planned = s.plan(begun["run_id"], {{"renamed.txt", "f.txt#1"}, {"gone.txt", "run.sh"}, {"new.bin", "f.txt#0", "f.txt#2"}});
  ASSERT_EQ(planned["trees"].size(), 3u);
  auto names = [&](int k) {
    return repo.git({"ls-tree", "--format=%(objectmode) %(path)", std::string(planned["trees"][k])});
  };
  // A rename moves as one step: old.txt is already gone in the first tree. gone.txt and the old
  // mode of run.sh remain until the second card.
  EXPECT_EQ(names(0), "100644 f.txt\n100644 gone.txt\n100644 renamed.txt\n100644 run.sh\n");
  EXPECT_EQ(names(1), "100644 f.txt\n100644 renamed.txt\n100755 run.sh\n");
  EXPECT_EQ(planned["trees"][2], begun["index_tree"]);
}

// Two edits would give f.txt the ids f.txt#0 and f.txt#1, but a file named "f.txt#1" is staged as
// well. Since one id must not stand for two units, f.txt is offered as a whole and the other file
// keeps its name as its id.
TEST_F(Composer, HunkIdsThatMeetAStagedPathKeepTheFileWhole) {
  TestRepo repo;
  repo.commit_file("f.txt", kBase, "base");
  repo.write("f.txt", "line 1\nLINE 2\n" + numbered_lines(3, 37) + numbered_lines(39, 40));
  repo.write("f.txt#1", "look-alike\n");
  repo.git({"add", "."});
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  ASSERT_EQ(begun["units"].size(), 2u);
  EXPECT_EQ(begun["units"][0]["id"], "f.txt");
  EXPECT_EQ(begun["units"][0]["kind"], "whole");
  EXPECT_EQ(begun["units"][0]["status"], "M");
  EXPECT_EQ(begun["units"][1]["id"], "f.txt#1");
  EXPECT_EQ(begun["units"][1]["status"], "A");
  EXPECT_EQ(s.plan(begun["run_id"], {{"f.txt", "f.txt#1"}})["trees"], Json::array({begun["index_tree"]}));
}

TEST_F(Composer, CardsCommitInOrderAndUndoAllRestoresTheStart) {
  TestRepo repo;
  repo.commit_file("old.txt", "old\n", "old");
  stage_three_edits(repo);
  repo.git({"rm", "-q", "old.txt"});
  // With this unstaged tail, a commit made from the work tree and not from the planned tree would
  // have the wrong content, and a restore that wrote files would lose the tail.
  repo.write("f.txt", kEdited + "unstaged tail\n");  // the work tree differs from the index
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  // `head` and `snapshot` are the state that the restore at the end has to bring back.
  std::string run = begun["run_id"], head = begun["head_sha"], snapshot = begun["index_tree"];
  auto trees = s.plan(run, {{"f.txt#0"}, {"old.txt", "f.txt#2"}, {"f.txt#1"}})["trees"];

  std::string parent = head, pre = snapshot;
  for (unsigned k = 0; k < 3; ++k) {
    // The first message has blank lines on both sides and a line starting with "#", which git's
    // default clean-up for edited messages would drop as a comment.
    auto message = k == 0 ? "\n\nFirst card\n\n# stays\n\n\n" : "card " + std::to_string(k + 1);
    auto r = s.ok("git_composer_apply_card", s.apply(run, k, parent, pre, trees[k], message));
    std::string made = r["head_sha"];
    EXPECT_EQ(made, repo.head());
    // Three things must hold after each card: its parent is the previous commit, its tree is
    // exactly the planned one, and both are pinned under the card's number from 0.
    EXPECT_EQ(rev(repo.path(), "HEAD^"), parent);
    EXPECT_EQ(rev(repo.path(), "HEAD^{tree}"), trees[k]);
    EXPECT_EQ(rev(repo.path(), kNamespace + run + "/created/" + std::to_string(k)), made);
    EXPECT_EQ(rev(repo.path(), kNamespace + run + "/planned/" + std::to_string(k)), trees[k]);
    // The message file is needed during the commit and is removed once that has succeeded.
    EXPECT_FALSE(fs::exists(run_folder(repo.path(), run) / ("msg-" + std::to_string(k))));
    parent = made;
    pre = trees[k];
  }
  // Blank lines around the message go; lines beginning with "#" stay.
  EXPECT_TRUE(repo.git({"cat-file", "commit", "HEAD~2"}).ends_with("\n\nFirst card\n\n# stays\n"));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "card 3\n");
  EXPECT_EQ(pins(repo.path(), run),
            (Strings{"branch", "created/0", "created/1", "created/2", "head", "index", "planned/0", "planned/1", "planned/2"}));
  EXPECT_EQ(s.ok("git_composer_finish", {{"run_id", run}}), Json(nullptr));
  // Finishing adds a "done" pin on the last commit and removes none of the others, so the run is
  // still listed and can still be undone.
  EXPECT_EQ(rev(repo.path(), kNamespace + run + "/done"), parent);
  EXPECT_EQ(s.ok("git_composer_pending", Json::object()), Json::array({{{"run_id", run}, {"created", 3}, {"done", true}}}));

  // Restore puts the branch and the index back to where begin found them, then drops the pins and
  // the folder. A second attempt therefore finds no snapshot.
  EXPECT_EQ(s.ok("git_composer_restore", {{"run_id", run}}), Json(nullptr));
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(write_tree(repo.path()), snapshot);
  EXPECT_EQ(refs(repo), Strings{});
  EXPECT_FALSE(fs::exists(run_folder(repo.path(), run)));
  auto again = s.error("git_composer_restore", {{"run_id", run}});
  EXPECT_EQ(again["message"], "Composer snapshot is gone");
  EXPECT_EQ(again["code"], "invalid_argument");
}

TEST_F(Composer, ACardRefusesWhenTheRepositoryMovedSinceThePreview) {
  TestRepo repo;
  stage_three_edits(repo);
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  std::string run = begun["run_id"];
  auto trees = s.plan(run, {{"f.txt#0"}, {"f.txt#1", "f.txt#2"}})["trees"];
  auto heads = s.apply_cards(begun, trees, 0, 0);
  // Commits by hand between two cards, so both HEAD and the index differ from what the first card
  // left.
  repo.commit_file("other.txt", "o\n", "by hand");
  auto pins_before = pins(repo.path(), run);
  // The first pair is what the run last saw and is out of date. The second names the current HEAD
  // with a wrong tree, so the comparison of the index alone has to refuse it.
  for (auto [head, pre] : {std::pair<std::string, std::string>{heads[0], trees[0]}, {repo.head(), "0000"}}) {
    auto e = s.error("git_composer_apply_card", s.apply(run, 1, head, pre, trees[1], "second"));
    EXPECT_EQ(e["message"],
              "The repository changed since the preview (HEAD or staged files). Nothing was committed; compose again.");
    EXPECT_EQ(e["code"], "invalid_argument");
    // A refusal must come before the planned tree is pinned, so "planned/1" may not appear.
    EXPECT_EQ(pins(repo.path(), run), pins_before);
  }
  // A tree that git would read as an option never reaches it.
  auto e = s.error("git_composer_apply_card", s.apply(run, 1, repo.head(), write_tree(repo.path()), "--stdin", "m"));
  // HEAD and the index are given correctly here, so the tree argument is all that is left to
  // refuse.
  EXPECT_EQ(e["message"], "Tree must not start with \"-\"");
  EXPECT_EQ(e["code"], "invalid_argument");
  EXPECT_EQ(pins(repo.path(), run), pins_before);
}

TEST_F(Composer, HooksRunForEachCardAndTheirSideEffectsStopTheRun) {
  struct Case {
    std::string name;
    std::string hook;
    std::string body;  // MARK is replaced by a marker path outside the work tree
    // Counted from 0, while the messages count cards from 1: failing_card 1 is "card 2".
    unsigned failing_card;
    std::string message;  // empty: the commit's own error
    Strings pins;
    bool message_file_kept;
  };
  // The first hook lets one commit pass, leaves its marker and refuses the next. The second sets
  // its marker before it commits, or its own commit would start the hook again without end. The
  // third adds a file to the card's tree. The pins show what is possible afterwards: with extra
  // commits there is no "created/0" and no undo, with changed content "created/0" is written and
  // undo still works.
  std::vector<Case> cases = {
      {"pre-commit refuses card 2", "pre-commit",
       "if [ -e MARK ]; then echo 'hook said no' >&2; exit 1; fi; touch MARK", 1, "",
       {"branch", "created/0", "head", "index", "planned/0", "planned/1", "planned/1-failed"}, true},
      {"post-commit commits again once", "post-commit",
       "[ -e MARK ] && exit 0; touch MARK; git commit -q --allow-empty -m extra", 0,
       "A git hook created extra commits after card 1. The run stopped; Undo all is not available — your commits are kept.",
       {"branch", "head", "index", "planned/0"}, false},
      {"pre-commit stages another file", "pre-commit", "printf 'hooked\\n' > hooked.txt && git add hooked.txt", 0,
       "A git hook changed the committed content of card 1. The run stopped; use Undo all to restore the original state.",
       {"branch", "created/0", "head", "index", "planned/0"}, false},
  };
  for (const auto& c : cases) {
    TestRepo repo;
    stage_three_edits(repo);
    std::string body = c.body;
    // Each case has its own marker, as one left by an earlier case would change what the hook
    // does.
    fs::path mark = outside / ("mark-" + std::to_string(&c - cases.data()));
    // Replaces until no MARK is left, so the marker's path must not contain that word in capitals
    // itself.
    for (size_t at; (at = body.find("MARK")) != std::string::npos;) body.replace(at, 4, mark.string());
    hook(repo.path(), c.hook, body);
    auto s = session(repo.path());
    // The third hook writes hooked.txt into the work tree, so the check for an unchanged tree is
    // lifted for it.
    s.tree_may_change = c.name == "pre-commit stages another file";
    auto begun = s.ok("git_composer_begin", Json::object());
    std::string run = begun["run_id"];
    auto trees = s.plan(run, {{"f.txt#0"}, {"f.txt#1", "f.txt#2"}})["trees"];
    std::string head = begun["head_sha"], pre = begun["index_tree"];
    // For a later failing card the earlier ones are committed first, which gives the head and the
    // index tree that the request must name.
    if (c.failing_card > 0) {
      head = s.apply_cards(begun, trees, 0, c.failing_card - 1).back();
      pre = trees[c.failing_card - 1];
    }
    auto e = s.error("git_composer_apply_card", s.apply(run, c.failing_card, head, pre, trees[c.failing_card], "msg"));
    if (c.message.empty()) {
      EXPECT_EQ(e["code"], "git_command_failed") << c.name;
      EXPECT_NE(e["git_stderr"].get<std::string>().find("hook said no"), std::string::npos) << c.name << e;
      // The tree that could not be committed is pinned under a name of its own, next to
      // "planned/1".
      EXPECT_EQ(rev(repo.path(), kNamespace + run + "/planned/1-failed"), std::string(trees[1])) << c.name;
    } else {
      EXPECT_EQ(e["message"], c.message) << c.name;
      EXPECT_EQ(e["code"], "git_command_failed") << c.name;
    }
    EXPECT_EQ(pins(repo.path(), run), c.pins) << c.name;
    // After a refused commit the message file stays, with the text exactly as given; after the
    // other two stops the commit was made and the file is gone.
    auto msg = run_folder(repo.path(), run) / ("msg-" + std::to_string(c.failing_card));
    EXPECT_EQ(fs::exists(msg), c.message_file_kept) << c.name;
    if (c.message_file_kept) {
      EXPECT_EQ(read_file(msg), "msg");
    }
  }
}

TEST_F(Composer, KeepAndUndoAllAfterOutsideChanges) {
  // Two separate reasons to refuse an undo: the first when HEAD is no longer where the run left
  // it, the second when just the index has changed.
  const std::string moved =
      "Undo all is not possible: HEAD moved outside this Composer run (branch switch, manual commit or reset).";
  const std::string restaged = "Staged changes were modified after the run; Undo all would discard them. Use Keep instead.";
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> change;
    std::string restore_error;  // empty: restore succeeds
    // After one of two cards the index holds that card's tree. If nothing else changed, keep
    // stages the snapshot again so that the uncommitted edits are not lost from the index;
    // otherwise the index may hold the user's own work and is left alone.
    bool keep_restages;  // else keep leaves the index as the change left it
  };
  // A new branch or a detached HEAD counts as moved although the commit is the same, so the branch
  // is compared as well as the commit.
  std::vector<Case> cases = {
      {"nothing", [](TestRepo&) {}, "", true},
      {"manual commit",
       [](TestRepo& r) {
         r.write("extra.txt", "x\n");
         r.git({"add", "extra.txt"});
         r.git({"commit", "-q", "-m", "by hand"});
       },
       moved, false},
      {"branch switch", [](TestRepo& r) { r.git({"checkout", "-q", "-b", "other"}); }, moved, false},
      {"detached HEAD", [](TestRepo& r) { r.git({"checkout", "-q", "--detach"}); }, moved, false},
      {"amended card", [](TestRepo& r) { r.git({"commit", "-q", "--amend", "-m", "amended"}); }, moved, false},
      {"reset to before the run", [](TestRepo& r) { r.git({"reset", "-q", "--soft", "HEAD~2"}); }, moved, false},
      {"another file staged",
       [](TestRepo& r) {
         r.write("other.txt", "o\n");
         r.git({"add", "other.txt"});
       },
       restaged, false},
  };
  for (const auto& c : cases) {
    // Keep and a successful restore both use up the run, so each needs a fresh repository.
    for (bool keep : {false, true}) {
      TestRepo repo;
      // An extra commit below the base: after the first card HEAD~2 is this one, which the reset
      // case needs.
      repo.commit_file("seed.txt", "s\n", "seed");
      stage_three_edits(repo);
      auto s = session(repo.path());
      auto begun = s.ok("git_composer_begin", Json::object());
      std::string run = begun["run_id"], snapshot = begun["index_tree"];
      auto trees = s.plan(run, {{"f.txt#0"}, {"f.txt#1", "f.txt#2"}})["trees"];
      // Just the first card is committed, so the run is interrupted halfway.
      s.apply_cards(begun, trees, 0, 0);
      c.change(repo);
      // Recorded after the outside change, as this is the state that a refused restore or a keep
      // has to leave in place.
      std::string head = repo.head(), index = write_tree(repo.path());
      std::string label = c.name + (keep ? " / keep" : " / restore");
      if (keep) {
        EXPECT_EQ(s.ok("git_composer_keep", {{"run_id", run}}), Json(nullptr)) << label;
        EXPECT_EQ(write_tree(repo.path()), c.keep_restages ? snapshot : index) << label;
        EXPECT_EQ(repo.head(), head) << label;
        EXPECT_EQ(refs(repo), Strings{}) << label;
        EXPECT_FALSE(fs::exists(run_folder(repo.path(), run))) << label;
        continue;
      }
      if (c.restore_error.empty()) {
        EXPECT_EQ(s.ok("git_composer_restore", {{"run_id", run}}), Json(nullptr)) << label;
        EXPECT_EQ(repo.head(), begun["head_sha"]) << label;
        EXPECT_EQ(write_tree(repo.path()), snapshot) << label;
        EXPECT_EQ(refs(repo), Strings{}) << label;
        continue;
      }
      auto e = s.error("git_composer_restore", {{"run_id", run}});
      EXPECT_EQ(e["message"], c.restore_error) << label;
      EXPECT_EQ(e["code"], "invalid_argument") << label;
      EXPECT_EQ(repo.head(), head) << label;
      EXPECT_EQ(write_tree(repo.path()), index) << label;
      // A refused undo keeps the pins, so the run can still be ended with keep.
      EXPECT_FALSE(pins(repo.path(), run).empty()) << label;
    }
  }
}

TEST_F(Composer, KeepAfterAllCardsAndUndoWithoutCards) {
  TestRepo repo;
  stage_three_edits(repo);
  auto s = session(repo.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  std::string run = begun["run_id"];
  auto trees = s.plan(run, {{"f.txt#1"}, {"f.txt#0", "f.txt#2"}})["trees"];
  auto heads = s.apply_cards(begun, trees);
  EXPECT_EQ(s.ok("git_composer_keep", {{"run_id", run}}), Json(nullptr));
  // With all cards committed the index already equals the snapshot, so keep has nothing to stage
  // and the diff against HEAD below is empty.
  EXPECT_EQ(write_tree(repo.path()), begun["index_tree"]);
  EXPECT_EQ(repo.head(), heads.back());
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  // Keep removed the run, so unlike discard it cannot be repeated without an error.
  EXPECT_EQ(s.error("git_composer_keep", {{"run_id", run}})["message"], "Composer snapshot is gone");

  // A run that committed nothing is undone too, with the index on a planned tree or the snapshot.
  repo.write("f.txt", kBase + "more\n");
  repo.git({"add", "f.txt"});
  // This begin is accepted because the kept run no longer counts as unfinished.
  auto second = s.ok("git_composer_begin", Json::object());
  std::string head = second["head_sha"];
  EXPECT_EQ(s.ok("git_composer_restore", {{"run_id", second["run_id"]}}), Json(nullptr));
  EXPECT_EQ(repo.head(), head);
  // Undoing before the first card moves nothing: HEAD stays and the new edit is still staged.
  EXPECT_EQ(write_tree(repo.path()), second["index_tree"]);
}

TEST_F(Composer, PendingListsRunsAndBeginClearsFinishedOnes) {
  TestRepo repo;
  stage_three_edits(repo);
  auto s = session(repo.path());
  EXPECT_EQ(s.ok("git_composer_pending", Json::object()), Json::array());

  // A lone "done" pin makes a finished run with nothing else.
  const std::string lone(32, '0');
  // Finish also accepts an id that was never begun, which the test uses to make a finished run
  // without committing anything.
  EXPECT_EQ(s.ok("git_composer_finish", {{"run_id", lone}}), Json(nullptr));
  EXPECT_EQ(pins(repo.path(), lone), Strings{"done"});
  auto begun = s.ok("git_composer_begin", Json::object());
  std::string run = begun["run_id"];
  // Begin clears finished runs away, whereas an unfinished one would have made it refuse.
  EXPECT_EQ(pins(repo.path(), lone), Strings{});
  EXPECT_EQ(s.ok("git_composer_pending", Json::object()), Json::array({{{"run_id", run}, {"created", 0}, {"done", false}}}));

  // One finished and one unfinished run, in the order of their ids.
  const std::string last(32, 'f');
  // An id of all "f" sorts after a generated one and an id of all "0" before it, so the expected
  // order is known although the middle id is random.
  s.ok("git_composer_finish", {{"run_id", last}});
  s.ok("git_composer_finish", {{"run_id", lone}});
  auto trees = s.plan(run, {{"f.txt#0"}, {"f.txt#1"}, {"f.txt#2"}})["trees"];
  // Commits cards 0 and 1 of the three, hence `created` is 2 below.
  s.apply_cards(begun, trees, 0, 1);
  EXPECT_EQ(s.ok("git_composer_pending", {{"repo_id", s.id}}),
            Json::array({{{"run_id", lone}, {"created", 0}, {"done", true}},
                         {{"run_id", run}, {"created", 2}, {"done", false}},
                         {{"run_id", last}, {"created", 0}, {"done", true}}}));
  EXPECT_EQ(s.ok("git_composer_discard", {{"run_id", run}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(run_folder(repo.path(), run)));
  // Discard removed one run and left the two finished ones.
  EXPECT_EQ(s.ok("git_composer_pending", Json::object()).size(), 2u);
}

TEST_F(Composer, RunsBelongToTheWorktreeTheyBeganIn) {
  TestRepo repo;
  stage_three_edits(repo);
  // Commits the edits first, so the branch "side" starts from a commit that has them.
  repo.git({"commit", "-q", "-m", "edits"});
  fs::path linked = outside / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // Stages the base text again in the linked work tree, which undoes the three edits and so gives
  // three hunks there too.
  write_file(linked / "f.txt", kBase);
  run_git(linked, {"add", "f.txt"});
  auto s = session(linked);
  auto begun = s.ok("git_composer_begin", Json::object());
  std::string run = begun["run_id"];
  EXPECT_EQ(begun["branch"], "refs/heads/side");
  // The folder is in the linked work tree's own git directory, so run_folder() does not apply
  // here.
  EXPECT_TRUE(fs::is_directory(repo.path() / ".git" / "worktrees" / "linked" / "dovrelan-composer" / run));
  // Seen from the main work tree there are no pins, and its pending list is empty as well.
  EXPECT_EQ(refs(repo), Strings{});
  auto main_session = session(repo.path());
  EXPECT_EQ(main_session.ok("git_composer_pending", Json::object()), Json::array());

  std::string main_head = repo.head();
  auto trees = s.plan(run, {{"f.txt#2"}, {"f.txt#0", "f.txt#1"}})["trees"];
  s.apply_cards(begun, trees);
  EXPECT_EQ(rev(repo.path(), "main"), main_head);
  // Two cards were committed on "side", so two steps back is the commit that both branches started
  // from, while "main" has not moved.
  EXPECT_EQ(rev(repo.path(), "side^^"), main_head);
  EXPECT_EQ(s.ok("git_composer_restore", {{"run_id", run}}), Json(nullptr));
  EXPECT_EQ(rev(linked, "HEAD"), begun["head_sha"]);
  EXPECT_EQ(write_tree(linked), begun["index_tree"]);
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "worktrees" / "linked" / "dovrelan-composer" / run));
}

TEST_F(Composer, WorksInSha256Repositories) {
  TempDir dir;
  // Set up by hand because the object format has to be chosen at init. Asserted, since nothing
  // below makes sense without the repository.
  ASSERT_EQ(run_git(dir.path(), {"init", "-q", "-b", "main", "--object-format=sha256", "."}).code, 0);
  write_file(dir / "gone.txt", "bye\n");
  write_file(dir / "f.txt", kBase);
  run_git(dir.path(), {"add", "."});
  run_git(dir.path(), {"commit", "-q", "-m", "base"});
  write_file(dir / "f.txt", kEdited);
  run_git(dir.path(), {"add", "f.txt"});
  // A deletion beside the hunks takes a whole-file change through planning in this format as well.
  run_git(dir.path(), {"rm", "-q", "gone.txt"});
  auto s = session(dir.path());
  auto begun = s.ok("git_composer_begin", Json::object());
  // SHA-256 ids have 64 hex digits where SHA-1 has 40, so a fixed length of 40 anywhere along the
  // way would show up here.
  EXPECT_EQ(begun["head_sha"].get<std::string>().size(), 64u);
  std::string run = begun["run_id"];
  auto trees = s.plan(run, {{"gone.txt", "f.txt#1"}, {"f.txt#0", "f.txt#2"}})["trees"];
  ASSERT_EQ(trees.size(), 2u);
  // The first card deletes gone.txt, so f.txt is all that its tree lists.
  EXPECT_EQ(trimmed(run_git(dir.path(), {"ls-tree", "--name-only", trees[0]}).out), "f.txt");
  EXPECT_EQ(trees[1], begun["index_tree"]);
  s.apply_cards(begun, trees);
  EXPECT_EQ(s.ok("git_composer_restore", {{"run_id", run}}), Json(nullptr));
  EXPECT_EQ(rev(dir.path(), "HEAD"), begun["head_sha"]);
  EXPECT_EQ(write_tree(dir.path()), begun["index_tree"]);
}

}  // namespace
