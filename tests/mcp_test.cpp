// The agent bridge through the command table and raw loopback sockets: the token and its file,
// the ports, every status answer byte for byte, the forwarded requests, and clients that send too
// much, too slowly or too many connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <regex>
#include <thread>

#include "git_fixture.hpp"
#include "mcp/mcp.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int listen_on(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // As the bridge does: a connection it answered may still linger on the port, which only a listener
  // (not a closed one) should keep anyone from taking.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first of ten consecutive loopback ports that are free now, so parallel test programs keep apart.
uint16_t free_port_base() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int probe = listen_on(0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);
    uint16_t base = ntohs(addr.sin_port);
    if (base > 65000) continue;
    std::vector<int> held;
    for (int i = 0; i < 10; ++i) held.push_back(listen_on(uint16_t(base + i)));
    bool all = std::all_of(held.begin(), held.end(), [](int fd) { return fd >= 0; });
    for (int fd : held)
      if (fd >= 0) ::close(fd);
    if (all) return base;
  }
  ADD_FAILURE() << "no ten free ports";
  return 0;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  return out;
}

// Sends one request (closing the sending side unless told not to) and reads the whole answer.
std::string exchange(uint16_t port, std::string_view request, bool close_sending = true) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  send_all(fd, request);
  if (close_sending) ::shutdown(fd, SHUT_WR);
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

std::string post_to(std::string_view host, std::string_view token, std::string_view body, std::string_view extra = "",
                    std::string_view target = "/mcp") {
  std::string auth = token.empty() ? "" : "Authorization: Bearer " + std::string(token) + "\r\n";
  return fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\n{}{}Content-Length: {}\r\n\r\n{}", target, host, auth, extra,
                     body.size(), body);
}

std::string head(int status, std::string_view reason, std::string_view extra = "", size_t length = 0) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\nCache-Control: no-store\r\n{}\r\n",
                     status, reason, length, extra);
}

std::string with_body(int status, std::string_view reason, std::string_view body) {
  return head(status, reason, "Content-Type: application/json\r\n", body.size()) + std::string(body);
}

std::string ok(std::string_view body) { return with_body(200, "OK", body); }

class Bridge {
 public:
  Bridge() : base_(free_port_base()), port_env_("DOVRELAN_MCP_PORT_BASE", std::to_string(base_)) {
    ::setenv("XDG_DATA_HOME", (data_.path()).c_str(), 1);
  }
  ~Bridge() { ::unsetenv("XDG_DATA_HOME"); }

  SessionHost& host() { return host_; }
  mcp::Shared& shared() { return host_.app().state().get<Mcp>().shared(); }
  uint16_t base() const { return base_; }
  fs::path token_file() const { return data_ / "com.dovrelan.v2" / "mcp-token"; }

  Reply configure(Json args) { return host_.call("mcp_configure", std::move(args)); }
  // The Host header of a client that reached the bridge at its first port.
  std::string host_header() const { return fmt::format("127.0.0.1:{}", base_); }
  // A request to the bridge as a local client sends it.
  std::string post(std::string_view token, std::string_view body, std::string_view extra = "",
                   std::string_view target = "/mcp") const {
    return post_to(host_header(), token, body, extra, target);
  }
  // Starts the bridge and returns its token.
  std::string start() {
    auto r = configure(Json{{"enabled", true}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->json()["token"].get<std::string>() : "";
  }
  void ready(bool on) { ASSERT_TRUE(host_.call("mcp_window_ready", Json{{"ready", on}})); }

  // The mcp-request events so far.
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& e : host_.events())
      if (e.name == "mcp-request") out.push_back(e.payload);
    return out;
  }

 private:
  struct Env {
    Env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  };
  GitSandbox sandbox_;
  TempDir data_;
  uint16_t base_;
  Env port_env_;
  SessionHost host_;
};

std::string file_mode(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return fmt::format("{:o}", st.st_mode & 0777);
}

}  // namespace

