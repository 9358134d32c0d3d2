#pragma once
// The host without windows, for the command-line driver and the tests: events go to a sink, main-
// thread work is queued until the owner pumps it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "host/app.hpp"

namespace dovrelan::host {

class HeadlessApp : public App {
 public:
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;
  explicit HeadlessApp(EventSink sink) : sink_(std::move(sink)) {}

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  bool run_on_main(std::function<void()> fn) override;
  StateRegistry& state() override { return state_; }
  std::expected<void, std::string> open_url(const std::string& url) override;

  // Who opens web addresses for this host (a test's browser); empty refuses every address.
  using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
  void set_url_opener(UrlOpener opener);

  // Runs queued main-thread work until `done` turns true; call from the thread that owns the app.
  void pump_until(const std::function<bool()>& done);
  // Wakes a pump_until so that it re-checks its condition.
  void notify();

 private:
  EventSink sink_;
  StateRegistry state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::mutex sink_mutex_;
  std::mutex opener_mutex_;
  UrlOpener opener_;
};

}  // namespace dovrelan::host
