#pragma once
// Sandboxed temporary folders and repositories for tests that run the real git: a temporary HOME,
// GIT_CONFIG_GLOBAL in it, no system configuration, a fixed identity and fixed dates, so that
// nothing on the machine changes what git prints.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "git/process.hpp"
#include "git/types.hpp"

namespace dovrelan::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dovrelan-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// git's output without its trailing line breaks and spaces.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// An executable shell script, for fake git programs.
inline fs::path write_script(const fs::path& path, std::string_view body) {
  write_file(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// Isolates every git run of the test process from the machine's configuration.
class GitSandbox {
 public:
  GitSandbox() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", (home_ / ".gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Cy Committer", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "cy@example.com", 1);
    ::setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
    ::setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("GIT_INDEX_FILE");
    write_file(home_ / ".gitconfig", "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
  }
  const fs::path& home() const { return home_.path(); }

 private:
  TempDir home_;
};

struct GitRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the real git with the sandboxed environment; `input` goes to its standard input.
inline GitRun run_git(const fs::path& dir, const std::vector<std::string>& args,
                      std::optional<std::string> input = std::nullopt) {
  git::ProcessSpec spec;
  spec.program = "git";
  spec.args = args;
  spec.cwd = dir.string();
  spec.input = std::move(input);
  auto r = git::run_process(spec);
  if (!r) return {};
  return {r->exit_code.value_or(-1), std::move(r->out), std::move(r->err)};
}

// A repository in a temporary folder; git(...) fails the test when git fails.
class TestRepo {
 public:
  TestRepo() { git({"init", "-q", "-b", "main", "."}); }
  const fs::path& path() const { return dir_.path(); }

  std::string git(std::initializer_list<std::string> args, std::optional<std::string> input = std::nullopt) {
    return git(std::vector<std::string>(args), std::move(input));
  }
  std::string git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    auto r = run_git(path(), args, std::move(input));
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.code, 0) << "git " << line << "\n" << r.err;
    return r.out;
  }
  void write(std::string_view name, std::string_view content) { write_file(path() / name, content); }
  // Writes, stages and commits one file.
  void commit_file(std::string_view name, std::string_view content, std::string_view message) {
    write(name, content);
    git({"add", "--", std::string(name)});
    git({"commit", "-q", "-m", std::string(message)});
  }
  std::string head() {
    auto out = git({"rev-parse", "HEAD"});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace dovrelan::testing

namespace dovrelan::git {
// Readable gtest failures for the records compared whole.
inline void PrintTo(const FileStatus& f, std::ostream* os) {
  *os << "{" << f.path << ", " << f.old_path.value_or("-") << ", " << f.status << ", " << f.staged << "}";
}
}  // namespace dovrelan::git
