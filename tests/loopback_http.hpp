#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answers from queued
// replies per path, a table of paths or a handler, each optionally after a delay, and a record of
// every request it received. Request bodies may come with a length or chunked. It binds to any
// loopback address (127.0.0.2, ::1), and with a `TlsIdentity` speaks HTTPS with a certificate made
// here, signed by an authority of its own.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <map>
#include <optional>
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
  bool chunked = false;  // the body in chunks of at most 64 KiB, with Transfer-Encoding: chunked
  bool stall = false;    // after the body, the connection stays open and silent until the server stops
  std::optional<uint64_t> announced_length;  // a Content-Length other than the body's own
  std::chrono::milliseconds delay{0};  // waited before the answer is sent
};

// `r`, answered only after `delay`.
inline Response delayed(std::chrono::milliseconds delay, Response r) {
  r.delay = delay;
  return r;
}

// A redirect to `location`.
inline Response redirect(int status, const std::string& location) { return {status, "", true, {{"Location", location}}}; }

// A certificate authority and a server certificate for 127.0.0.1, ::1 and localhost signed by it,
// made with OpenSSL; `ca_file()` is the authority's PEM file for a client to trust.
class TlsIdentity {
 public:
  TlsIdentity() {
    ca_key_ = make_key();
    ca_ = make_cert(ca_key_.get(), ca_key_.get(), nullptr, "Dovrelan Test CA", true);
    key_ = make_key();
    cert_ = make_cert(key_.get(), ca_key_.get(), ca_.get(), "127.0.0.1", false);
    char tmpl[] = "/tmp/dovrelan-test-ca-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ca_file_ = tmpl;
    FILE* f = ::fdopen(fd, "w");
    PEM_write_X509(f, ca_.get());
    std::fclose(f);
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx_.get(), cert_.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());
  }
  ~TlsIdentity() { std::filesystem::remove(ca_file_); }
  const std::string& ca_file() const { return ca_file_; }
  SSL_CTX* context() const { return ctx_.get(); }

 private:
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
  static Key make_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }
  static Cert make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, bool ca) {
    Cert cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    };
    if (ca) {
      add(NID_basic_constraints, "critical,CA:TRUE");
      add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add(NID_basic_constraints, "CA:FALSE");
      add(NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    }
    X509_sign(cert.get(), signer, EVP_sha256());
    return cert;
  }
  Key ca_key_{nullptr, EVP_PKEY_free};
  Cert ca_{nullptr, X509_free};
  Key key_{nullptr, EVP_PKEY_free};
  Cert cert_{nullptr, X509_free};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  std::string ca_file_;
};

class LoopbackServer {
 public:
  // `address` is a loopback address ("127.0.0.2", "::1"); with `tls` the server speaks HTTPS.
  explicit LoopbackServer(std::string address = "127.0.0.1", const TlsIdentity* tls = nullptr)
      : address_(std::move(address)), tls_(tls) {
    bool v6 = address_.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, address_.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : connections_) t.join();
  }

  int port() const { return port_; }
  std::string base() const {
    std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }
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
  // One connection: the socket, wrapped in TLS for an HTTPS server.
  struct Conn {
    int fd;
    SSL* ssl = nullptr;
    ssize_t recv(char* buf, size_t size) {
      if (!ssl) return ::recv(fd, buf, size, 0);
      int n = SSL_read(ssl, buf, int(size));
      return n > 0 ? n : -1;
    }
    bool send(const char* data, size_t size) {
      if (!ssl) return ::send(fd, data, size, MSG_NOSIGNAL) > 0;
      return SSL_write(ssl, data, int(size)) > 0;
    }
  };

  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // A connection of its own: a stalled answer must not hold up the next request.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(c);
        return;
      }
      connections_.emplace_back([this, c] {
        Conn conn{c};
        if (tls_) {
          conn.ssl = SSL_new(tls_->context());
          SSL_set_fd(conn.ssl, c);
          if (SSL_accept(conn.ssl) != 1) {
            SSL_free(conn.ssl);
            ::close(c);
            return;
          }
        }
        handle(conn);
        if (conn.ssl) {
          SSL_shutdown(conn.ssl);
          SSL_free(conn.ssl);
        }
        ::close(c);
      });
    }
  }

  void handle(Conn& c) {
    std::string data;
    char buf[8192];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = c.recv(buf, sizeof buf);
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
        ssize_t n = c.recv(buf, sizeof buf);
        if (n <= 0) break;
        rest.append(buf, size_t(n));
      }
    } else {
      size_t want = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
      req.body = rest;
      while (req.body.size() < want) {
        ssize_t n = c.recv(buf, sizeof buf);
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
    if (res.chunked) out += "Transfer-Encoding: chunked\r\n";
    else if (res.announced_length) out += "Content-Length: " + std::to_string(*res.announced_length) + "\r\n";
    else if (res.send_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!res.chunked) {
      out += res.body;
    } else {
      constexpr size_t kChunk = 65536;
      for (size_t at = 0; at < res.body.size(); at += kChunk) {
        std::string piece = res.body.substr(at, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
      }
      if (!res.stall) out += "0\r\n\r\n";
    }
    send_all(c, out);
    if (res.stall) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
    }
  }

  static void send_all(Conn& c, const std::string& out) {
    size_t sent = 0;
    while (sent < out.size()) {
      size_t n = std::min<size_t>(out.size() - sent, 1 << 20);
      if (!c.send(out.data() + sent, n)) break;
      sent += n;
    }
  }

  std::string address_;
  const TlsIdentity* tls_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  bool stopping_ = false;  // under mutex_
  std::condition_variable stopped_;
  std::thread thread_;
  std::vector<std::thread> connections_;  // under mutex_
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::map<std::string, std::deque<Response>> queued_;
  std::function<Response(const Request&)> handler_;
  std::vector<Request> requests_;
};

}  // namespace testing_http
