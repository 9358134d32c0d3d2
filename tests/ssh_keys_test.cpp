// SSH keys: detection in a folder, generation with the real ssh-keygen (the passphrase reaching it
// only through the askpass script), and loading into a real ssh-agent on a socket of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "branches_harness.hpp"
#include "git_fixture.hpp"
#include "reply_compare.hpp"
#include "ssh/keys.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct SshKeys : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  fs::path ssh = sandbox.home() / ".ssh";
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Key generation folders left in the temporary folder.
int askpass_folders(const fs::path& tmp) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(tmp)) n += e.path().filename().string().starts_with("dovrelan-askpass");
  return n;
}

std::string run(const std::vector<std::string>& args, int* code = nullptr) {
  git::ProcessSpec spec;
  spec.program = args[0];
  spec.args.assign(args.begin() + 1, args.end());
  auto r = git::run_process(spec);
  if (code) *code = r && r->exit_code ? *r->exit_code : -1;
  return r ? r->out + r->err : "";
}

}  // namespace

TEST(SshKeyDetection, EveryPlainFileIsOfferedWithItsGuessedType) {
  TempDir dir;
  const std::string openssh = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\n";
  write_file(dir / "id_ed25519", openssh);
  write_file(dir / "id_ed25519.pub", "  ssh-ed25519 AAAAC3 ada@x \n");
  write_file(dir / "work_rsa", openssh);           // the name decides first
  write_file(dir / "deploy_ecdsa", "");
  write_file(dir / "old_dsa", "");
  write_file(dir / "pem", "-----BEGIN RSA PRIVATE KEY-----\n");
  write_file(dir / "ec", "-----BEGIN EC PRIVATE KEY-----\n");
  write_file(dir / "ec-inside", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAECx\n");  // "EC" in the key material
  write_file(dir / "dss", "-----BEGIN DSA PRIVATE KEY-----\n");
  write_file(dir / "modern", openssh);
  write_file(dir / "modern.pub", " \n");
  write_file(dir / "notes.txt", "nothing\n");
  write_file(dir / "binary", "\xff\xfe RSA");
  for (auto name : {"known_hosts", "known_hosts.old", "config", "config.bak", "authorized_keys", "x.pub",
                    "id_ed25519.dovrelan-old-20260101T000000Z"})
    write_file(dir / name, openssh);
  fs::create_directory(dir / "folder_rsa");
  fs::create_symlink(dir / "missing", dir / "dangling_rsa");
  fs::create_symlink(dir / "modern", dir / "linked");

  std::map<std::string, ssh::SSHKeyInfo> found;
  for (auto& key : ssh::detect_keys_in_dir(dir.path())) found[key.name] = key;
  const std::map<std::string, std::string> types = {
      {"id_ed25519", "ed25519"}, {"work_rsa", "rsa"},       {"deploy_ecdsa", "ecdsa"}, {"old_dsa", "dsa"},
      {"pem", "rsa"},            {"ec", "ecdsa"},           {"ec-inside", "ecdsa"},    {"dss", "dsa"},
      {"modern", "ed25519"},     {"notes.txt", "unknown"}, {"binary", "unknown"},     {"linked", "ed25519"},
  };
  std::map<std::string, std::string> got;
  for (const auto& [name, key] : found) got[name] = key.key_type;
  EXPECT_EQ(got, types);

  const auto& id = found["id_ed25519"];
  EXPECT_EQ(id.path, (dir / "id_ed25519").string());
  EXPECT_TRUE(id.has_public_key);
  EXPECT_EQ(id.public_key, "ssh-ed25519 AAAAC3 ada@x");
  EXPECT_TRUE(found["modern"].has_public_key);
  EXPECT_EQ(found["modern"].public_key, std::nullopt);
  EXPECT_FALSE(found["pem"].has_public_key);

  EXPECT_TRUE(ssh::detect_keys_in_dir(dir / "absent").empty());
}

TEST(SshKeyDetection, KeyFileNamesMustBePlainNames) {
  for (std::string bad : {"", ".", "..", "a/b", "a\\b", "a:b", "config", "Known_Hosts", "AUTHORIZED_KEYS"})
    EXPECT_FALSE(ssh::validate_key_filename(bad).has_value()) << bad;
  EXPECT_EQ(ssh::validate_key_filename("a\"b\\c\n\x01/"),
            std::unexpected(std::string(R"(Invalid key filename: "a\"b\\c\n\u{1}/")")));
  for (std::string good : {"id_work", "-dash", "id ed", ".hidden", "config.key"})
    EXPECT_TRUE(ssh::validate_key_filename(good).has_value()) << good;
}

TEST_F(SshKeys, GeneratesAKeyWithAndWithoutPassphrase) {
  auto r = h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "t@x"}, {"passphrase", "pp"}});
  const fs::path key = ssh / "id_ed25519_dovrelan";
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["path"], key.string());
  EXPECT_EQ(r["error"], nullptr);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(ssh), 0700u);
  EXPECT_EQ(r["publicKey"], read_file(key.string() + ".pub"));
  EXPECT_TRUE(r["publicKey"].get<std::string>().starts_with("ssh-ed25519 ")) << r.dump();
  int code = 0;
  auto derived = run({"ssh-keygen", "-y", "-P", "pp", "-f", key.string()}, &code);
  EXPECT_EQ(code, 0) << derived;
  EXPECT_TRUE(r["publicKey"].get<std::string>().starts_with(derived.substr(0, derived.find(' ', 12)))) << derived;
  // Without the passphrase the key does not open.
  run({"ssh-keygen", "-y", "-P", "", "-f", key.string()}, &code);
  EXPECT_NE(code, 0);
  EXPECT_EQ(askpass_folders(tmp.path()), 0);

  // A second one with the same name leaves the first untouched.
  const std::string before = read_file(key);
  EXPECT_EQ(h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "t@x"}}),
            (Json{{"success", false},
                  {"path", nullptr},
                  {"publicKey", nullptr},
                  {"error", "Key already exists: " + key.string() + ". Delete or choose a different filename."}}));
  EXPECT_EQ(read_file(key), before);

  // RSA, no passphrase, a blank-padded file name; ssh-keygen's own refusal comes back as text.
  r = h.ok("ssh_keygen", {{"key_type", "rsa"}, {"email", ""}, {"passphrase", ""}, {"filename", " deploy "}});
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_TRUE(r["publicKey"].get<std::string>().starts_with("ssh-rsa ")) << r.dump();
  EXPECT_EQ(run({"ssh-keygen", "-l", "-f", (ssh / "deploy").string()}).substr(0, 5), "4096 ");
  r = h.ok("ssh_keygen", {{"key_type", "ECDSA x/y"}, {"email", "e"}});
  EXPECT_EQ(r["path"], (ssh / "id_ECDSA_x_y_dovrelan").string()) << r.dump();
  EXPECT_TRUE(r["publicKey"].get<std::string>().starts_with("ssh-ed25519 ")) << r.dump();

  // A public key kept on its own is not overwritten by a new pair either.
  write_file(ssh / "lonely.pub", "ssh-ed25519 AAAA kept\n");
  r = h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "e"}, {"filename", "lonely"}});
  EXPECT_EQ(r["error"], "Key already exists: " + (ssh / "lonely.pub").string() + ". Delete or choose a different filename.");
  EXPECT_EQ(read_file(ssh / "lonely.pub"), "ssh-ed25519 AAAA kept\n");
  EXPECT_FALSE(fs::exists(ssh / "lonely"));

  for (std::string name : {"Known_Hosts", "..", "a/b", "c:d"}) {
    r = h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "e"}, {"filename", name}});
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], "Invalid key filename: \"" + name + "\"");
  }
  EXPECT_EQ(h.call("ssh_keygen", {{"key_type", "ed25519"}}),
            Reply(std::unexpected(std::string("invalid args `req` for command `ssh_keygen`: missing field `email`"))));
  EXPECT_EQ(askpass_folders(tmp.path()), 0);
}

