#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answers from queued
// replies per path, a table of paths or a handler, each optionally after a delay, and a record of
// every request it received. Request bodies may come
// with a length or chunked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Response {
  int status = 200;
  std::string body;
  bool send_length = true;  // false: no Content-Length, the body ends with the connection
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before the answer is sent
};

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, Response r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Answers the next request for `path` once, before its route; replies queue in order.
  void queue(const std::string& path, Response r) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(r));
  }
  // Answers every request whose path has no route.
  void handle_with(std::function<Response(const Request&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[8192];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, size_t(n));
    }
    Request req;
    std::string head = data.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    req.path = first.substr(first.find(' ') + 1);
    req.path = req.path.substr(0, req.path.find(' '));
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers[name] = value;
      }
      pos = end + 2;
    }
    if (req.headers.count("expect")) send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
    std::string rest = data.substr(head_end + 4);
    if (req.headers["transfer-encoding"] == "chunked") {
      // Size lines in hexadecimal, each chunk followed by CRLF; a zero size ends the body.
      while (true) {
        size_t size_end = rest.find("\r\n");
        if (size_end != std::string::npos) {
          size_t size = std::stoul(rest.substr(0, size_end), nullptr, 16);
          if (size == 0) break;
          if (rest.size() >= size_end + 2 + size + 2) {
            req.body += rest.substr(size_end + 2, size);
            rest.erase(0, size_end + 2 + size + 2);
            continue;
          }
        }
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        rest.append(buf, size_t(n));
      }
    } else {
      size_t want = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
      req.body = rest;
      while (req.body.size() < want) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.body.append(buf, size_t(n));
      }
    }
    Response res{404, "not found"};
    std::function<Response(const Request&)> handler;
    bool routed = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      if (auto q = queued_.find(req.path); q != queued_.end() && !q->second.empty()) {
        res = std::move(q->second.front());
        q->second.pop_front();
        routed = true;
      } else if (auto it = routes_.find(req.path); it != routes_.end()) {
        res = it->second, routed = true;
      }
      handler = handler_;
    }
    if (!routed && handler) res = handler(req);
    if (res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
    if (res.send_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + res.body;
    send_all(c, out);
  }

  static void send_all(int c, const std::string& out) {
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::map<std::string, std::deque<Response>> queued_;
  std::function<Response(const Request&)> handler_;
  std::vector<Request> requests_;
};

}  // namespace testing_http
