// Safety backups: what a snapshot records, what it leaves untouched, pins, pruning, the captured
// ignored files, and the backup list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "git/backups.hpp"
#include "git/guard.hpp"
#include "git_fixture.hpp"
#include "git_trace.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;
namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::string> backup_refs(TestRepo& repo) {
  std::vector<std::string> out;
  std::string text = repo.git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has_private_folder(const fs::path& git_dir) {
  for (auto& e : fs::directory_iterator(git_dir))
    if (e.path().filename().string().starts_with("dovrelan-backup-")) return true;
  return false;
}

}  // namespace

TEST(SessionBackup, SnapshotLeavesTheIndexAloneAndRecordsBothStates) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("f.txt", "one\n", "first");
  repo.write("f.txt", "staged\n");
  repo.git({"add", "f.txt"});
  repo.write("f.txt", "unstaged\n");
  repo.write("new.txt", "untracked\n");
  std::string index_before = read_file(repo.path() / ".git/index");
  std::string head = repo.head();

  auto ref = backup_snapshot(repo.path(), "reset-hard", std::nullopt);
  ASSERT_TRUE(ref) << ref.error().message;
  ASSERT_TRUE(ref->has_value());
  EXPECT_TRUE(std::regex_match(**ref, std::regex("refs/dovrelan/backup/[0-9]{13}-reset-hard")));
  EXPECT_EQ(read_file(repo.path() / ".git/index"), index_before);
  EXPECT_FALSE(has_private_folder(repo.path() / ".git"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "MM f.txt\n?? new.txt\n");

  std::string commit = trim(repo.git({"rev-parse", **ref}));
  EXPECT_EQ(repo.git({"show", commit + ":f.txt"}), "unstaged\n");
  EXPECT_EQ(repo.git({"show", commit + ":new.txt"}), "untracked\n");
  EXPECT_EQ(trim(repo.git({"rev-parse", commit + "^1"})), head);
  EXPECT_EQ(repo.git({"show", commit + "^2:f.txt"}), "staged\n");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s", commit + "^2"}), "index\n");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>|%cn", commit}),
            "Dovrelan Backup <backup@dovrelan.invalid>|Dovrelan Backup\n");
  // The branch HEAD was on follows as a trailer, for the list's title.
  EXPECT_TRUE(std::regex_match(repo.git({"log", "-1", "--format=%B", commit}),
                               std::regex("dovrelan backup: reset-hard at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00\n\n"
                                          "Dovrelan-Branch: " + trim(repo.git({"branch", "--show-current"})) + "\n\n")));

  // Everything staged: one parent. A clean repository: no backup at all.
  repo.git({"add", "-A"});
  auto staged = backup_snapshot(repo.path(), "discard", std::nullopt);
  ASSERT_TRUE(staged && staged->has_value());
  EXPECT_EQ(repo.git({"rev-list", "--parents", "-n1", **staged}).size(), 2 * 41u);
  repo.git({"commit", "-q", "-m", "all"});
  auto clean = backup_snapshot(repo.path(), "discard", std::nullopt);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->has_value());
  EXPECT_EQ(backup_refs(repo).size(), 2u);
  EXPECT_FALSE(backup_snapshot(repo.path() / "missing", "discard", std::nullopt)->has_value());
}

