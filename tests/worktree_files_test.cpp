// Repository file access and blob reads through the command table, against real repositories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/fs_io.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// The blob id git itself gives these bytes, used as the reference for the commands' sha.
// --no-filters hashes them exactly as given, so no line-ending conversion or other filter can
// change the id.
std::string hash_of(TestRepo& repo, const std::string& bytes) {
  auto out = repo.git({"hash-object", "--no-filters", "--stdin"}, bytes);
  // git ends the id with a newline, which has to go before the id can equal a JSON value.
  return out.substr(0, out.find('\n'));
}

// Looks at the direct entries of one folder and not below it, so a test has to pass the folder the
// file was saved in. A folder that does not exist throws.
bool has_temp_files(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".tmp")) return true;
  return false;
}

}  // namespace

TEST(WorktreeFiles, ReadAnswersContentAndBlobId) {
  OpenRepo r;
  r.repo.write("src/a.txt", "one\ntwo\n");
  r.repo.write("empty", "");
  // The explicit length keeps the NUL and the b; built from the bare literal, the string would
  // stop after "a".
  r.repo.write("nul.bin", std::string("a\0b", 3));
  // The path is spelled with a leading "./" and a doubled slash, and the reply has to carry the
  // plain form src/a.txt.
  auto a = r.call("fs_read_repo_file", {{"path", "./src//a.txt"}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  // Comparing the dumps pins the whole reply, so an extra or missing field fails as well as a
  // wrong value.
  EXPECT_EQ(a.json().dump(), Json({{"repo_id", r.id},
                                   {"path", "src/a.txt"},
                                   {"content", "one\ntwo\n"},
                                   {"sha", hash_of(r.repo, "one\ntwo\n")}})
                                 .dump());
  // This is git's well-known SHA-1 id of the empty blob: an empty file is read successfully and
  // still gets an id.
  EXPECT_EQ(r.call("fs_read_repo_file", {{"path", "empty"}}).json()["sha"], "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(r.call("fs_read_repo_file", {{"path", "nul.bin"}}).json()["content"], std::string("a\0b", 3));
}

TEST(WorktreeFiles, ReadFailures) {
  OpenRepo r;
  // 0xE9 opens a three-byte UTF-8 sequence. Here a blank follows where a continuation byte must
  // stand, so the one byte at index 3 is invalid; in the next file the text ends there, so the
  // sequence is incomplete instead.
  r.repo.write("latin1.txt", "caf\xe9 ok");
  r.repo.write("latin1-end.txt", "caf\xe9");
  fs::create_directories(r.repo.path() / "dir");
  // A sparse file past the limit: its size alone refuses it.
  {
    int fd = ::open((r.repo.path() / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    // ftruncate sets the length without writing data, which makes a file one byte over the limit
    // cheap to create. If the open failed, fd is -1 and this assertion fails too.
    ASSERT_EQ(::ftruncate(fd, git::kMaxReadBytes + 1), 0);
    ::close(fd);
  }
  struct Case {
    std::string path, code, message;
  } cases[] = {
      {"latin1.txt", "io", "read latin1.txt: invalid utf-8 sequence of 1 bytes from index 3"},
      {"latin1-end.txt", "io", "read latin1-end.txt: incomplete utf-8 byte sequence from index 3"},
      {"dir", "io", "read dir: Is a directory (os error 21)"},
      {"missing.txt", "not_found", "read missing.txt: No such file or directory (os error 2)"},
      {"big.bin", "io", "read big.bin: file is larger than 52428800 bytes"},
  };
  for (const auto& c : cases) {
    auto a = r.call("fs_read_repo_file", {{"path", c.path}});
    ASSERT_FALSE(a.ok()) << c.path;
    EXPECT_EQ(a.code(), c.code) << c.path;
    EXPECT_EQ(a.message(), c.message);
    // These read errors leave repo_id null, unlike the refused saves and deletes in the tests
    // below, which name the repository.
    EXPECT_TRUE(a.error()["repo_id"].is_null());
  }
  auto outside = r.call("fs_read_repo_file", {{"path", "../x"}});
  EXPECT_EQ(outside.code(), "path_outside_repo");
  // Goes to the driver directly so that the request can name a repository id of its own.
  auto unknown = r.driver.call("fs_read_repo_file", Json{{"repo_id", "nope"}, {"path", "a"}});
  EXPECT_EQ(unknown.code(), "repo_not_found");
  // A request lacking a required field is answered with a plain string, not an object with code
  // and message, so the raw reply is compared.
  auto undecodable = r.call("fs_read_repo_file", Json::object());
  EXPECT_EQ(undecodable.reply.error(), "invalid args `req` for command `fs_read_repo_file`: missing field `path`");
}

TEST(WorktreeFiles, WriteGuardsAgainstChangesOnDisk) {
  OpenRepo r;
  r.repo.write("src/a.txt", "v1\n");
  auto opened = r.call("fs_read_repo_file", {{"path", "src/a.txt"}});
  // Taken while the file holds "v1\n"; it goes stale with the outside write below.
  std::string sha = opened.json()["sha"];

  // Another program changes the file: the save with the old id is refused and the file kept.
  r.repo.write("src/a.txt", "theirs\n");
  auto stale = r.call("fs_write_repo_file", {{"path", "src/a.txt"}, {"content", "mine\n"}, {"expected_sha", sha}});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.code(), "invalid_argument");
  EXPECT_EQ(stale.message(), "src/a.txt: changed on disk since it was opened; reload before saving");
  EXPECT_EQ(stale.error()["repo_id"], r.id);
  EXPECT_EQ(read_file(r.repo.path() / "src/a.txt"), "theirs\n");

  // The current id, with surrounding blanks, passes; its upper-case spelling does not.
  std::string current = hash_of(r.repo, "theirs\n");
  std::string upper = current;
  // The cast matters because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This refusal must also leave the file as it was, since the next save still relies on the id of
  // "theirs\n".
  EXPECT_FALSE(r.call("fs_write_repo_file", {{"path", "src/a.txt"}, {"content", "x"}, {"expected_sha", upper}}).ok());
  auto saved =
      r.call("fs_write_repo_file", {{"path", "src/a.txt"}, {"content", "mine\n"}, {"expected_sha", " " + current + "\n"}});
  ASSERT_TRUE(saved.ok()) << saved.reply.error();
  EXPECT_EQ(saved.json()["sha"], hash_of(r.repo, "mine\n"));
  EXPECT_EQ(saved.json()["content"], "mine\n");
  EXPECT_EQ(read_file(r.repo.path() / "src/a.txt"), "mine\n");
  // The answered id is the expectation of the next save.
  EXPECT_TRUE(
      r.call("fs_write_repo_file", {{"path", "src/a.txt"}, {"content", "2"}, {"expected_sha", saved.json()["sha"]}}).ok());
  // Checked in src, next to the target, after both refused and successful saves.
  EXPECT_FALSE(has_temp_files(r.repo.path() / "src"));
}

TEST(WorktreeFiles, WriteCreatesKeepsModeAndRefusesLinks) {
  OpenRepo r;
  // A new file in new folders without an expectation; with one, the folders appear but not the file.
  auto created = r.call("fs_write_repo_file", {{"path", "new/deep/f.txt"}, {"content", "x"}});
  ASSERT_TRUE(created.ok()) << created.reply.error();
  EXPECT_EQ(read_file(r.repo.path() / "new/deep/f.txt"), "x");
  auto expected = r.call("fs_write_repo_file", {{"path", "other/g.txt"}, {"content", "x"}, {"expected_sha", ""}});
  EXPECT_EQ(expected.message(), "other/g.txt: changed on disk since it was opened; reload before saving");
  EXPECT_TRUE(fs::is_directory(r.repo.path() / "other"));
  EXPECT_FALSE(fs::exists(r.repo.path() / "other/g.txt"));

  r.repo.write("run.sh", "#!/bin/sh\n");
  // A mode with group access but none for others is unlikely to come from a default, so a save
  // that recreated the file without copying its mode would show.
  fs::permissions(r.repo.path() / "run.sh", fs::perms(0750));
  ASSERT_TRUE(r.call("fs_write_repo_file", {{"path", "run.sh"}, {"content", "#!/bin/sh\necho\n"}}).ok());
  EXPECT_EQ(fs::status(r.repo.path() / "run.sh").permissions(), fs::perms(0750));

  r.repo.write("target.txt", "t");
  fs::create_symlink("target.txt", r.repo.path() / "link.txt");
  auto link = r.call("fs_write_repo_file", {{"path", "link.txt"}, {"content", "x"}});
  EXPECT_EQ(link.code(), "invalid_argument");
  EXPECT_EQ(link.message(), "refusing to overwrite symlink: link.txt");
  // Two ways to go wrong are ruled out: replacing the link with a regular file, and writing
  // through it into target.txt.
  EXPECT_TRUE(fs::is_symlink(r.repo.path() / "link.txt"));
  EXPECT_EQ(read_file(r.repo.path() / "target.txt"), "t");
  EXPECT_FALSE(has_temp_files(r.repo.path()));
}

TEST(WorktreeFiles, DeleteBacksUpAndRefusesFolders) {
  OpenRepo r;
  r.repo.write("gone.txt", "bye");
  fs::create_directories(r.repo.path() / "dir");
  // A link to a folder has to be refused just like the folder itself, with the same message.
  fs::create_directory_symlink("dir", r.repo.path() / "dirlink");
  for (const char* folder : {"dir", "dirlink"}) {
    auto a = r.call("fs_delete_repo_file", {{"path", folder}});
    EXPECT_EQ(a.message(), std::string("refusing to delete directory: ") + folder);
    EXPECT_EQ(a.error()["repo_id"], r.id);
  }
  // Must come before the successful delete, which adds a backup: refused deletes leave none.
  EXPECT_EQ(r.backups(), "");
  auto missing = r.call("fs_delete_repo_file", {{"path", "missing.txt"}});
  EXPECT_FALSE(missing.ok());

  auto a = r.call("fs_delete_repo_file", {{"path", "gone.txt"}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  EXPECT_EQ(a.json().dump(), Json({{"repo_id", r.id}, {"ok", true}}).dump());
  EXPECT_FALSE(fs::exists(r.repo.path() / "gone.txt"));
  // The deleted file is kept in the backup.
  std::string ref = r.backups();
  ASSERT_FALSE(ref.empty());
  ref = ref.substr(0, ref.find('\n'));
  // gone.txt was never added or committed, so its text can be read from git here only if the
  // backup takes in untracked files.
  EXPECT_EQ(r.repo.git({"show", ref + ":gone.txt"}), "bye");
}

TEST(WorktreeFiles, BlobReads) {
  OpenRepo r;
  // Sets up three versions of one path: the bytes 00 FF 10 in HEAD~1, "A" in both HEAD and the
  // index, and later "AB" on disk. Each revision's answer thus shows where it was read; "AB" is 41
  // 42 in hex, giving the 6-bit groups 16, 20 and 8, which is "QUI=".
  r.repo.commit_file("img/a.png", std::string("\x00\xff\x10", 3), "png");
  r.repo.commit_file("img/a.png", "A", "png 2");
  r.repo.write("img/a.png", "AB");
  r.repo.write("only-here.txt", "x");
  struct Case {
    std::string path, revision, base64;
  } cases[] = {
      {"img/a.png", "worktree", "QUI="},
      {"./docs/../img/a.png", "index", "QQ=="},
      {"img/a.png", "head", "QQ=="},
      {"img/a.png", "HEAD~1", "AP8Q"},
  };
  for (const auto& c : cases) {
    auto a = r.call("git_read_blob", {{"path", c.path}, {"revision", c.revision}});
    ASSERT_TRUE(a.ok()) << c.revision << a.reply.error();
    // The path is img/a.png for each case, including the one asked for by way of docs/.., so the
    // reply holds the normalized path.
    EXPECT_EQ(a.json().dump(), Json({{"repo_id", r.id}, {"path", "img/a.png"}, {"base64", c.base64}}).dump());
  }
  auto index = r.call("git_read_blob", {{"path", "only-here.txt"}, {"revision", "index"}});
  EXPECT_EQ(index.code(), "git_command_failed");
  // Just the start is compared, because the words after "fatal:" are git's own and can differ
  // between its versions.
  EXPECT_TRUE(index.message().starts_with("git show :only-here.txt failed: fatal:")) << index.message();
  EXPECT_TRUE(index.error()["git_stderr"].is_null());
  // With the file gone from disk, a worktree read has to fail rather than fall back to a version
  // git holds.
  fs::remove(r.repo.path() / "README.md");
  auto deleted = r.call("git_read_blob", {{"path", "README.md"}, {"revision", "worktree"}});
  EXPECT_EQ(deleted.code(), "io");
  EXPECT_EQ(deleted.message(), "read worktree README.md: No such file or directory (os error 2)");
  // HEAD~1 is accepted above, but the reflog form with @{1} is refused. README.md is already gone
  // from disk, yet the error is about the revision.
  auto unsafe = r.call("git_read_blob", {{"path", "README.md"}, {"revision", "HEAD@{1}"}});
  EXPECT_EQ(unsafe.code(), "invalid_argument");
  EXPECT_EQ(unsafe.message(), "unsafe blob revision: HEAD@{1}");

  int fd = ::open((r.repo.path() / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, git::kMaxReadBytes + 1), 0);
  ::close(fd);
  auto big = r.call("git_read_blob", {{"path", "big.bin"}, {"revision", "worktree"}});
  EXPECT_EQ(big.code(), "io");
  // The same limit as for fs_read_repo_file, with "worktree" added to the message.
  EXPECT_EQ(big.message(), "read worktree big.bin: file is larger than 52428800 bytes");
}
