#pragma once
// Helpers of the sign-in tests: raw requests to the callback listener, the query of an address,
// and a test browser that the headless host uses as its opener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oauth/flow.hpp"
#include "outside_addresses.hpp"

namespace dovrelan::testing {

// Connects to 127.0.0.1:port, sends `text` and reads until the other side closes.
inline std::string raw_request(uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, size_t(n));
  ::close(fd);
  return answer;
}

// 39876 and 49876 lie in the kernel's range for outgoing connections, so a client socket of another
// test running beside these can hold one for a while. Tests that expect the exact ports wait for
// them to be free and are skipped when one stays taken.
inline bool callback_ports_free(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The listener takes the first free port of the three in order: three listeners mean all were free.
    std::vector<oauth::CallbackListener> held;
    for (int i = 0; i < 3; ++i)
      if (auto listener = oauth::bind_callback()) held.push_back(std::move(*listener));
    bool all = held.size() == 3;
    held.clear();
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline std::string callback_request(const std::string& query) {
  return "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The decoded query parameters of an address.
inline std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  auto q = url.find('?');
  if (q == std::string::npos) return out;
  std::string query = url.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = piece.find('=');
    std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1), decoded;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size()) {
        decoded += char(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    out[piece.substr(0, eq)] = decoded;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Opens addresses the way a user's browser would come back from the provider: it reads
// `redirect_uri` and `state` of the authorize address and calls the listener with a code. With a
// relay redirect it plays the relay site: the port is the state's text before ".".
class TestBrowser {
 public:
  ~TestBrowser() { join(); }

  // When false, the browser only records the addresses (a user who never comes back).
  std::atomic<bool> comes_back = true;
  std::string code = "the-code";

  std::expected<void, std::string> open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (!comes_back) return {};
    auto query = query_of(url);
    std::string redirect = query["redirect_uri"], state = query["state"];
    uint16_t port = 0;
    if (redirect.starts_with("http://127.0.0.1:")) port = uint16_t(std::stoi(redirect.substr(17)));
    else port = uint16_t(std::stoi(state.substr(0, state.find('.'))));
    threads_.emplace_back([this, port, state] {
      auto answer = raw_request(port, callback_request("code=" + code + "&state=" + state));
      std::lock_guard lock(mutex_);
      answers_.push_back(answer);
    });
    return {};
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> answers() {
    join();
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> answers_;
  std::vector<std::thread> threads_;
};

// Points every outside address at one fake server for the test's life.
class FakeOutside {
 public:
  explicit FakeOutside(const std::string& base, const std::string& relay = "https://relay.test") {
    auto a = outside::built_in_addresses();
    a.github_web_origin = a.github_api_origin = a.gitlab_origin = a.bitbucket_web_origin = a.atlassian_auth_origin = base;
    a.relay_site = relay;
    outside::replace_outside_addresses(a);
  }
  ~FakeOutside() { outside::replace_outside_addresses(std::nullopt); }
};

}  // namespace dovrelan::testing
