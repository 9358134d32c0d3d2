// The SSH directory commands through the command table, in a temporary home folder: "~"
// expansion, confinement of every path, the files that are never replaced, private modes, and
// the copy that an overwritten file leaves beside itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>

#include "branches_harness.hpp"
#include "git_fixture.hpp"
#include "reply_compare.hpp"
#include "ssh/files.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

struct SshFiles : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  fs::path home = sandbox.home();
  fs::path ssh = sandbox.home() / ".ssh";

  Reply write(const std::string& path, const std::string& contents, Json mode = nullptr) {
    return h.call("ssh_write_text_file", {{"path", path}, {"contents", contents}, {"mode", mode}});
  }
  Reply read(const std::string& path) { return h.call_args("ssh_read_text_file", {{"path", path}}); }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST_F(SshFiles, UserPathsExpandOnlyALeadingTilde) {
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"~", home},
      {" ~/.ssh/id \t", ssh / "id"},
      {"~/", home / ""},
      {"~ada/.ssh/id", "~ada/.ssh/id"},
      {"$HOME/.ssh/id", "$HOME/.ssh/id"},
      {"id", "id"},
      {"   ", ""},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(ssh::expand_user_path(text), path) << text;

  std::string saved = home.string();
  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", "/profiles/ada", 1);
  EXPECT_EQ(ssh::expand_user_path("~/.ssh/id"), fs::path("/profiles/ada/.ssh/id"));
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(ssh::expand_user_path("~"), fs::path("."));
  EXPECT_EQ(ssh::expand_user_path("~/x"), fs::path("x"));
  // With the relative ".ssh" nothing is ever confined.
  EXPECT_EQ(ssh::confine_to_ssh_dir(".ssh", ".ssh/id", false), std::unexpected(std::string(".ssh/id is outside .ssh")));
  ::setenv("HOME", saved.c_str(), 1);

  EXPECT_EQ(h.call_args("ssh_dir", Json::object()), Reply(Json(ssh.string())));
}

TEST_F(SshFiles, EveryPathIsConfinedToTheSshDirectory) {
  write_file(ssh / "id", "key\n");
  write_file(home / "outside.txt", "outside\n");
  write_file(home / ".ssh-x/id", "sibling\n");
  fs::create_symlink(ssh / "id", ssh / "in-link");
  fs::create_symlink(home / "outside.txt", ssh / "out-link");
  fs::create_symlink(ssh / "nothing", ssh / "dangling");
  fs::create_directory_symlink(home, ssh / "home-link");
  const std::string s = ssh.string();
  const std::string missing = ": No such file or directory (os error 2)";
  struct Case {
    std::string path;
    std::string error;  // empty: written
  };
  const std::vector<Case> cases = {
      {"~/.ssh/../x", home.string() + "/.ssh/../x is outside " + s},
      {"~/.ssh/../.ssh/x", home.string() + "/.ssh/../.ssh/x is outside " + s},
      {"~/.ssh-x/id", home.string() + "/.ssh-x/id is outside " + s},
      {"id", "id is outside " + s},
      {"~", home.string() + " is outside " + s},
      {"~/.ssh", s + " is outside " + s},
      {"~/.ssh/", s + "/ is outside " + s},
      {"~/.ssh/out-link", s + "/out-link is outside " + s},
      {"~/.ssh/home-link/x", s + "/home-link/x is outside " + s},
      {"~/.ssh/dangling", s + "/dangling" + missing},
      {" ~/.ssh/plain ", ""},
      {s + "/in-link", ""},
  };
  for (const auto& c : cases) {
    auto r = write(c.path, "new\n");
    if (c.error.empty()) EXPECT_TRUE(r.has_value()) << c.path << ": " << (r ? "" : r.error());
    else EXPECT_EQ(r, Reply(std::unexpected(c.error))) << c.path;
  }
  EXPECT_EQ(read_file(home / "outside.txt"), "outside\n");
  EXPECT_EQ(read_file(ssh / "plain"), "new\n");
  // The link inside is replaced by a file; what it pointed at keeps its bytes.
  EXPECT_FALSE(fs::is_symlink(ssh / "in-link"));
  EXPECT_EQ(read_file(ssh / "in-link"), "new\n");
  EXPECT_EQ(read_file(ssh / "id"), "key\n");
  EXPECT_FALSE(fs::exists(home / "x"));

  // Reads follow the same rule, except that a public key may be read from anywhere.
  write_file(home / "keys/work.pub", "ssh-ed25519 AAAA work\n");
  write_file(home / "keys/work", "secret\n");
  write_file(home / "keys/work.PUB", "secret\n");
  EXPECT_EQ(read("~/keys/work.pub"), Reply(Json("ssh-ed25519 AAAA work\n")));
  EXPECT_EQ(read("~/keys/work"), Reply(std::unexpected(home.string() + "/keys/work is outside " + s)));
  EXPECT_EQ(read("~/keys/work.PUB"), Reply(std::unexpected(home.string() + "/keys/work.PUB is outside " + s)));
  EXPECT_EQ(read("~/.ssh/in-link"), Reply(Json("new\n")));
  EXPECT_EQ(read("~/.ssh/out-link"), Reply(std::unexpected(s + "/out-link is outside " + s)));
  EXPECT_EQ(read("~/.ssh/none"), Reply(std::unexpected(s + "/none" + missing)));
  write_file(ssh / "latin1", "caf\xe9");
  EXPECT_EQ(read("~/.ssh/latin1"), Reply(std::unexpected(s + "/latin1: stream did not contain valid UTF-8")));
}

