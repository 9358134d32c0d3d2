// The local asset protocol serves files of opened repositories only, never their git data.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "git_fixture.hpp"
#include "host/asset_scope.hpp"

using dovrelan::host::AssetScope;
using dovrelan::testing::TempDir;
using dovrelan::testing::write_file;
namespace fs = std::filesystem;

namespace {
// Percent-encodes every byte except letters, digits, '.', '-' and '_'. The path's own slashes are
// encoded too, so "/t/a b" becomes "/%2Ft%2Fa%20b": one literal slash, then the encoded absolute
// path.
std::string encode(const fs::path& p) {
  std::string out = "/";
  // Unsigned, because std::isalnum is undefined for the negative values a plain char can give for
  // non-ASCII bytes.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}
}  // namespace

TEST(SessionAssetScope, ServesOnlyGrantedWorkingTreeFiles) {
  TempDir base, outside;
  fs::path repo = base / "repo";
  write_file(repo / "img/a b.png", "png");
  write_file(repo / ".git/config", "[core]");
  write_file(repo / "sub/.GIT./x", "x");
  write_file(outside / "secret.png", "s");
  fs::create_symlink(outside / "secret.png", repo / "leak.png");
  // A request through this link has no ".git" in its spelling; only following the link shows where
  // it leads.
  fs::create_symlink(repo / ".git", repo / "hidden");
  fs::create_symlink(repo, base / "via-link");
  // A linked worktree whose git directory lies elsewhere.
  fs::path wt = base / "wt";
  write_file(base / "gitdirs/wt/HEAD", "ref: refs/heads/x\n");
  write_file(wt / ".git", "gitdir: " + (base / "gitdirs/wt").string() + "\n");
  write_file(wt / "f.txt", "f");
  fs::create_symlink(base / "gitdirs/wt", wt / "gd");

  AssetScope scope;
  // Must run before the grants: the file already exists, so only the missing grant can explain the
  // refusal.
  EXPECT_FALSE(scope.resolve(encode(repo / "img/a b.png"))) << "nothing before a grant";
  scope.grant(base / "via-link");
  scope.grant(wt);

  // The expected value is canonical because one file is requested both directly and through the
  // via-link symlink.
  auto canonical = fs::canonical(repo / "img/a b.png");
  EXPECT_EQ(scope.resolve(encode(repo / "img/a b.png")), canonical);
  EXPECT_EQ(scope.resolve(encode(base / "via-link/img/a b.png")), canonical);
  EXPECT_EQ(scope.resolve("/" + (repo / "img/a b.png").string()), canonical) << "unencoded slashes";
  EXPECT_EQ(scope.resolve(encode(wt / "f.txt")), fs::canonical(wt / "f.txt"));
  for (const fs::path& refused :
       {repo / ".git/config", repo / "sub/.GIT./x", repo / "leak.png", repo / "hidden/config", outside / "secret.png",
        repo / "img", repo / "missing.png", wt / "gd/HEAD", base / "gitdirs/wt/HEAD"})
    EXPECT_FALSE(scope.resolve(encode(refused))) << refused;
  EXPECT_FALSE(scope.resolve("/%2")) << "a broken escape";
  // The same path without the suffix resolved above, so the NUL alone causes this refusal.
  EXPECT_FALSE(scope.resolve(encode(repo / "img/a b.png") + "%00")) << "NUL";
  EXPECT_FALSE(scope.resolve("img%2Fa%20b.png")) << "relative";
}