TEST_F(SshKeys, PassphraseScriptLivesInAPrivateFolder) {
  // A recording ssh-keygen first on PATH: how the script's folder looks when ssh-keygen starts.
  TempDir bin;
  write_script(bin / "ssh-keygen",
               "{ stat -c '%a' \"$(dirname \"$SSH_ASKPASS\")\"; stat -c '%a' \"$SSH_ASKPASS\";\n"
               "  printf '%s\\n' \"$SSH_ASKPASS_REQUIRE\" \"$*\"; \"$SSH_ASKPASS\"; } > '" + (bin / "seen").string() + "'\n"
               "exec /usr/bin/ssh-keygen \"$@\"");
  ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  mode_t old = ::umask(0);
  auto r = h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "t@x"}, {"passphrase", "secret words"}});
  ::umask(old);
  ASSERT_EQ(r["success"], true) << r.dump();
  auto seen = lines_of(read_file(bin / "seen"));
  ASSERT_EQ(seen.size(), 5u) << read_file(bin / "seen");
  EXPECT_EQ(seen[0], "700");
  EXPECT_EQ(seen[1], "700");
  EXPECT_EQ(seen[2], "force");
  EXPECT_EQ(seen[3], "-q -t ed25519 -C t@x -f " + (ssh / "id_ed25519_dovrelan").string());
  EXPECT_EQ(seen[4], "secret words");
  EXPECT_EQ(askpass_folders(tmp.path()), 0);

  // ssh-keygen's failure: its message, and still nothing left behind.
  write_script(bin / "ssh-keygen", "echo '  cannot write key  ' >&2; exit 1");
  r = h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "t@x"}, {"passphrase", "p"}, {"filename", "other"}});
  EXPECT_EQ(r, (Json{{"success", false}, {"path", nullptr}, {"publicKey", nullptr}, {"error", "cannot write key"}}));
  write_script(bin / "ssh-keygen", "exit 3");
  r = h.ok("ssh_keygen", {{"key_type", "ed25519"}, {"email", "t@x"}, {"filename", "other"}});
  EXPECT_EQ(r["error"], "ssh-keygen failed");
  EXPECT_EQ(askpass_folders(tmp.path()), 0);

  ScopedEnv no_path("PATH", tmp.path().string());
  auto refused = h.call("ssh_keygen", {{"key_type", "ed25519"}, {"email", "t@x"}, {"filename", "other"}});
  EXPECT_EQ(refused, Reply(std::unexpected(std::string("Failed to run ssh-keygen: No such file or directory (os error 2)"))));
  EXPECT_EQ(askpass_folders(tmp.path()), 0);
}