TEST(McpBridge, ConfigureStartsRenewsAndStops) {
  Bridge b;
  auto first = b.configure(Json{{"enabled", true}});
  ASSERT_TRUE(first) << first.error();
  const Json& info = first->json();
  EXPECT_EQ(info["port"], b.base());
  std::string token = info["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(info.dump(), Json({{"port", b.base()}, {"token", token},
                               {"url", fmt::format("http://127.0.0.1:{}/mcp", b.base())}}).dump());
  EXPECT_EQ(read_file(b.token_file()), token);
  EXPECT_EQ(file_mode(b.token_file()), "600");

  auto again = b.configure(Json{{"enabled", true}, {"renewToken", nullptr}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json().dump(), info.dump());

  auto renewed = b.configure(Json{{"enabled", true}, {"renewToken", true}});
  ASSERT_TRUE(renewed);
  std::string fresh = renewed->json()["token"];
  EXPECT_NE(fresh, token);
  EXPECT_EQ(renewed->json()["port"], b.base());
  EXPECT_EQ(read_file(b.token_file()), fresh);
  // Connections accepted from now on need the new token.
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(exchange(b.base(), b.post(token, ping)), head(401, "Unauthorized", "WWW-Authenticate: Bearer\r\n"));
  EXPECT_EQ(exchange(b.base(), b.post(fresh, ping)), ok(R"({"id":1,"jsonrpc":"2.0","result":{}})"));

  auto off = b.configure(Json{{"enabled", false}});
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->json().is_null());
  int taken = listen_on(b.base());
  EXPECT_GE(taken, 0) << "stopping releases the port";
  ::close(taken);
  EXPECT_TRUE(b.configure(Json{{"enabled", false}})->json().is_null());

  // Turning it on again keeps the stored token; with renewToken it starts with a new one.
  EXPECT_EQ(b.start(), fresh);
  ASSERT_TRUE(b.configure(Json{{"enabled", false}}));
  auto restarted = b.configure(Json{{"enabled", true}, {"renewToken", true}});
  ASSERT_TRUE(restarted);
  EXPECT_NE(restarted->json()["token"], fresh);
  EXPECT_FALSE(b.configure(Json::object())) << "enabled is required";
}

