// The diff commands against git itself on the block shapes git prints beyond a plain change: a mode
// change with no content, a type change (two blocks for one path), a merge's unmerged paths
// (combined blocks and bare "* Unmerged path" lines), and a tracked file with nothing left unstaged.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

const std::string kSubmoduleCommit = "a002d63ec7191e410f0bc1d2d8c1b5b3b21826cb";

// What git prints for one path: its hunk headers, its numstat counts and its mode lines.
struct GitSays {
  std::vector<std::string> headers;
  uint32_t additions = 0, deletions = 0;
  std::optional<std::string> old_mode, new_mode;
};

GitSays git_says(TestRepo& repo, std::vector<std::string> range, const std::string& path) {
  GitSays says;
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "diff");
    args.insert(args.end(), range.begin(), range.end());
    args.insert(args.end(), {"--", path});
    return args;
  };
  std::istringstream patch(repo.git(with({})));
  for (std::string line; std::getline(patch, line);) {
    if (line.starts_with("@@")) says.headers.push_back(line);
    for (auto [head, mode] : {std::pair{"old mode ", &says.old_mode}, {"deleted file mode ", &says.old_mode},
                              {"new mode ", &says.new_mode}, {"new file mode ", &says.new_mode}})
      if (line.starts_with(head)) *mode = line.substr(std::string_view(head).size());
  }
  // A path may have two numstat lines (a type change prints both of its blocks); git's --stat adds them.
  std::istringstream numstat(repo.git(with({"--numstat"})));
  for (std::string added, deleted, name; numstat >> added >> deleted && std::getline(numstat, name);) {
    says.additions += added == "-" ? 0 : std::stoul(added);
    says.deletions += deleted == "-" ? 0 : std::stoul(deleted);
  }
  return says;
}

std::vector<std::string> headers_of(const Json& file) {
  std::vector<std::string> out;
  for (const auto& h : file["hunks"]) out.push_back(h["header"]);
  return out;
}

// The one record of `path` in a whole diff's list; a path listed twice or not at all fails.
Json only_record(const Json& files, const std::string& path) {
  Json found;
  int seen = 0;
  for (const auto& f : files)
    if (f["path"] == path) found = f, ++seen;
  EXPECT_EQ(seen, 1) << path << " in " << files.dump();
  return found;
}

void expect_as_git_says(const Json& file, const GitSays& says, const std::string& what) {
  EXPECT_EQ(file["status"], "M") << what;
  EXPECT_EQ(headers_of(file), says.headers) << what << ": " << file.dump();
  EXPECT_EQ(file["additions"], says.additions) << what;
  EXPECT_EQ(file["deletions"], says.deletions) << what;
  EXPECT_EQ(file.contains("old_mode") ? std::optional(file["old_mode"].get<std::string>()) : std::nullopt, says.old_mode)
      << what;
  EXPECT_EQ(file.contains("new_mode") ? std::optional(file["new_mode"].get<std::string>()) : std::nullopt, says.new_mode)
      << what;
  EXPECT_FALSE(file.value("conflicted", false)) << what;
}

}  // namespace