TEST_F(SshFiles, WritesArePrivateAndNeverTouchSshsOwnFiles) {
  ScopedUmask umask(0);
  struct Case {
    std::string name;
    Json mode;
    unsigned expected;
  };
  const std::vector<Case> modes = {{"none", nullptr, 0600}, {"all", 511, 0644}, {"exec", 0755, 0644}, {"own", 0600, 0600},
                                   {"read", 0444, 0444}};
  for (const auto& c : modes) {
    ASSERT_TRUE(write("~/.ssh/" + c.name, "k\n", c.mode).has_value()) << c.name;
    EXPECT_EQ(mode_of(ssh / c.name), c.expected) << c.name;
  }
  // The SSH directory was made for the first write, and a new subfolder is private.
  EXPECT_EQ(mode_of(ssh), 0700u);
  ASSERT_TRUE(write("~/.ssh/keys/work/id", "k\n").has_value());
  EXPECT_EQ(mode_of(ssh / "keys/work"), 0700u);

  write_file(ssh / "config", "Host *\n");
  for (std::string name : {"config", "CONFIG", "Known_Hosts", "known_hosts2", "known_hosts.old", "authorized_keys2", "rc",
                           "Environment", "config.d/x.conf", "Config.D/sub/x.conf"})
    EXPECT_EQ(write("~/.ssh/" + name, "ProxyCommand evil\n"),
              Reply(std::unexpected(std::string("Refusing to overwrite protected SSH file"))))
        << name;
  EXPECT_EQ(read_file(ssh / "config"), "Host *\n");
  EXPECT_FALSE(fs::exists(ssh / "config.d/x.conf"));
  ASSERT_TRUE(write("~/.ssh/config.bak", "Host *\n").has_value());
  ASSERT_TRUE(write("~/.ssh/config.dx/x.conf", "x\n").has_value());
  // No temporary file is left behind.
  for (const auto& name : names_in(ssh)) EXPECT_FALSE(name.starts_with(".tmp")) << name;

  const std::vector<std::pair<Json, std::string>> bad = {
      {{{"path", "~/.ssh/a"}}, "invalid args `req` for command `ssh_write_text_file`: missing field `contents`"},
      {{{"path", "~/.ssh/a"}, {"contents", "x"}, {"mode", -1}},
       "invalid args `req` for command `ssh_write_text_file`: invalid value: integer `-1`, expected u32"},
      {7, "invalid args `req` for command `ssh_write_text_file`: invalid type: integer `7`, expected struct "
          "SSHWriteTextFileRequest"},
  };
  for (const auto& [req, message] : bad) EXPECT_EQ(h.call("ssh_write_text_file", req), Reply(std::unexpected(message)));
  EXPECT_TRUE(h.call("ssh_write_text_file", Json::array({"~/.ssh/arr", "x", 420})).has_value());
  EXPECT_EQ(mode_of(ssh / "arr"), 0644u);
}

// open() and rename() stop at a NUL byte while the name checks see the whole text: "config\0x"
// would pass as a plain name and replace config itself.
TEST_F(SshFiles, APathHoldingANulByteReachesNoFile) {
  const std::string nul(1, '\0');
  fs::create_directories(ssh);
  write_file(ssh / "a", "kept\n");
  const auto before = names_in(ssh);
  const Reply refused = std::unexpected(std::string("path contains a NUL byte"));
  for (const std::string& path : {"~/.ssh/config" + nul + "x", "~/.ssh/authorized_keys" + nul, "~/.ssh/rc" + nul + ".txt",
                                  "~/.ssh/a" + nul + "b", "~/.ssh/known_hosts2" + nul + "x", "~/.ssh/sub" + nul + "/k",
                                  (ssh / "id").string() + nul}) {
    EXPECT_EQ(write(path, "ProxyCommand evil\n"), refused) << path;
    EXPECT_EQ(read(path), refused) << path;
    auto direct = ssh::write_text_file(ssh, {path, "x", std::nullopt});
    ASSERT_FALSE(direct) << path;
    EXPECT_EQ(direct.error(), "path contains a NUL byte") << path;
  }
  EXPECT_EQ(names_in(ssh), before);
  EXPECT_EQ(read_file(ssh / "a"), "kept\n");
}

