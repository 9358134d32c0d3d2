#pragma once
// Real remotes over the network for tests, all on 127.0.0.1: git's own smart HTTP server
// (`git http-backend` run as CGI behind Basic authentication), a port nobody listens on, and a port
// that accepts connections but never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "git/process.hpp"
#include "loopback_http.hpp"

namespace dovrelan::testing {

inline std::string base64(std::string_view in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

// Serves the repositories below `root` at http://127.0.0.1:PORT/NAME to the one user given; any
// other request gets 401 with a Basic challenge. Pushing is allowed.
class GitHttpServer {
 public:
  GitHttpServer(std::filesystem::path root, std::string user, std::string password)
      : root_(std::move(root)), expected_("Basic " + base64(user + ":" + password)), user_(std::move(user)) {
    server_.handle_with([this](const testing_http::Request& r) { return serve(r); });
  }

  std::string url(std::string_view repo) const { return server_.base() + "/" + std::string(repo); }

 private:
  testing_http::Response serve(const testing_http::Request& r) {
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != expected_)
      return {401, "authentication required", true, {{"WWW-Authenticate", "Basic realm=\"git\""}}};

    auto query_at = r.path.find('?');
    git::ProcessSpec spec;
    spec.program = "git";
    spec.args = {"http-backend"};
    spec.input = r.body;
    spec.env.unset("GIT_TRACE2_EVENT");  // the server's runs are not the client's
    spec.env.set("GIT_PROJECT_ROOT", root_.string());
    spec.env.set("GIT_HTTP_EXPORT_ALL", "1");
    spec.env.set("REQUEST_METHOD", r.method);
    spec.env.set("PATH_INFO", r.path.substr(0, query_at));
    spec.env.set("QUERY_STRING", query_at == std::string::npos ? "" : r.path.substr(query_at + 1));
    spec.env.set("CONTENT_LENGTH", std::to_string(r.body.size()));
    spec.env.set("REMOTE_USER", user_);
    spec.env.set("REMOTE_ADDR", "127.0.0.1");
    for (const auto& [name, value] : r.headers) {
      if (name == "content-type") spec.env.set("CONTENT_TYPE", value);
      std::string cgi = "HTTP_";
      for (char c : name) cgi += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
      spec.env.set(cgi, value);
    }
    auto run = git::run_process(spec);
    if (!run) return {500, "http-backend did not start"};

    // CGI output: header lines, an empty line, the body.
    const std::string& out = run->out;
    size_t split = out.find("\r\n\r\n");
    size_t skip = 4;
    if (split == std::string::npos) split = out.find("\n\n"), skip = 2;
    if (split == std::string::npos) return {500, out + run->err};
    testing_http::Response res{200, out.substr(split + skip), true, {}};
    size_t pos = 0;
    std::string head = out.substr(0, split);
    while (pos <= head.size()) {
      size_t end = head.find('\n', pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = end + 1;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "Status") res.status = std::stoi(value);
      else res.headers.emplace_back(name, value);
    }
    return res;
  }

  std::filesystem::path root_;
  std::string expected_;
  std::string user_;
  testing_http::LoopbackServer server_;
};

// A loopback port with a listening socket that never accepts: the kernel completes the handshake,
// then nothing is ever said.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that was free a moment ago and has no listener.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace dovrelan::testing