TEST(DiffShapes, ModeAndTypeChangesAnswerWhatGitAnswers) {
  struct Shape {
    std::string name, path;
    std::function<void(TestRepo&)> before, after;
    std::string old_mode, new_mode;
  };
  auto link = [](TestRepo& r, const char* name) { fs::create_symlink("target.txt", r.path() / name); };
  std::vector<Shape> shapes = {
      {"exec bit", "run.sh", [](TestRepo& r) { r.write("run.sh", "echo\n"); },
       [](TestRepo& r) { fs::permissions(r.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add); },
       "100644", "100755"},
      {"link to file", "l", [&](TestRepo& r) { link(r, "l"); },
       [](TestRepo& r) {
         fs::remove(r.path() / "l");
         r.write("l", "now\nfile\n");
       },
       "120000", "100644"},
      {"file to link", "t", [](TestRepo& r) { r.write("t", "x\ny\n"); },
       [&](TestRepo& r) {
         fs::remove(r.path() / "t");
         link(r, "t");
       },
       "100644", "120000"},
      {"submodule to file", "sub",
       [](TestRepo& r) { r.git({"update-index", "--add", "--cacheinfo", "160000," + kSubmoduleCommit + ",sub"}); },
       [](TestRepo& r) { r.write("sub", "a file now\n"); }, "160000", "100644"},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    OpenRepo r;
    r.repo.write("target.txt", "target\n");
    s.before(r.repo);
    r.repo.git({"add", "--", "target.txt"});
    if (s.path != "sub") r.repo.git({"add", "--", s.path});
    r.repo.git({"commit", "-q", "-m", "before"});
    s.after(r.repo);

    for (bool staged : {false, true}) {
      if (staged) r.repo.git({"add", "-A"});
      std::string side = staged ? "staged" : "unstaged";
      GitSays says = git_says(r.repo, staged ? std::vector<std::string>{"--cached"} : std::vector<std::string>{}, s.path);
      EXPECT_EQ(says.old_mode, s.old_mode) << side << ": the fixture makes the change it names";
      EXPECT_EQ(says.new_mode, s.new_mode) << side;
      auto whole = r.call("git_diff", {{"staged", staged}});
      ASSERT_TRUE(whole.ok()) << whole.reply.error();
      expect_as_git_says(only_record(whole.json()["files"], s.path), says, "git_diff " + side);
      auto one = r.call("git_diff_file", {{"path", s.path}, {"staged", staged}});
      ASSERT_TRUE(one.ok()) << one.reply.error();
      expect_as_git_says(one.json()["files"][0], says, "git_diff_file " + side);
    }
    r.repo.git({"commit", "-q", "-m", "after"});
    auto committed = r.call("git_diff_commit_file", {{"sha", r.repo.head()}, {"path", s.path}});
    ASSERT_TRUE(committed.ok()) << committed.reply.error();
    expect_as_git_says(committed.json()["file"], git_says(r.repo, {"HEAD^", "HEAD"}, s.path), "git_diff_commit_file");
  }
}

// Staging the whole of a tracked file leaves git with nothing unstaged to say about it; the answer
// is that empty diff, never the file's text made up as new lines (which line actions would then
// take for changes). A file git does not know still gets its lines to stage.
TEST(DiffShapes, ATrackedFileWithNothingUnstagedIsNoNewFile) {
  OpenRepo r;
  r.repo.commit_file("f.txt", "1\n2\n3\n", "f");
  r.repo.write("f.txt", "1\n2\nthree\n");
  r.repo.git({"add", "f.txt"});
  r.repo.write("new.txt", "n\n");
  ASSERT_EQ(r.repo.git({"diff", "--", "f.txt"}), "");

  Json unstaged = r.call("git_diff_file", {{"path", "f.txt"}}).json()["files"][0];
  EXPECT_EQ(unstaged.dump(), Json({{"path", "f.txt"},
                                   {"status", "M"},
                                   {"hunks", Json::array()},
                                   {"is_binary", false},
                                   {"additions", 0},
                                   {"deletions", 0},
                                   {"kind", "file"}})
                                 .dump());
  Json staged = r.call("git_diff_file", {{"path", "f.txt"}, {"staged", true}}).json()["files"][0];
  EXPECT_EQ(headers_of(staged), git_says(r.repo, {"--cached"}, "f.txt").headers);
  EXPECT_EQ(r.call("git_diff_file", {{"path", "new.txt"}}).json()["files"][0]["status"], "A");
}