TEST(SessionBackup, PathListsUnbornRepositoriesAndFailures) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  // No commit yet: the first parent is a parentless "empty" commit on the empty tree.
  auto ref = backup_snapshot(repo.path(), "discard", std::vector<std::string>{"a.txt", "gone.txt"});
  ASSERT_TRUE(ref && ref->has_value()) << (ref ? "" : ref.error().message);
  std::string parent = trim(repo.git({"rev-parse", **ref + "^1"}));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s|%P|%T", parent}), "empty||4b825dc642cb6eb9a060e54bf8d69288fbee4904\n");
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", **ref}), "a.txt\n") << "only the listed paths";

  // Listed paths that neither exist nor are tracked, with the index equal to HEAD: no backup.
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "c"});
  auto none = backup_snapshot(repo.path(), "discard", std::vector<std::string>{"nothing-here"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A deleted tracked file is still backed up.
  fs::remove(repo.path() / "b.txt");
  auto deleted = backup_snapshot(repo.path(), "delete-file", std::vector<std::string>{"b.txt"});
  ASSERT_TRUE(deleted && deleted->has_value());
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", **deleted}), "a.txt\n");

  TempDir not_repo;
  write_file(not_repo / "x", "x");
  auto failed = backup_snapshot(not_repo.path(), "discard", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::GitCommandFailed);
  EXPECT_TRUE(failed.error().message.starts_with("backup before discard failed, nothing was changed: git "))
      << failed.error().message;
  EXPECT_TRUE(failed.error().git_stderr.has_value());
  EXPECT_FALSE(failed.error().repo_id);
}

// A step refused and tried again on the same state keeps the one backup; a state that differs
// only in what is staged, or a step of another label, gets one of its own.
TEST(SessionBackup, TheSameStateTwiceKeepsOneBackup) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  repo.commit_file("b.txt", "b\n", "second");
  repo.write("b.txt", "b staged\n");
  repo.git({"add", "b.txt"});
  repo.write("a.txt", "a changed\n");
  repo.write("b.txt", "b changed\n");
  const std::vector<std::string> paths{"a.txt", "b.txt"};

  auto first = backup_snapshot(repo.path(), "discard", paths);
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().message);
  auto again = backup_snapshot(repo.path(), "discard", paths);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, **first);
  EXPECT_EQ(backup_refs(repo).size(), 1u);

  // The same working tree with a.txt staged as well: the index the backup records differs.
  repo.git({"add", "a.txt"});
  auto staged = backup_snapshot(repo.path(), "discard", paths);
  ASSERT_TRUE(staged && staged->has_value());
  EXPECT_NE(**staged, **first);
  EXPECT_EQ(trim(repo.git({"rev-parse", **staged + "^{tree}"})), trim(repo.git({"rev-parse", **first + "^{tree}"})));
  EXPECT_EQ(repo.git({"show", **staged + "^2:a.txt"}), "a changed\n");
  EXPECT_EQ(repo.git({"show", **first + "^2:a.txt"}), "a\n");

  auto other = backup_snapshot(repo.path(), "delete-file", paths);
  ASSERT_TRUE(other && other->has_value());
  EXPECT_NE(**other, **staged);
  EXPECT_EQ(backup_refs(repo).size(), 3u);
}

TEST(SessionBackup, PinsTakeFreeNamesAndPruneOldOnes) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a", "a", "a");
  std::string head = repo.head();
  EXPECT_EQ(backup_slug("branch-delete-Feature/X_ü.1"), "branch-delete-feature-x---1");

  // The plain name and the first numbered one are taken for the next seconds, as by two earlier
  // pins in the same millisecond: the pin moves on to the next free name.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string script;
  for (int64_t ms = now; ms < now + 5000; ++ms) {
    script += fmt::format("create refs/dovrelan/backup/{}-stash-drop {}\n", ms, head);
    script += fmt::format("create refs/dovrelan/backup/{}_1-stash-drop {}\n", ms, head);
  }
  repo.git({"update-ref", "--stdin"}, script);
  auto third = backup_ref(repo.path(), head, "stash-drop");
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_TRUE(std::regex_match(*third, std::regex("refs/dovrelan/backup/[0-9]{13}_2-stash-drop"))) << *third;
  std::string wipe;
  for (auto& r : backup_refs(repo)) wipe += "delete " + r + "\n";
  repo.git({"update-ref", "--stdin"}, wipe);

  // 60 old backups and one without a stamp: the newest 50 stay, older ones beyond them go.
  script.clear();
  for (int i = 0; i < 60; ++i) script += fmt::format("create refs/dovrelan/backup/{}-old {}\n", 1600000000000LL + i, head);
  script += fmt::format("create refs/dovrelan/backup/-no-stamp {}\n", head);
  repo.git({"update-ref", "--stdin"}, script);
  auto pinned = backup_ref(repo.path(), head, "branch-delete-x");
  ASSERT_TRUE(pinned);
  auto left = backup_refs(repo);
  EXPECT_EQ(left.size(), 50u);
  EXPECT_NE(std::find(left.begin(), left.end(), *pinned), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "refs/dovrelan/backup/-no-stamp"), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "refs/dovrelan/backup/1600000000000-old"), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "refs/dovrelan/backup/1600000000059-old"), left.end());

  auto missing = backup_ref(repo.path(), "0000000000000000000000000000000000000001", "stash-drop");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("backup before stash-drop failed, nothing was changed: "));
}