// A refused write leaves no trace: neither the SSH directory nor a folder on the way to the file
// is made for it, also through a link to a config.d folder.
TEST_F(SshFiles, ARefusedWriteCreatesNoFolder) {
  const Reply protected_file = std::unexpected(std::string("Refusing to overwrite protected SSH file"));
  for (std::string path : {"~/.ssh/config", "~/.ssh/sub/known_hosts", "~/.ssh/config.d/x", "~/.ssh/a/config.d/b/x"})
    EXPECT_EQ(write(path, "ProxyCommand evil\n"), protected_file) << path;
  EXPECT_EQ(write("~/.ssh/a/../b", "x"), Reply(std::unexpected((home / ".ssh/a/../b").string() + " is outside " + ssh.string())));
  EXPECT_FALSE(fs::exists(ssh));

  fs::create_directories(ssh / "config.d");
  fs::create_directory_symlink(ssh / "config.d", ssh / "alias");
  const auto before = names_in(ssh);
  EXPECT_EQ(write("~/.ssh/alias/new/x", "ProxyCommand evil\n"), protected_file);
  EXPECT_EQ(names_in(ssh), before);
  EXPECT_TRUE(fs::is_empty(ssh / "config.d"));
}

// A read never waits on what is not a regular file: a pipe in the folder (which would hold the
// worker until someone writes into it) or a folder is refused at once.
TEST_F(SshFiles, OnlyRegularFilesAreRead) {
  fs::create_directories(ssh / "folder");
  ASSERT_EQ(::mkfifo((ssh / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home / "outside.pub").c_str(), 0600), 0);
  for (const auto& [path, shown] : std::vector<std::pair<std::string, fs::path>>{
           {"~/.ssh/pipe", ssh / "pipe"}, {"~/.ssh/folder", ssh / "folder"}})
    EXPECT_EQ(read(path), Reply(std::unexpected(shown.string() + ": not a regular file"))) << path;
  // A public key outside the folder is read only when it is a regular file.
  EXPECT_FALSE(read((home / "outside.pub").string()).has_value());
  write_file(ssh / "id.pub", "ssh-ed25519 AAAA\n");
  EXPECT_EQ(read("~/.ssh/id.pub"), Reply(Json("ssh-ed25519 AAAA\n")));
}

TEST_F(SshFiles, ReplacedContentIsKeptBesideTheFile) {
  ASSERT_TRUE(write("~/.ssh/id_work", "first key\n").has_value());
  EXPECT_EQ(names_in(ssh), (std::vector<std::string>{"id_work"}));

  // Equal bytes: written (the mode is applied), nothing kept.
  ASSERT_TRUE(write("~/.ssh/id_work", "first key\n", 0644).has_value());
  EXPECT_EQ(names_in(ssh), (std::vector<std::string>{"id_work"}));
  EXPECT_EQ(mode_of(ssh / "id_work"), 0644u);

  ASSERT_TRUE(write("~/.ssh/id_work", "second key\n").has_value());
  auto names = names_in(ssh);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(id_work\.dovrelan-old-\d{8}T\d{6}Z)"))) << names[1];
  EXPECT_EQ(read_file(ssh / names[1]), "first key\n");
  EXPECT_EQ(mode_of(ssh / names[1]), 0644u);
  EXPECT_EQ(read_file(ssh / "id_work"), "second key\n");
  EXPECT_EQ(mode_of(ssh / "id_work"), 0600u);

  // A taken name gets a counter: block the names of this second and the next ones.
  auto stamp = names[1].substr(std::string("id_work.dovrelan-old-").size());
  std::tm tm{};
  strptime(stamp.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  std::time_t at = timegm(&tm);
  for (int i = 0; i < 5; ++i) {
    std::time_t t = at + i;
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", std::gmtime(&t));
    write_file(ssh / ("id_work.dovrelan-old-" + std::string(text)), "taken\n");
  }
  ASSERT_TRUE(write("~/.ssh/id_work", "third key\n").has_value());
  int counted = 0;
  for (const auto& name : names_in(ssh))
    if (name.ends_with("-2")) {
      ++counted;
      EXPECT_EQ(read_file(ssh / name), "second key\n");
    }
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(read_file(ssh / "id_work"), "third key\n");
}