namespace {

// A merge that stops with every kind of conflict, beside a file merged cleanly and an unstaged edit
// of a file the merge did not touch.
struct ConflictedMerge {
  OpenRepo r;
  ConflictedMerge() {
    auto& g = r.repo;
    g.write("both.txt", "1\n2\n3\n");
    g.write("deleted by us.txt", "k\n");
    g.write("deleted-by-them.txt", "k\n");
    g.write("renamed.txt", "r\n");
    g.write("plain.txt", "p\n");
    g.write("merged.txt", "a\nb\nc\nd\ne\n");
    g.git({"add", "-A"});
    g.git({"update-index", "--add", "--cacheinfo", "160000,1111111111111111111111111111111111111111,sub"});
    g.git({"commit", "-q", "-m", "base"});

    g.git({"checkout", "-q", "-b", "side"});
    g.write("both.txt", "1\nS\n3\n");
    g.write("added.txt", "side\n");
    g.write("deleted by us.txt", "k2\n");
    g.git({"rm", "-q", "deleted-by-them.txt"});
    g.git({"mv", "renamed.txt", "renamed-theirs.txt"});
    g.write("dir-or-file/x", "d\n");
    g.write("merged.txt", "a\nb\nc\nd\nE\n");
    g.git({"add", "-A"});
    g.git({"update-index", "--add", "--cacheinfo", "160000,2222222222222222222222222222222222222222,sub"});
    g.git({"commit", "-q", "-m", "side"});

    g.git({"checkout", "-q", "main"});
    g.write("both.txt", "1\nM\n3\n");
    g.write("added.txt", "main\n");
    g.git({"rm", "-q", "deleted by us.txt"});
    g.write("deleted-by-them.txt", "k3\n");
    g.git({"mv", "renamed.txt", "renamed-ours.txt"});
    g.write("dir-or-file", "f\n");
    g.write("merged.txt", "A\nb\nc\nd\ne\n");
    g.git({"add", "-A"});
    g.git({"update-index", "--add", "--cacheinfo", "160000,3333333333333333333333333333333333333333,sub"});
    g.git({"commit", "-q", "-m", "main"});
    auto merge = run_git(g.path(), {"merge", "side"});
    EXPECT_NE(merge.code, 0) << "the merge stops on its conflicts";
    g.write("plain.txt", "p2\n");
  }
};

}  // namespace

TEST(DiffShapes, EveryUnmergedPathIsListedWithItsCombinedHunks) {
  ConflictedMerge m;
  auto& g = m.r.repo;
  // Each shape of conflict, by the path it leaves unmerged.
  struct Shape {
    std::string what, path;
  };
  std::vector<Shape> shapes = {
      {"both modified", "both.txt"},
      {"both added", "added.txt"},
      {"deleted by us", "deleted by us.txt"},
      {"deleted by them", "deleted-by-them.txt"},
      {"directory against file", "dir-or-file~HEAD"},
      {"rename against rename (source)", "renamed.txt"},
      {"rename against rename (ours)", "renamed-ours.txt"},
      {"rename against rename (theirs)", "renamed-theirs.txt"},
      {"submodule", "sub"},
  };
  std::string unmerged = g.git({"-c", "core.quotePath=false", "diff", "--name-only", "--diff-filter=U"});
  for (const auto& s : shapes) EXPECT_NE(unmerged.find(s.path + "\n"), std::string::npos) << s.what << ": " << unmerged;

  for (bool staged : {false, true}) {
    std::string side = staged ? "staged" : "unstaged";
    std::vector<std::string> range = staged ? std::vector<std::string>{"--cached"} : std::vector<std::string>{};
    auto whole = m.r.call("git_diff", {{"staged", staged}});
    ASSERT_TRUE(whole.ok()) << whole.reply.error();
    Json files = whole.json()["files"];
    for (const auto& s : shapes) {
      SCOPED_TRACE(s.what + ", " + side);
      auto says = git_says(g, range, s.path);
      for (const Json& file : {only_record(files, s.path),
                               m.r.call("git_diff_file", {{"path", s.path}, {"staged", staged}}).json()["files"][0]}) {
        EXPECT_EQ(file["status"], "U");
        EXPECT_EQ(file.value("conflicted", false), true) << file.dump();
        EXPECT_EQ(headers_of(file), says.headers) << file.dump();
      }
    }
    // The files around the conflicts are as git shows them.
    if (staged) {
      EXPECT_EQ(headers_of(only_record(files, "merged.txt")), git_says(g, range, "merged.txt").headers);
    } else {
      Json plain = only_record(files, "plain.txt");
      EXPECT_EQ(headers_of(plain), git_says(g, range, "plain.txt").headers);
      EXPECT_FALSE(plain.value("conflicted", false));
    }
  }
  // The combined lines of a both-modified file: the common line is context, each side's line and
  // the markers are lines of the result.
  Json both = m.r.call("git_diff_file", {{"path", "both.txt"}}).json()["files"][0];
  ASSERT_EQ(both["hunks"].size(), 1u);
  std::vector<std::string> lines;
  for (const auto& l : both["hunks"][0]["lines"]) lines.push_back(l["type"].get<std::string>() + " " + l["content"].get<std::string>());
  EXPECT_EQ(lines, (std::vector<std::string>{"context 1", "add <<<<<<< HEAD", "add M", "add =======", "add S",
                                             "add >>>>>>> side", "context 3"}));
}