TEST_F(SshKeys, AgentLoadsKeysWithoutPassphraseOnly) {
  const std::string sock = (tmp / "agent.sock").string();
  auto started = run({"ssh-agent", "-s", "-a", sock});
  auto at = started.find("SSH_AGENT_PID=");
  ASSERT_NE(at, std::string::npos) << started;
  pid_t agent = std::stoi(started.substr(at + 14));
  struct StopAgent {
    pid_t pid;
    ~StopAgent() { ::kill(pid, SIGTERM); }
  } stop{agent};
  ScopedEnv auth("SSH_AUTH_SOCK", sock);

  const std::string key = (ssh / "id_agent").string();
  fs::create_directories(ssh);
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "agent-test", "-f", key});

  EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", key}, {"passphrase", "pp"}}),
            (Json{{"success", false}, {"message", "Passphrase-protected keys: unlock via system agent / ssh-add first"}}));
  EXPECT_EQ(run({"ssh-add", "-l"}).find("agent-test"), std::string::npos);

  EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", key}, {"passphrase", ""}}),
            (Json{{"success", true}, {"message", "Key added to agent: " + key}}));
  EXPECT_NE(run({"ssh-add", "-l"}).find("agent-test"), std::string::npos);

  EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", " " + key}}),
            (Json{{"success", false}, {"message", "Key not found:  " + key}}));
  EXPECT_EQ(h.ok("ssh_agent_add", {{"key_path", ssh.string()}}),
            (Json{{"success", false}, {"message", "Key not found: " + ssh.string()}}));
  // Not a key: ssh-add's own complaint.
  write_file(ssh / "junk", "junk\n");
  auto r = h.ok("ssh_agent_add", {{"key_path", (ssh / "junk").string()}});
  EXPECT_EQ(r["success"], false);
  EXPECT_FALSE(r["message"].get<std::string>().empty()) << r.dump();
}
