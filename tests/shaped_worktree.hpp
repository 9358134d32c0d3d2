#pragma once
// A repository whose work tree holds the shapes a real one can bring or grow beside its files: links
// out of it (by an absolute and by a relative target), a dangling link, a link that loops on itself,
// a link to a file inside, a FIFO and a link to it, a socket, a link to /dev/zero, a sparse file of
// 1 GB, and a `.gitattributes` that is a link out of the work tree. Made with git and the system's
// own calls, for any test of what the program does with them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "git_fixture.hpp"

namespace dovrelan::testing {

// The link shapes git stages as their target text, by name, with their targets.
struct LinkShape {
  std::string name, target;
};

class ShapedWorktree {
 public:
  // The repository lies in `parent/repo`, beside `parent/shared` (the links' outside), with one
  // commit of `a.txt`. The shapes are made by the calls below, so a test takes only those it needs.
  ShapedWorktree() : root_(parent_ / "repo"), shared_(parent_ / "shared") {
    fs::create_directories(root_);
    write_file(shared_ / "secret.txt", "OUTSIDE-SECRET\n");
    write_file(shared_ / "attributes", "*.secret filter=lfs diff=lfs merge=lfs -text\n");
    git({"init", "-q", "-b", "main", "."});
    write_file(root_ / "a.txt", "alpha\n");
    git({"add", "a.txt"});
    git({"commit", "-q", "-m", "first"});
  }
  ~ShapedWorktree() {
    if (socket_ >= 0) ::close(socket_);
  }
  ShapedWorktree(const ShapedWorktree&) = delete;
  ShapedWorktree& operator=(const ShapedWorktree&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& shared() const { return shared_; }

  std::string git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    auto r = run_git(root_, args, std::move(input));
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.code, 0) << "git " << line << "\n" << r.err;
    return r.out;
  }

  // Every link shape git stages as its target text: absolute and relative links out of the work
  // tree, a dangling one, one that loops on itself, and one to a file inside.
  std::vector<LinkShape> link_shapes() const {
    return {{"abs-out", (shared_ / "secret.txt").string()},
            {"rel-out", "../shared"},
            {"dangling", "nowhere/at/all"},
            {"loop", "loop"},
            {"inside", "a.txt"}};
  }
  void add_links() {
    for (const auto& l : link_shapes()) link(l.name, l.target);
  }
  void link(const std::string& name, const std::string& target) {
    std::error_code ec;
    fs::remove(root_ / name, ec);
    fs::create_symlink(target, root_ / name);
  }

  // A FIFO nobody writes to: an open or a read of it without care blocks for ever.
  void add_fifo(const std::string& name = "fifo") { EXPECT_EQ(::mkfifo((root_ / name).c_str(), 0644), 0) << name; }
  // A listening socket's entry.
  void add_socket(const std::string& name = "socket") {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (root_ / name).string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::listen(socket_, 1);
  }
  // A file of `bytes` that takes no room on the disk.
  void add_sparse(const std::string& name = "sparse.bin", off_t bytes = off_t(1) << 30) {
    int fd = ::open((root_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
  }
  // `.gitattributes` as a link, by default out of the work tree to a file of large-file patterns.
  void link_attributes(const std::string& target = "../shared/attributes") { link(".gitattributes", target); }

 private:
  GitSandbox sandbox_;
  TempDir parent_;
  fs::path root_, shared_;
  int socket_ = -1;
};

}  // namespace dovrelan::testing