TEST(DiffShapes, LineActionsOnAnUnmergedPathAreRefused) {
  ConflictedMerge m;
  auto& g = m.r.repo;
  std::string index = g.git({"ls-files", "-s"});
  std::string both = read_file(g.path() / "both.txt");
  std::string patch = "diff --git a/both.txt b/both.txt\n--- a/both.txt\n+++ b/both.txt\n@@ -1,3 +1,2 @@\n 1\n-M\n 3\n";
  struct Action {
    std::string what;
    Json extra;
  };
  for (const auto& a : std::vector<Action>{{"stage", Json::object()},
                                           {"unstage", {{"reverse", true}}},
                                           {"discard", {{"worktree", true}, {"confirm", true}}}}) {
    for (std::string path : {"both.txt", "deleted by us.txt", "sub"}) {
      Json req{{"path", path}, {"patch", patch}};
      req.update(a.extra);
      auto refused = m.r.call("git_apply_lines", req);
      EXPECT_EQ(refused.code(), "invalid_argument") << a.what << " " << path;
      EXPECT_EQ(refused.message(),
                path + " is in conflict; resolve the conflict before staging or discarding its lines")
          << a.what;
    }
  }
  EXPECT_EQ(g.git({"ls-files", "-s"}), index);
  EXPECT_EQ(read_file(g.path() / "both.txt"), both);
  EXPECT_EQ(m.r.backups(), "");
}

namespace {

// A patch of the first changed line of the first hunk, as the diff pane builds one from a pick:
// forwards (staging) the other added lines are left out and the other deleted lines kept as
// context; in reverse (unstaging, discarding) the other way round.
std::string first_line_patch(const Json& file, bool reverse) {
  std::string path = file["path"];
  std::string out = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
  if (file["hunks"].empty()) return out + "@@ -1 +1 @@\n-x\n+y\n";
  const Json& hunk = file["hunks"][0];
  std::string body;
  bool picked = false;
  uint32_t old_count = 0, new_count = 0;
  for (const auto& l : hunk["lines"]) {
    std::string type = l["type"], text = l["content"];
    bool pick = !picked && type != "context";
    picked = picked || pick;
    if (type == "context" || (!pick && type == (reverse ? "add" : "del"))) {
      body += " " + text + "\n";
      ++old_count, ++new_count;
    } else if (pick) {
      body += (type == "add" ? "+" : "-") + text + "\n";
      (type == "add" ? new_count : old_count)++;
    }
  }
  return out + "@@ -" + std::to_string(hunk["old_start"].get<uint32_t>()) + "," + std::to_string(old_count) + " +" +
         std::to_string(hunk["new_start"].get<uint32_t>()) + "," + std::to_string(new_count) + " @@\n" + body;
}

// The tree the index would commit.
std::string index_tree(TestRepo& repo) { return trimmed(repo.git({"write-tree"})); }

}  // namespace