TEST(McpBridge, TokenFileCases) {
  TempDir dir;
  fs::path file = dir / "deep" / "folder" / "mcp-token";
  struct Case {
    std::string content;
    std::optional<std::string> kept_as;
  } cases[] = {
      {std::string(64, 'A') + "\n", std::string(64, 'A')},
      {"  " + std::string(64, '7') + "\t", std::string(64, '7')},
      {std::string(63, 'a'), std::nullopt},
      {std::string(64, 'g'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    fs::permissions(file, fs::perms(0644));
    auto token = mcp::load_token(file, false);
    ASSERT_TRUE(token) << token.error();
    if (c.kept_as) {
      EXPECT_EQ(*token, *c.kept_as);
      EXPECT_EQ(read_file(file), c.content) << "a kept token is not rewritten";
    } else {
      EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{64}"))) << c.content;
      EXPECT_EQ(read_file(file), *token);
    }
    EXPECT_EQ(file_mode(file), "600") << c.content;
  }
  auto renewed = mcp::load_token(file, true);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(read_file(file), *renewed);

  // A file that cannot be written gives the system's own text.
  fs::path blocked = dir / "plain-file";
  write_file(blocked, "x");
  auto failed = mcp::load_token(blocked / "mcp-token", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory");
}

TEST(McpBridge, WorldReadableTokenFileIsTightenedWhenReused) {
  Bridge b;
  std::string token(64, 'c');
  write_file(b.token_file(), token);
  fs::permissions(b.token_file(), fs::perms(0644));
  EXPECT_EQ(b.start(), token);
  EXPECT_EQ(file_mode(b.token_file()), "600");
}

TEST(McpBridge, PortsTakenByOthers) {
  Bridge b;
  std::vector<int> held;
  for (int i = 0; i < 9; ++i) held.push_back(listen_on(uint16_t(b.base() + i)));
  auto last = b.configure(Json{{"enabled", true}});
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->json()["port"], b.base() + 9);
  ASSERT_TRUE(b.configure(Json{{"enabled", false}}));
  held.push_back(listen_on(uint16_t(b.base() + 9)));
  auto none = b.configure(Json{{"enabled", true}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no free local port for the agent connection");
  for (int fd : held) ::close(fd);
}

TEST(McpBridge, EveryStatusByteForByte) {
  Bridge b;
  std::string t = b.start();
  std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  std::string pong = R"({"id":7,"jsonrpc":"2.0","result":{}})";
  const std::string host = b.host_header();
  // A head of exactly the limit: request line, headers and the closing empty line.
  auto padded = [&](size_t total) {
    std::string req = fmt::format("POST /mcp HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\nX-Pad: ", host, t);
    size_t fixed = req.size() + 2 + std::string_view("Content-Length: 5\r\n\r\n").size();
    return req + std::string(total - fixed, 'p') + "\r\nContent-Length: 5\r\n\r\n[1,2]";
  };
  struct Case {
    const char* what;
    std::string request;
    std::string response;
  } cases[] = {
      {"ping", b.post(t, ping), ok(pong)},
      {"query string", b.post(t, ping, "", "/mcp?x=1"), ok(pong)},
      {"no token", b.post("", ping), head(401, "Unauthorized", "WWW-Authenticate: Bearer\r\n")},
      // Only a request that names the bridge itself is looked at further.
      {"no headers at all", "POST /mcp HTTP/1.1\r\n\r\n", head(403, "Forbidden")},
      {"only the host", fmt::format("POST /mcp HTTP/1.1\r\nHost: {}\r\n\r\n", host),
       head(401, "Unauthorized", "WWW-Authenticate: Bearer\r\n")},
      {"wrong token", b.post(std::string(64, '0'), ping), head(401, "Unauthorized", "WWW-Authenticate: Bearer\r\n")},
      {"lower-case scheme", fmt::format("POST /mcp HTTP/1.1\r\nHost: {}\r\nAuthorization: bearer {}\r\nContent-Length: {}\r\n\r\n{}", host, t, ping.size(), ping),
       head(401, "Unauthorized", "WWW-Authenticate: Bearer\r\n")},
      {"two spaces", fmt::format("POST /mcp HTTP/1.1\r\nhost: {}\r\nauthorization:   Bearer  {}\r\nContent-Length: {}\r\n\r\n{}", host, t, ping.size(), ping), ok(pong)},
      {"origin null", b.post(t, ping, "Origin: null\r\n"), head(403, "Forbidden")},
      {"empty origin", b.post(t, ping, "Origin:\r\n"), head(403, "Forbidden")},
      {"upper-case path", b.post(t, ping, "", "/MCP"), head(404, "Not Found")},
      {"other path, no token", b.post("", ping, "", "/"), head(404, "Not Found")},
      {"GET with token", fmt::format("GET /mcp HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\n\r\n", host, t), head(405, "Method Not Allowed", "Allow: POST\r\n")},
      {"too long a body, no token", "POST /mcp HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", head(413, "Payload Too Large")},
      {"minus length", "POST /mcp HTTP/1.1\r\nContent-Length: -5\r\n\r\n", head(400, "Bad Request")},
      {"plus only", "POST /mcp HTTP/1.1\r\nContent-Length: +\r\n\r\n", head(400, "Bad Request")},
      {"length beyond 64 bits", "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", head(400, "Bad Request")},
      {"plus length", fmt::format("POST /mcp HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\nContent-Length: +5\r\n\r\n[1,2]", host, t), head(202, "Accepted")},
      {"short body", "POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", head(400, "Bad Request")},
      {"empty request line", "\r\n", head(400, "Bad Request")},
      {"one word", "POST\r\n\r\n", head(400, "Bad Request")},
      {"head at the limit", padded(16384), head(202, "Accepted")},
      {"head one byte over", padded(16385), head(431, "Request Header Fields Too Large")},
      {"parse error", b.post(t, "{"),
       with_body(400, "Bad Request", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})")},
      {"nested too deep to read", b.post(t, std::string(100000, '[') + std::string(100000, ']')),
       with_body(400, "Bad Request", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})")},
      {"notification", b.post(t, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), head(202, "Accepted")},
      {"initialize without id", b.post(t, R"({"jsonrpc":"2.0","method":"initialize"})"), head(202, "Accepted")},
      {"batch", b.post(t, "[" + ping + "]"), head(202, "Accepted")},
      {"null id", b.post(t, R"({"id":null,"method":"ping"})"), ok(R"({"id":null,"jsonrpc":"2.0","result":{}})")},
      {"unknown method", b.post(t, R"({"id":"a","method":"resources/list"})"),
       ok(R"({"error":{"code":-32601,"message":"method not found"},"id":"a","jsonrpc":"2.0"})")},
      {"method not text", b.post(t, R"({"id":2,"method":5})"),
       ok(R"({"error":{"code":-32601,"message":"method not found"},"id":2,"jsonrpc":"2.0"})")},
      {"tools before ready", b.post(t, R"({"id":3,"method":"tools/list"})"),
       ok(R"({"error":{"code":-32000,"message":"Dovrelan is starting; try again in a moment"},"id":3,"jsonrpc":"2.0"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(b.base(), c.request), c.response) << c.what;
  EXPECT_TRUE(b.requests().empty());
}

// A page of another site whose name now points at 127.0.0.1 (DNS rebinding) sends its own name
// as Host: only the bridge's loopback address or localhost with its own port is answered.
TEST(McpBridge, OnlyRequestsNamingTheBridgeItselfAreAnswered) {
  Bridge b;
  std::string t = b.start();
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string port = std::to_string(b.base());
  struct Case {
    std::string host;
    bool answered;
  } cases[] = {
      {"127.0.0.1:" + port, true},         {"localhost:" + port, true},          {"LocalHost:" + port, true},
      {"attacker.example:" + port, false}, {"attacker.example", false},          {"127.0.0.1", false},
      {"localhost", false},                {"127.0.0.1:" + port + "0", false},   {"127.0.0.1:0" + port, false},
      {"[::1]:" + port, false},            {"127.0.0.2:" + port, false},         {"localhost.:" + port, false},
      {"127.0.0.1:" + port + ".evil", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exchange(b.base(), post_to(c.host, t, ping)),
              c.answered ? ok(R"({"id":1,"jsonrpc":"2.0","result":{}})") : head(403, "Forbidden"))
        << c.host;
  // A request without any Host header, with the right token, is refused too.
  EXPECT_EQ(exchange(b.base(), fmt::format("POST /mcp HTTP/1.1\r\nAuthorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
                                           t, ping.size(), ping)),
            head(403, "Forbidden"));
}

// The token file is replaced, never written through: a link in its place (symbolic or hard, to a
// file of someone else's, holding a token or not) keeps its target's content and mode.
TEST(McpBridge, TheTokenFileIsNeverWrittenThroughALink) {
  TempDir dir;
  const fs::path file = dir / "mcp-token";
  const fs::path target = dir / "other";
  struct Case {
    const char* what;
    std::string content;  // of the link's target
    bool hard;
    bool renew;
  } cases[] = {
      {"symbolic link to a file", "precious\n", false, false},
      {"symbolic link to a token", std::string(64, 'b'), false, false},
      {"symbolic link, renewed", std::string(64, 'b'), false, true},
      {"hard link to a token", std::string(64, 'c'), true, false},
      {"hard link, renewed", "precious\n", true, true},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    write_file(target, c.content);
    fs::permissions(target, fs::perms(0644));
    if (c.hard) fs::create_hard_link(target, file);
    else fs::create_symlink(target, file);
    auto token = mcp::load_token(file, c.renew);
    ASSERT_TRUE(token) << c.what << ": " << token.error();
    EXPECT_NE(*token, c.content) << c.what;
    EXPECT_EQ(read_file(target), c.content) << c.what;
    EXPECT_EQ(file_mode(target), "644") << c.what;
    EXPECT_FALSE(fs::is_symlink(file)) << c.what;
    EXPECT_EQ(fs::hard_link_count(file), 1u) << c.what;
    EXPECT_EQ(read_file(file), *token) << c.what;
    EXPECT_EQ(file_mode(file), "600") << c.what;
  }
  // A dangling link makes no file where it points.
  fs::remove(file);
  fs::remove(target);
  fs::create_symlink(target, file);
  auto token = mcp::load_token(file, false);
  ASSERT_TRUE(token) << token.error();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(file), *token);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("mcp-token.tmp")) << "no temporary file is left";
}

// Through the command, as the issue was seen: the file behind the link is left as it was.
TEST(McpBridge, ConfigureReplacesALinkedTokenFile) {
  Bridge b;
  TempDir elsewhere;
  const fs::path target = elsewhere / "notes.txt";
  write_file(target, "mine\n");
  fs::permissions(target, fs::perms(0644));
  fs::create_directories(b.token_file().parent_path());
  fs::create_symlink(target, b.token_file());
  std::string token = b.start();
  EXPECT_EQ(read_file(target), "mine\n");
  EXPECT_EQ(file_mode(target), "644");
  EXPECT_FALSE(fs::is_symlink(b.token_file()));
  EXPECT_EQ(read_file(b.token_file()), token);
  EXPECT_EQ(file_mode(b.token_file()), "600");
}

TEST(McpBridge, InitializeAnswersTheProtocolVersion) {
  Bridge b;
  std::string t = b.start();
  auto version_of = [&](const std::string& params) {
    std::string reply = exchange(b.base(), b.post(t, R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + params + "}"));
    return Json::parse(reply.substr(reply.find("\r\n\r\n") + 4))["result"];
  };
  struct Case {
    const char* params;
    const char* version;
  } cases[] = {
      {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"(,"params":{"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":20250326})", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_of(c.params)["protocolVersion"], c.version) << c.params;
  Json result = version_of("");
  EXPECT_EQ(result["serverInfo"].dump(),
            Json({{"name", "dovrelan"}, {"title", "Dovrelan"}, {"version", b.host().app().version()}}).dump());
  EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{}})");
  EXPECT_EQ(result["instructions"].get<std::string>().size(), 324u);
  EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Tools work on Dovrelan's active profile"));
}

TEST(McpBridge, ForwardedRequestsAreMatchedByNumber) {
  Bridge b;
  std::string t = b.start();
  b.ready(true);
  auto call = [&](int id) {
    return std::async(std::launch::async, [&, id] {
      return exchange(b.base(), b.post(t, fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"t{}"}}}})", id, id)));
    });
  };
  auto first = call(1);
  ASSERT_TRUE(b.host().wait_for_events(1, 30s));
  auto second = call(2);
  ASSERT_TRUE(b.host().wait_for_events(2, 30s));
  auto requests = b.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].dump(), R"({"id":0,"method":"tools/call","params":{"name":"t1"}})");
  EXPECT_EQ(requests[1]["id"], 1);

  ASSERT_TRUE(b.host().call("mcp_reply", Json{{"id", 1}, {"result", {{"result", {{"z", 1}, {"a", 2}}}}}}));
  EXPECT_EQ(second.get(), ok(R"({"id":2,"jsonrpc":"2.0","result":{"a":2,"z":1}})"));
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "answering n+1 leaves n waiting";
  ASSERT_TRUE(b.host().call("mcp_reply", Json{{"id", 0}, {"result", {{"error", "Unknown tool: x"}}}}));
  EXPECT_EQ(first.get(), ok(R"({"error":{"code":-32602,"message":"Unknown tool: x"},"id":1,"jsonrpc":"2.0"})"));

  // An empty answer gives a null result; an id nobody waits for changes nothing.
  auto third = call(3);
  ASSERT_TRUE(b.host().wait_for_events(3, 30s));
  auto unknown = b.host().call("mcp_reply", Json{{"id", 99}, {"result", nullptr}});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->json().is_null());
  ASSERT_TRUE(b.host().call("mcp_reply", Json{{"id", 2}, {"result", Json::object()}}));
  EXPECT_EQ(third.get(), ok(R"({"id":3,"jsonrpc":"2.0","result":null})"));
  EXPECT_FALSE(b.host().call("mcp_reply", Json{{"id", -1}, {"result", nullptr}}));

  // Without an answer in time the agent hears so, and a late answer is dropped.
  b.shared().reply_wait = 200ms;
  auto late = call(4);
  EXPECT_EQ(late.get(), ok(R"({"error":{"code":-32000,"message":"Dovrelan did not answer in time"},"id":4,"jsonrpc":"2.0"})"));
  EXPECT_TRUE(b.host().call("mcp_reply", Json{{"id", 3}, {"result", {{"result", 1}}}}));
  EXPECT_TRUE(b.shared().pending.empty());

  b.ready(false);
  EXPECT_EQ(exchange(b.base(), b.post(t, R"({"id":5,"method":"tools/list"})")),
            ok(R"({"error":{"code":-32000,"message":"Dovrelan is starting; try again in a moment"},"id":5,"jsonrpc":"2.0"})"));
}

