#pragma once
// A loopback HTTP server for the page's audio and video players: the web view's media backend
// plays only from http(s), not from the local asset protocol. It serves the same files the asset
// protocol would (the asset scope decides), to whoever knows the per-run secret in the address.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/asset_scope.hpp"

namespace dovrelan::host {

class MediaServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks; nothing when no socket or secret can be had.
  // The scope must outlive the server.
  static std::unique_ptr<MediaServer> start(const AssetScope& scope, bool debug = false);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", for the pages' policy.
  std::string origin() const;
  // origin + "/SECRET/"; a file's address is this followed by its percent-encoded absolute path.
  std::string base_url() const;

 private:
  MediaServer(const AssetScope& scope, int listen_fd, uint16_t port, std::string secret, bool debug);
  void accept_loop();
  void serve(int fd, std::chrono::steady_clock::time_point accepted);

  const AssetScope& scope_;
  int listen_fd_;
  uint16_t port_;
  std::string secret_;
  bool debug_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> clients_;  // connections being served, shut down when the server stops
};

}  // namespace dovrelan::host
