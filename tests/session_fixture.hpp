#pragma once
// A headless program for session tests: the shared state, the command table, and the events it
// emits, recorded with their arrival time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "command_bus.hpp"
#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::testing {

class SessionHost {
 public:
  struct Event {
    std::string name;
    Json payload;
    std::chrono::steady_clock::time_point at;
  };

  SessionHost() : app_([this](std::string_view name, const Json& payload) { on_event(name, payload); }) {
    create_shared_state(app_.state());
  }

  host::HeadlessApp& app() { return app_; }

  // Dispatches one command and waits for its reply on this thread.
  Reply call(const std::string& name, Json args) { return call_from("main", name, std::move(args)); }
  // The same, as sent by the window with this label.
  Reply call_from(const std::string& window, const std::string& name, Json args) {
    auto future = start_from(window, name, std::move(args));
    future.wait();
    return future.get();
  }
  // Dispatches without waiting; the reply arrives in the returned future.
  std::future<Reply> start(const std::string& name, Json args) { return start_from("main", name, std::move(args)); }
  std::future<Reply> start_from(const std::string& window, const std::string& name, Json args) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto future = done->get_future();
    CommandCall c{name, std::move(args), window, [done](Reply r) { done->set_value(std::move(r)); }};
    if (!command_table().dispatch(app_, std::move(c))) done->set_value(std::unexpected(CommandTable::not_found(name)));
    return future;
  }

  std::string open(const std::string& path) {
    auto r = call("repo_open", Json{{"req", {{"path", path}}}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->json()["repo_id"].get<std::string>() : std::string();
  }

  std::vector<Event> events() {
    std::lock_guard l(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard l(mutex_);
    events_.clear();
  }
  // Waits until the events so far satisfy `done` or `timeout` passed.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, timeout, [&] { return done(events_); });
  }
  // Waits until at least `n` events arrived or `timeout` passed.
  bool wait_for_events(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, timeout, [&] { return events_.size() >= n; });
  }

 private:
  void on_event(std::string_view name, const Json& payload) {
    std::lock_guard l(mutex_);
    events_.push_back({std::string(name), payload, std::chrono::steady_clock::now()});
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  host::HeadlessApp app_;
};

}  // namespace dovrelan::testing
