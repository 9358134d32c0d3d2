/*
 * Work queued from any thread runs on the thread inside pump_until, while events reach the sink
 * directly on the emitting thread.
 */
#include "host/headless.hpp"

namespace dovrelan::host {

std::expected<void, std::string> HeadlessApp::emit(std::string_view event, const Json& payload) {
  // Held during the sink call, so sink calls never overlap and a sink must not emit again.
  std::lock_guard lock(sink_mutex_);
  if (sink_) sink_(event, payload);
  return {};
}

std::expected<void, std::string> HeadlessApp::emit_to(std::string_view, std::string_view event, const Json& payload) {
  return emit(event, payload);
}

void HeadlessApp::set_url_opener(UrlOpener opener) {
  std::lock_guard lock(opener_mutex_);
  opener_ = std::move(opener);
}

std::expected<void, std::string> HeadlessApp::open_url(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lock(opener_mutex_);
    opener = opener_;
  }
  if (!opener) return App::open_url(url);
  return opener(url);
}

bool HeadlessApp::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
  return true;
}

void HeadlessApp::notify() {
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

void HeadlessApp::pump_until(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked while the work runs, so that it can itself call run_on_main or notify.
      lock.unlock();
      fn();
      lock.lock();
    }
    if (done()) return;
    // The condition is evaluated with mutex_ held, so it must not call run_on_main or notify.
    wake_.wait(lock, [&] { return !queue_.empty() || done(); });
  }
}

}  // namespace dovrelan::host