// Every kind of entry a diff can be about: the record names it, a part of it is refused for
// staging, unstaging and discarding (and nothing changes), and the whole entry staged or unstaged
// leaves the index as `git add` and `git reset` leave it. A plain file is the control: its part
// applies.
TEST(DiffShapes, EachKindOfEntryIsNamedAndOnlyAPlainFileIsTakenInParts) {
  struct Shape {
    std::string name, path;
    std::function<void(TestRepo&)> before, after;
    std::string kind;
    bool deleted = false, binary = false;
    std::optional<uint64_t> size;
    bool whole = true;        // line actions refused
    bool staged_side = true;  // the change can be staged (a submodule's own edits cannot)
  };
  auto link = [](TestRepo& r, const std::string& name, const std::string& target) {
    fs::remove(r.path() / name);
    fs::create_symlink(target, r.path() / name);
  };
  auto in_sub = [](TestRepo& r, std::vector<std::string> args) {
    auto run = run_git(r.path() / "sub", args);
    EXPECT_EQ(run.code, 0) << run.err;
  };
  auto pointer_text = [](TestRepo& r, const std::string& path) { return r.git({"show", ":" + path}); };
  std::string big(3'000'000, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\0';
  std::vector<Shape> shapes = {
      {"plain file", "p.txt", [](TestRepo& r) { r.write("p.txt", "1\n2\n3\n"); },
       [](TestRepo& r) { r.write("p.txt", "1\ntwo\n3\n"); }, "file", false, false, std::nullopt, false},
      {"link target changed", "ln", [&](TestRepo& r) { link(r, "ln", "a.txt"); }, [&](TestRepo& r) { link(r, "ln", "b.txt"); },
       "link"},
      {"file to link", "t", [](TestRepo& r) { r.write("t", "x\ny\n"); }, [&](TestRepo& r) { link(r, "t", "a.txt"); }, "link"},
      {"link to file", "l", [&](TestRepo& r) { link(r, "l", "a.txt"); },
       [](TestRepo& r) {
         fs::remove(r.path() / "l");
         r.write("l", "now\na file\n");
       },
       "file"},
      {"submodule moved", "sub", [](TestRepo&) {},
       [&](TestRepo& r) {
         write_file(r.path() / "sub" / "s.txt", "two\n");
         in_sub(r, {"commit", "-qam", "two"});
       },
       "submodule"},
      {"submodule dirty", "sub", [](TestRepo&) {}, [](TestRepo& r) { write_file(r.path() / "sub" / "s.txt", "edited\n"); },
       "submodule", false, false, std::nullopt, true, false},
      {"deleted file", "gone.txt", [](TestRepo& r) { r.write("gone.txt", "a\nb\n"); },
       [](TestRepo& r) { fs::remove(r.path() / "gone.txt"); }, "file", true},
      {"binary file", "b.bin", [](TestRepo& r) { r.write("b.bin", std::string("a\0b\n", 4)); },
       [](TestRepo& r) { r.write("b.bin", std::string("a\0c\n", 4)); }, "file", false, true},
      {"large file", "big.psd", [&](TestRepo& r) { r.write("big.psd", "small\n"); }, [&](TestRepo& r) { r.write("big.psd", big); },
       "large_file", false, false, 3'000'000},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    OpenRepo r;
    auto& g = r.repo;
    g.git({"lfs", "install", "--local"});
    // A submodule's log in place of its commit lines would hide what the entry is.
    g.git({"config", "diff.submodule", "log"});
    g.write(".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
    g.write("a.txt", "a\n");
    fs::create_directory(g.path() / "sub");
    for (auto args : std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"}, {"add", "s.txt"}, {"commit", "-qm", "one"}}) {
      if (args[0] == "add") write_file(g.path() / "sub" / "s.txt", "one\n");
      in_sub(g, args);
    }
    s.before(g);
    g.git({"add", "-A"});
    g.git({"commit", "-q", "-m", "before"});
    s.after(g);

    for (bool staged : {false, true}) {
      std::string side = staged ? "staged" : "unstaged";
      SCOPED_TRACE(side);
      if (staged && !s.staged_side) continue;
      if (staged) g.git({"add", "-A"});
      auto one = r.call("git_diff_file", {{"path", s.path}, {"staged", staged}});
      ASSERT_TRUE(one.ok()) << one.reply.error();
      Json file = one.json()["files"][0];
      EXPECT_EQ(file["kind"], s.kind) << file.dump();
      EXPECT_EQ(file.value("deleted", false), s.deleted) << file.dump();
      EXPECT_EQ(file["is_binary"], s.binary) << file.dump();
      if (s.size) {
        EXPECT_EQ(file.value("large_file_size", uint64_t(0)), *s.size) << file.dump();
        if (staged) {
          EXPECT_NE(pointer_text(g, s.path).find("size 3000000"), std::string::npos);
        }
      }
      EXPECT_EQ(only_record(r.call("git_diff", {{"staged", staged}}).json()["files"], s.path)["kind"], s.kind);

      // A part of it: staging and discarding pick from the unstaged diff, unstaging from the staged.
      std::string index = g.git({"ls-files", "-s"}), changes = g.git({"diff", "--submodule=short"}), tree = index_tree(g);
      std::vector<Json> actions = staged ? std::vector<Json>{{{"reverse", true}}}
                                         : std::vector<Json>{Json::object(), {{"worktree", true}, {"confirm", true}}};
      for (Json extra : actions) {
        Json req{{"path", s.path}, {"patch", first_line_patch(file, staged || extra.contains("worktree"))}};
        req.update(extra);
        auto answer = r.call("git_apply_lines", req);
        if (!s.whole) {
          EXPECT_TRUE(answer.ok()) << extra.dump() << ": " << answer.message();
          continue;
        }
        EXPECT_EQ(answer.code(), "invalid_argument") << extra.dump() << ": " << answer.message();
        EXPECT_TRUE(answer.message().starts_with(s.path + " ")) << answer.message();
        EXPECT_EQ(g.git({"ls-files", "-s"}), index) << extra.dump();
        EXPECT_EQ(g.git({"diff", "--submodule=short"}), changes) << extra.dump();
      }
      if (!s.whole) continue;
      EXPECT_EQ(r.backups(), "") << "a refused discard takes no backup";

      // The whole entry, against git's own add and reset.
      // The index goes back with its own time as well as its bytes: git trusts an entry's stat data
      // only when the file is older than the index, and a link rewritten in the same second (often
      // on the same inode, with a target of the same length) would otherwise read as unchanged.
      fs::path index_file = g.path() / ".git" / "index";
      auto saved = read_file(index_file);
      auto saved_time = fs::last_write_time(index_file);
      auto restore_index = [&] {
        write_file(index_file, saved);
        fs::last_write_time(index_file, saved_time);
      };
      auto whole = r.call(staged ? "git_unstage" : "git_stage", {{"paths", {s.path}}});
      ASSERT_TRUE(whole.ok()) << whole.message();
      std::string ours = index_tree(g);
      restore_index();
      if (staged) g.git({"reset", "-q", "--", s.path});
      else g.git({"add", "-A", "--", s.path});
      EXPECT_EQ(ours, index_tree(g));
      EXPECT_EQ(tree == ours, !s.staged_side) << "the whole entry moves, unless git has nothing of it to stage";
      restore_index();
    }
  }
}