// Clients that send an endless line, trickle their bytes, or hold many connections open are
// bounded before any token is looked at.
TEST(McpBridge, HostileClientsAreBounded) {
  Bridge b;
  b.shared().request_deadline = 2s;
  std::string t = b.start();

  // The answer comes while the line is still open.
  int endless = connect_to(b.base());
  send_all(endless, std::string(20000, 'a'));
  EXPECT_EQ(read_all(endless), head(431, "Request Header Fields Too Large"));
  ::close(endless);

  int slow = connect_to(b.base());
  std::string request = b.post(t, R"({"id":1,"method":"ping"})");
  size_t sent = 0;
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    EXPECT_EQ(read_all(slow), head(400, "Bad Request"));
    closed = true;
  });
  while (!closed && sent < request.size()) {
    send_all(slow, request.substr(sent++, 1));
    std::this_thread::sleep_for(300ms);
  }
  reader.join();
  EXPECT_LT(sent, request.size()) << "the deadline counts from the accept, not from the last byte";
  ::close(slow);

  b.shared().request_deadline = 60s;
  std::vector<int> idle;
  for (size_t i = 0; i < mcp::kMaxConnections; ++i) idle.push_back(connect_to(b.base()));
  // The server counts a connection once it has accepted it: wait until all are in.
  for (int i = 0; i < 600 && b.shared().connections < mcp::kMaxConnections; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(b.shared().connections, mcp::kMaxConnections);
  // At the cap the oldest idle connection makes room, closed unanswered, and the request is served.
  EXPECT_EQ(exchange(b.base(), b.post(t, R"({"id":1,"method":"ping"})")), ok(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(read_all(idle.front()), "");
  ::close(idle.back());
  idle.pop_back();
  for (int i = 0; i < 600 && b.shared().connections >= mcp::kMaxConnections; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(exchange(b.base(), b.post(t, R"({"id":1,"method":"ping"})")), ok(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
  for (int fd : idle) ::close(fd);
}

// Connections that send nothing give way to one that sends a request; a request already read (a
// tool call waiting for the interface) keeps its place, and a client that stops sending is closed
// once its pause passes the idle limit, long before the request's deadline.
TEST(McpBridge, IdleConnectionsGiveWayToRequests) {
  Bridge b;
  std::string t = b.start();
  b.ready(true);
  auto waiting = std::async(std::launch::async, [&] {
    return exchange(b.base(), b.post(t, R"({"id":7,"method":"tools/call","params":{"name":"t"}})"));
  });
  ASSERT_TRUE(b.host().wait_for_events(1, 30s));

  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(connect_to(b.base()));
  EXPECT_EQ(exchange(b.base(), b.post(t, R"({"id":1,"method":"ping"})")), ok(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
  ASSERT_TRUE(b.host().call("mcp_reply", Json{{"id", 0}, {"result", {{"result", 1}}}}));
  EXPECT_EQ(waiting.get(), ok(R"({"id":7,"jsonrpc":"2.0","result":1})"));
  for (int fd : idle) ::close(fd);

  b.shared().idle_limit = 300ms;
  int paused = connect_to(b.base());
  timeval limit{20, 0};  // far below the 30 s deadline
  ::setsockopt(paused, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_all(paused, "POST /mcp HTTP/1.1\r\n");
  EXPECT_EQ(read_all(paused), head(400, "Bad Request"));
  ::close(paused);
}

// A flood of connections that send nothing, from another thread, while ten clients send their
// requests at a client's pace, in three writes half a second apart: every client is answered.
TEST(McpBridge, ClientsSendingAtTheirPaceOutlastAFloodOfEmptyConnections) {
  Bridge b;
  std::string t = b.start();
  std::atomic<bool> clients_done{false};
  std::atomic<bool> clients_started{false};
  std::atomic<size_t> flooded_meanwhile{0};
  std::atomic<bool> filled{false};
  std::thread flood([&] {
    std::deque<int> open;
    // Bounded in count; the connections the bridge shut down are closed here as new ones open.
    // Until the bridge holds its places' worth, nothing is closed: on a loaded machine the flood
    // could otherwise close what the bridge had just accepted as fast as it accepts, and the
    // bridge would never be full.
    for (int i = 0; i < 200000 && !clients_done;) {
      if (!filled && open.size() >= 256) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      ++i;
      int fd = connect_to(b.base());
      if (fd >= 0) {
        open.push_back(fd);
        if (clients_started) ++flooded_meanwhile;
      }
      while (filled && open.size() > 256) {
        ::close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) ::close(fd);
  });
  // On a loaded machine the bridge may take a while to accept the first places' worth.
  for (int i = 0; i < 3000 && b.shared().connections < mcp::kMaxConnections; ++i) std::this_thread::sleep_for(10ms);
  if (b.shared().connections < mcp::kMaxConnections) {
    clients_done = true;
    flood.join();
    FAIL() << "the flood never filled the bridge's places";
  }
  filled = true;

  clients_started = true;
  std::vector<std::future<std::string>> clients;
  for (int c = 0; c < 10; ++c)
    clients.push_back(std::async(std::launch::async, [&, c] {
      std::string request = b.post(t, fmt::format(R"({{"id":{},"method":"ping"}})", c));
      int fd = connect_to(b.base());
      if (fd < 0) return std::string("connect failed");
      size_t third = request.size() / 3;
      send_all(fd, request.substr(0, third));
      std::this_thread::sleep_for(500ms);
      send_all(fd, request.substr(third, third));
      std::this_thread::sleep_for(500ms);
      // The flood has cycled through every slot at least twice while this request was open.
      for (int i = 0; i < 3000 && flooded_meanwhile < 2 * mcp::kMaxConnections; ++i) std::this_thread::sleep_for(10ms);
      send_all(fd, request.substr(2 * third));
      std::string out = read_all(fd);
      ::close(fd);
      return out;
    }));
  for (int c = 0; c < 10; ++c)
    EXPECT_EQ(clients[size_t(c)].get(), ok(fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{{}}}})", c))) << c;
  clients_done = true;
  flood.join();
  EXPECT_GE(flooded_meanwhile, 2 * mcp::kMaxConnections);
}

// At the cap the connection furthest behind the rate floor makes room, never one that has shown the
// token however slow it is; while none is behind the newcomer waits instead of being closed.
TEST(McpBridge, AtTheCapConnectionsBehindTheFloorGoFirstAndTokenHoldersStay) {
  Bridge b;
  std::string t = b.start();
  b.shared().max_connections = 2;
  b.shared().rate_floor = 100;
  b.shared().rate_grace = 100ms;
  std::string request = b.post(t, R"({"id":1,"method":"ping"})");
  std::string answer = ok(R"({"id":1,"jsonrpc":"2.0","result":{}})");
  auto reading = [&] {
    std::lock_guard lock(b.shared().reading_mutex);
    return b.shared().reading.size();
  };
  auto reading_becomes = [&](size_t n) {
    for (int i = 0; i < 600 && reading() != n; ++i) std::this_thread::sleep_for(10ms);
    return reading();
  };

  // Sends its head up to and with the token, then nothing for longer than any floor allows.
  int holder = connect_to(b.base());
  size_t token_end = request.find(t) + t.size() + 2;
  send_all(holder, request.substr(0, token_end));
  ASSERT_EQ(reading_becomes(0), 0u) << "a connection that has shown the token leaves the reading list";

  int older = connect_to(b.base());
  send_all(older, request.substr(0, 20));
  ASSERT_EQ(reading_becomes(1), 1u);
  int younger = connect_to(b.base());
  send_all(younger, request.substr(0, 20));
  ASSERT_EQ(reading_becomes(2), 2u);
  // Neither is behind yet: the newcomer waits until the older one is, then takes its place.
  EXPECT_EQ(exchange(b.base(), request), answer);
  EXPECT_EQ(read_all(older), "");
  ::close(older);
  for (int fd : {younger, holder}) {
    send_all(fd, request.substr(fd == holder ? token_end : 20));
    EXPECT_EQ(read_all(fd), answer);
    ::close(fd);
  }
}

namespace {

// Local connections that each send one byte of a request without a token every `every`, and open
// a new connection whenever the bridge closes one.
class Trickle {
 public:
  Trickle(uint16_t port, size_t count, std::chrono::milliseconds every) : port_(port), every_(every) {
    for (size_t i = 0; i < count; ++i) conns_.push_back(open());
    thread_ = std::thread([this] { run(); });
  }
  ~Trickle() {
    done_ = true;
    thread_.join();
    for (auto& c : conns_) ::close(c.fd);
  }
  size_t reconnects() const { return reconnects_; }

 private:
  struct Conn {
    int fd;
    size_t sent;
    std::chrono::steady_clock::time_point next;
  };
  Conn open() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // completes in the background
    return {fd, 0, std::chrono::steady_clock::now()};
  }
  void run() {
    const std::string junk = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(16000, 'x');
    while (!done_) {
      auto now = std::chrono::steady_clock::now();
      for (auto& c : conns_) {
        pollfd p{c.fd, POLLIN, 0};
        char buf[256];
        bool closed = ::poll(&p, 1, 0) > 0 && ((p.revents & (POLLHUP | POLLERR)) != 0 || ::recv(c.fd, buf, sizeof buf, 0) <= 0);
        if (closed) {
          ::close(c.fd);
          c = open();
          ++reconnects_;
        } else if (now >= c.next) {
          if (::send(c.fd, junk.data() + c.sent % junk.size(), 1, MSG_NOSIGNAL) == 1) ++c.sent;
          c.next = now + every_;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  uint16_t port_;
  std::chrono::milliseconds every_;
  std::vector<Conn> conns_;
  std::atomic<bool> done_{false};
  std::atomic<size_t> reconnects_{0};
  std::thread thread_;
};

// The answer, or what came before `limit` passed.
std::string read_within(int fd, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::string out;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return out;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

}  // namespace

// However many local connections trickle a byte every two seconds, a client holding the token is
// answered within seconds, whether it sends its request at once or in three parts two seconds apart.
TEST(McpBridge, TricklingConnectionsDoNotKeepClientsOut) {
  for (size_t count : {size_t(64), size_t(200)}) {
    Bridge b;
    std::string t = b.start();
    Trickle trickle(b.base(), count, 2s);
    for (int i = 0; i < 600 && b.shared().connections < mcp::kMaxConnections; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(b.shared().connections, mcp::kMaxConnections) << count;
    std::this_thread::sleep_for(2500ms);  // every trickling connection has sent a byte or two

    auto in_parts = std::async(std::launch::async, [&] {
      std::string request = b.post(t, R"({"id":2,"method":"ping"})");
      int fd = connect_to(b.base());
      size_t third = request.size() / 3;
      for (int part = 0; part < 3; ++part) {
        if (part > 0) std::this_thread::sleep_for(2s);
        send_all(fd, request.substr(part * third, part == 2 ? std::string::npos : third));
      }
      std::string out = read_within(fd, 10s);
      ::close(fd);
      return out;
    });
    std::this_thread::sleep_for(1s);
    int fd = connect_to(b.base());
    send_all(fd, b.post(t, R"({"id":1,"method":"ping"})"));
    EXPECT_EQ(read_within(fd, 5s), ok(R"({"id":1,"jsonrpc":"2.0","result":{}})")) << count;
    ::close(fd);
    EXPECT_EQ(in_parts.get(), ok(R"({"id":2,"jsonrpc":"2.0","result":{}})")) << count;
  }
}