TEST(SessionBackup, SmallIgnoredFilesAreCapturedBySize) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write(".gitignore", "*.log\n.env\nsecrets.yaml\nbig*\nnode_modules/\n");
  repo.git({"add", ".gitignore"});
  repo.git({"commit", "-q", "-m", "ignore"});
  repo.write(".env", "TOKEN=1\n");
  repo.write("secrets.yaml", "k: v\n");
  repo.write("app.log", "log\n");
  repo.write("big-ok", std::string(1'048'575, 'x'));
  repo.write("big-too", std::string(1'048'576, 'x'));
  repo.write("node_modules/pkg/index.js", "x");
  repo.write("tracked-change", "x");

  auto result = snapshot(repo.path(), "reset-hard", std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->ref);
  EXPECT_EQ(result->ignored_left_out, 1u) << "only the file over the size limit";
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", *result->ref}),
            ".env\n.gitignore\napp.log\nbig-ok\nsecrets.yaml\ntracked-change\n");

  EXPECT_EQ(ignored_rank(".env"), 0);
  EXPECT_EQ(ignored_rank("conf/secrets.YAML"), 0);
  EXPECT_EQ(ignored_rank("a/.hidden/app.log"), 1);
  EXPECT_EQ(ignored_rank(""), 1);
  EXPECT_EQ(utc_rfc3339(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(utc_rfc3339(1700000000999), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(utc_rfc3339(-1), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(backup_ms("refs/dovrelan/backup//123_1-x"), 123);
  EXPECT_EQ(backup_ms("refs/dovrelan/backup/x"), std::nullopt);
  EXPECT_EQ(backup_ms("refs/other/123"), std::nullopt);
  EXPECT_EQ(backup_ms("refs/dovrelan/backup/99999999999999999999"), std::nullopt);
}

TEST(SessionBackup, ListShowsReasonsWorktreesAndFiles) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("old.txt", "o\n", "first");
  repo.git({"mv", "old.txt", "new.txt"});
  auto snap = snapshot(repo.path(), "merge at noon", std::nullopt, fs::path("/work/tree"));
  ASSERT_TRUE(snap && snap->ref);
  auto pinned = backup_ref(repo.path(), repo.head(), "branch-delete-x");
  ASSERT_TRUE(pinned);
  SessionHost host;
  std::string id = host.open(repo.path().string());
  auto r = host.call("git_backup_list", Json{{"req", {{"repo_id", id}}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->json()["backups"].size(), 2u);
  // Newest first; equal stamps by name, descending.
  std::map<std::string, Json> by_kind;
  for (auto& e : r->json()["backups"]) by_kind[e["kind"]] = e;
  auto& s = by_kind["snapshot"];
  EXPECT_EQ(s["reason"], "merge at noon");
  EXPECT_EQ(s["worktree"], "/work/tree");
  EXPECT_EQ(s["files"].dump(), R"([{"status":"A","path":"new.txt"},{"status":"D","path":"old.txt"}])");
  EXPECT_EQ(s["timestamp"], backup_ms(s["ref_name"].get<std::string>()).value());
  // The commit it was taken on, which a restore must name; a pinned tip's own parent (none here).
  EXPECT_EQ(s["parent"], repo.head());
  auto& p = by_kind["pinned"];
  EXPECT_EQ(p["reason"], "branch-delete-x");
  EXPECT_EQ(p["worktree"], nullptr);
  EXPECT_EQ(p["sha"], repo.head());
  EXPECT_EQ(p["files"].dump(), R"([{"status":"A","path":"old.txt"}])");
  EXPECT_EQ(p["parent"], nullptr);
  EXPECT_EQ(s["branch"], trim(repo.git({"branch", "--show-current"})));
  EXPECT_EQ(p["branch"], nullptr);
  auto first = r->json()["backups"][0]["timestamp"].get<int64_t>(), second = r->json()["backups"][1]["timestamp"].get<int64_t>();
  EXPECT_GE(first, second);

  EXPECT_EQ(backup_reason("refs/dovrelan/backup/1_1-branch-delete-x", "whatever").first, "branch-delete-x");
  EXPECT_EQ(backup_reason("refs/dovrelan/backup/plain", "x").first, "plain");
  static const char raw[] = "0123456789012345678901234567890123456789\0M\0a\0R100\0b\0c\0A\0\xff\0";
  auto files = parse_diff_tree_stdin(std::string(raw, sizeof raw - 1));
  ASSERT_EQ(files.size(), 1u);
  auto& list = files.begin()->second;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].status, "R");
  EXPECT_EQ(list[1].path, "c");
  EXPECT_TRUE(list[2].lossy);
  EXPECT_FALSE(list[0].lossy);
}

// A discard's backup names the files discarded, not a staged file it left alone (which the
// snapshot's tree holds too); a hard reset, which loses the staged change as well, names that one.
TEST(SessionBackup, ListNamesTheFilesAStepPutAtRisk) {
  GitSandbox sandbox;
  TestRepo repo;
  for (const char* name : {"a.txt", "b.txt", "s.txt"}) repo.write(name, "one\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "first"});
  repo.write("s.txt", "staged\n");
  repo.git({"add", "s.txt"});
  repo.write("a.txt", "unstaged\n");
  repo.write("b.txt", "staged\n");
  repo.git({"add", "b.txt"});
  repo.write("b.txt", "staged and more\n");
  repo.write("new.txt", "untracked\n");

  SessionHost host;
  std::string id = host.open(repo.path().string());
  auto files_of = [&](std::string_view reason) {
    auto r = host.call("git_backup_list", Json{{"req", {{"repo_id", id}}}});
    EXPECT_TRUE(r) << r.error();
    for (auto& e : r->json()["backups"])
      if (e["reason"] == reason) return e["files"].dump();
    return std::string("no backup");
  };
  auto discard = host.call("git_discard", Json{{"req", {{"repo_id", id}, {"paths", {"a.txt", "b.txt"}}, {"confirm", true}}}});
  ASSERT_TRUE(discard) << discard.error();
  EXPECT_EQ(files_of("discard"), R"([{"status":"M","path":"a.txt"},{"status":"M","path":"b.txt"}])");
  EXPECT_EQ(trimmed(repo.git({"diff", "--cached", "--name-only"})), "b.txt\ns.txt");

  auto untracked = host.call("git_discard", Json{{"req", {{"repo_id", id}, {"paths", {"new.txt"}}, {"confirm", true}}}});
  ASSERT_TRUE(untracked) << untracked.error();
  EXPECT_EQ(files_of("discard"), R"([{"status":"A","path":"new.txt"}])");

  repo.write("a.txt", "again\n");
  auto reset = host.call("git_reset", Json{{"req", {{"repo_id", id}, {"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}}}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(files_of("reset-hard"),
            R"([{"status":"M","path":"a.txt"},{"status":"M","path":"b.txt"},{"status":"M","path":"s.txt"}])");
}

// The list titles a snapshot with the branch it was taken on: none when detached, and an unborn
// branch counts (its first commit is still to come).
TEST(SessionBackup, SnapshotsRecordTheBranchHeadWasOn) {
  GitSandbox sandbox;
  auto branch_of = [](TestRepo& repo) -> Json {
    SessionHost host;
    std::string id = host.open(repo.path().string());
    auto r = host.call("git_backup_list", Json{{"req", {{"repo_id", id}}}});
    EXPECT_TRUE(r) << r.error();
    return r && r->json()["backups"].size() == 1 ? r->json()["backups"][0]["branch"] : Json("no single backup");
  };
  TestRepo unborn;
  unborn.git({"checkout", "-q", "-b", "fresh"});
  unborn.write("a.txt", "a\n");
  ASSERT_TRUE(backup_snapshot(unborn.path(), "discard", std::nullopt));
  EXPECT_EQ(branch_of(unborn), "fresh");

  TestRepo detached;
  detached.commit_file("a.txt", "a\n", "first");
  detached.git({"checkout", "-q", "--detach"});
  detached.write("a.txt", "b\n");
  ASSERT_TRUE(backup_snapshot(detached.path(), "discard", std::nullopt));
  EXPECT_EQ(branch_of(detached), nullptr);

  TestRepo named;
  named.commit_file("a.txt", "a\n", "first");
  named.git({"checkout", "-q", "-b", "feature/ä"});
  named.write("a.txt", "b\n");
  ASSERT_TRUE(backup_snapshot(named.path(), "discard", std::nullopt));
  EXPECT_EQ(branch_of(named), "feature/ä");
}

// A file rewritten at its old size in the second the index was written looks unchanged by its
// times alone; git reads it again because the index is not older than it, and the backup must too.
TEST(SessionBackup, AFileRewrittenInTheSecondOfTheIndexIsBackedUp) {
  GitSandbox sandbox;
  TestRepo repo;
  // Without this, the change of the file's ctime would give the change away to any reader.
  repo.git({"config", "core.trustctime", "false"});
  // The file is older than the index git writes for the commit, so git has no cause to mark its
  // entry for a later look; only the index's own time, set back below, tells readers to look.
  repo.write("a.txt", "a\n");
  auto then = fs::last_write_time(repo.path() / "a.txt") - std::chrono::seconds(10);
  fs::last_write_time(repo.path() / "a.txt", then);
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-q", "-m", "first"});
  repo.write("a.txt", "b\n");
  fs::last_write_time(repo.path() / "a.txt", then);
  fs::last_write_time(repo.path() / ".git" / "index", then);

  auto ref = backup_snapshot(repo.path(), "discard", std::nullopt);
  ASSERT_TRUE(ref) << ref.error().message;
  EXPECT_EQ(trimmed(repo.git({"status", "--porcelain"})), " M a.txt");
  ASSERT_TRUE(ref->has_value());
  EXPECT_EQ(repo.git({"show", **ref + ":a.txt"}), "b\n");
}

TEST(SessionBackup, OpeningRemovesPrivateFoldersThatNoRunOwns) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a", "a", "a");
  fs::path git_dir = repo.path() / ".git";
  auto folder = [&](const std::string& name, bool owner_file) {
    write_file(git_dir / name / "index", "x");
    if (owner_file) write_file(git_dir / name / "owner", "12345\n");
    return git_dir / name;
  };
  auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // A killed run's folder from before owner files, or killed before writing one: old enough.
  fs::last_write_time(folder("dovrelan-backup-aged01", false), two_hours_ago);
  // A killed run's folder: its owner file is there, but nobody holds its lock.
  folder("dovrelan-backup-dead02", true);
  // A run that is just starting (no owner file yet), and one in progress.
  folder("dovrelan-backup-new003", false);
  auto live = folder("dovrelan-backup-live04", true);
  fs::last_write_time(live, two_hours_ago);
  int held = ::open((live / "owner").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Not ours at all.
  fs::last_write_time(folder("dovrelan-other", false), two_hours_ago);

  SessionHost host;
  host.open(repo.path().string());
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(git_dir))
    if (e.is_directory() && e.path().filename().string().starts_with("dovrelan")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dovrelan-backup-live04", "dovrelan-backup-new003", "dovrelan-other"}));
  ::close(held);
}

TEST(SessionBackup, ACleanTreeIsBackedUpOnlyForIgnoredFilesToKeep) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file(".gitignore", "*.cfg\nbuild/\n", "ignore");
  // Wholly ignored folders are never captured, so they alone leave nothing to back up.
  repo.write("build/out.o", "o");
  auto nothing = snapshot(repo.path(), "reset-hard", std::nullopt, std::nullopt);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(nothing->ref);

  repo.write("local.cfg", "mine\n");
  auto kept = snapshot(repo.path(), "reset-hard", std::nullopt, std::nullopt);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_TRUE(kept->ref);
  EXPECT_EQ(repo.git({"show", *kept->ref + ":local.cfg"}), "mine\n");
  EXPECT_EQ(trim(repo.git({"rev-parse", *kept->ref + "^1"})), repo.head());
  // A list of paths never takes ignored files, so the clean tree ends it as before.
  auto listed = snapshot(repo.path(), "discard", std::vector<std::string>{".gitignore"}, std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->ref);
}

// A list of paths is recorded as `git add -A -f` of those paths records them, for every shape a
// path can have: binary content, an executable bit, a deleted file, an untracked file, links new
// and retargeted, blanks and accents in names, a file turned into a folder (with an untracked file
// inside), a tracked folder deleted whole, a file where a tracked folder was, a folder of
// untracked files, a submodule moved on and a name that is nowhere. git itself is the oracle: the
// same `add` on a copy of the index, then `write-tree`. Files, links and deletions alone are written
// by one `fast-import`, unless a setting or an attribute makes `add` change content or modes.
TEST(SessionBackup, ListedPathsAreRecordedAsGitAddsThem) {
  GitSandbox sandbox;
  TestRepo sub;
  sub.commit_file("s.txt", "s\n", "sub");
  const std::string binary("\x00\x01\xff\x89PNG\r\n\x1a\n\x00tail", 15);
  const std::string odd = "we\"ird\\name\t\n.txt";
  const std::vector<std::string> files_only{"bin.dat", "run.sh", "gone.txt", "link", "new file \xc3\xbc.txt", "newlink",
                                            "sp ace/\xc3\xbcn\xc3\xaf.txt", odd, "staged.txt", "not-there.txt"};
  struct Case {
    std::string name;
    std::vector<std::string> listed;
    bool imported = false;
    std::vector<std::string> config = {};
    std::string attributes = {};
  } cases[] = {
      {"files", {"bin.dat", "run.sh", "gone.txt", "link", "new file \xc3\xbc.txt", "newlink", "sp ace/\xc3\xbcn\xc3\xaf.txt",
                 "was-file", "folder", "d", "sub", "not-there.txt"}},
      // `update-index` refuses a folder of untracked files: everything goes the way of `add`.
      {"with a new folder", {"bin.dat", "run.sh", "newdir", "gone.txt", "was-file"}},
      {"files, links and deletions only", files_only, true},
      {"line endings converted by an attribute", files_only, false, {}, "*.txt text eol=crlf\n"},
      {"line endings converted by the setting", files_only, false, {"core.autocrlf", "true"}},
      {"modes kept from the index", files_only, false, {"core.fileMode", "false"}},
      {"objects synced as the user chose", files_only, true, {"core.fsync", "all"}},
  };
  for (const auto& c : cases) {
    TestRepo repo;
    if (!c.config.empty()) repo.git({"config", c.config[0], c.config[1]});
    repo.write("bin.dat", binary);
    repo.write("run.sh", "echo hi\n");
    repo.write("gone.txt", "gone\n");
    repo.write("target.txt", "t\n");
    fs::create_symlink("target.txt", repo.path() / "link");
    repo.write("sp ace/\xc3\xbcn\xc3\xaf.txt", "one\n");
    repo.write("was-file", "a file\n");
    repo.write("folder/a.txt", "a\n");
    repo.write("folder/b.txt", "b\n");
    repo.write("d/x.txt", "x\n");
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "sub"});
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});

    repo.write("bin.dat", binary + binary);
    fs::permissions(repo.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::remove(repo.path() / "gone.txt");
    fs::remove(repo.path() / "link");
    fs::create_symlink("elsewhere", repo.path() / "link");
    repo.write("new file \xc3\xbc.txt", "new\n");
    fs::create_symlink("dangling", repo.path() / "newlink");
    repo.write("sp ace/\xc3\xbcn\xc3\xaf.txt", "two\r\n");
    repo.write(odd, "odd\r\n");
    if (!c.attributes.empty()) repo.write(".gitattributes", c.attributes);
    fs::remove(repo.path() / "was-file");
    repo.write("was-file/inner.txt", "only here\n");
    fs::remove_all(repo.path() / "folder");
    fs::remove_all(repo.path() / "d");
    repo.write("d", "now a file\n");
    repo.write("newdir/one.txt", "1\n");
    repo.write("newdir/two.txt", "2\n");
    run_git(repo.path() / "sub", {"commit", "-q", "--allow-empty", "-m", "moved on"});
    // Something staged as well, so that the index differs from HEAD.
    repo.write("staged.txt", "staged\n");
    repo.git({"add", "staged.txt"});
    repo.write("staged.txt", "staged, then changed\n");
    std::string index_before = read_file(repo.path() / ".git/index");
    std::string index_listing = repo.git({"ls-files", "--stage"});

    std::vector<std::string> added;
    for (const auto& p : c.listed)
      if (p != "not-there.txt") added.push_back(p);
    TempDir scratch;
    fs::copy_file(repo.path() / ".git/index", scratch / "index");
    auto oracle = [&](std::vector<std::string> args) {
      std::string line = "GIT_INDEX_FILE=" + (scratch / "index").string();
      ::setenv("GIT_INDEX_FILE", (scratch / "index").c_str(), 1);
      auto r = run_git(repo.path(), args);
      ::unsetenv("GIT_INDEX_FILE");
      EXPECT_EQ(r.code, 0) << c.name << ": " << line << " " << r.err;
      return trim(r.out);
    };
    std::vector<std::string> add{"add", "-A", "-f", "--sparse", "--"};
    add.insert(add.end(), added.begin(), added.end());
    oracle(add);
    std::string expected_tree = oracle({"write-tree"});

    GitTrace trace;
    auto ref = backup_snapshot(repo.path(), "discard", c.listed);
    ASSERT_TRUE(ref && ref->has_value()) << c.name << ": " << (ref ? "no backup" : ref.error().message);
    auto imports = trace.runs_of("fast-import");
    EXPECT_EQ(imports.size(), c.imported ? 1u : 0u) << c.name;
    EXPECT_EQ(trace.runs_of("update-index").empty(), c.imported) << c.name;
    // The pack is synced to disk as loose objects are, unless the user chose how.
    for (const auto& run : imports)
      EXPECT_EQ(std::ranges::find(run, "core.fsync=-pack,-pack-metadata") != run.end(), c.config.empty()) << c.name;
    EXPECT_EQ(repo.git({"ls-tree", "-r", "--full-tree", **ref}), repo.git({"ls-tree", "-r", "--full-tree", expected_tree}))
        << c.name;
    EXPECT_EQ(trim(repo.git({"rev-parse", **ref + "^{tree}"})), expected_tree) << c.name;
    // The second parent holds the index as it was, which is left as it was.
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", **ref + "^2"}), "") << c.name;
    EXPECT_EQ(repo.git({"ls-files", "--stage"}), index_listing) << c.name;
    EXPECT_EQ(read_file(repo.path() / ".git/index"), index_before) << c.name;
    EXPECT_FALSE(has_private_folder(repo.path() / ".git")) << c.name;
  }
}
