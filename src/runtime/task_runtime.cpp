#include "runtime/task_runtime.hpp"

#include <algorithm>

namespace dovrelan {

TaskRuntime::TaskRuntime(size_t workers, size_t max_blocking) {
  if (workers == 0) workers = std::max<size_t>(4, std::thread::hardware_concurrency());
  // Command tasks mostly wait on git; the worker pool grows on demand up to a generous bound so
  // that a slow command never starves the others.
  workers_.max_threads = std::max<size_t>(workers, 32);
  blocking_.max_threads = max_blocking;
  timer_thread_ = std::thread([this] { timer_loop(); });
}

TaskRuntime::~TaskRuntime() { shutdown(); }

TaskRuntime& TaskRuntime::global() {
  // Leaked on purpose: tasks may still run while static destructors do at process exit.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void TaskRuntime::spawn(Task task) { push(workers_, std::move(task)); }
void TaskRuntime::spawn_blocking(Task task) { push(blocking_, std::move(task)); }

void TaskRuntime::push(Pool& pool, Task task) {
  std::unique_lock lock(pool.mutex);
  if (stopping_) return;
  pool.queue.push_back(std::move(task));
  // Idle threads already woken for earlier tasks have not taken them yet: count queued tasks
  // against idle threads, or a task can wait behind a long-running one while threads are allowed.
  if (pool.queue.size() > pool.idle && pool.threads.size() < pool.max_threads) {
    pool.threads.emplace_back([this, &pool] { worker_loop(pool); });
  } else {
    pool.wake.notify_one();
  }
}

void TaskRuntime::worker_loop(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    if (pool.queue.empty()) {
      if (stopping_) return;
      ++pool.idle;
      pool.wake.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
      --pool.idle;
      continue;
    }
    Task task = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void TaskRuntime::after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(timer_mutex_);
  if (stopping_) return;
  timers_.push(Timer{std::chrono::steady_clock::now() + delay, timer_seq_++, std::move(task)});
  timer_wake_.notify_one();
}

void TaskRuntime::timer_loop() {
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timer_wake_.wait(lock);
      continue;
    }
    auto at = timers_.top().at;
    if (std::chrono::steady_clock::now() < at) {
      timer_wake_.wait_until(lock, at);
      continue;
    }
    Task task = std::move(const_cast<Timer&>(timers_.top()).task);
    timers_.pop();
    lock.unlock();
    spawn(std::move(task));
    lock.lock();
  }
}

void TaskRuntime::shutdown() {
  {
    std::lock_guard t(timer_mutex_);
    std::lock_guard a(workers_.mutex);
    std::lock_guard b(blocking_.mutex);
    if (stopping_) return;
    stopping_ = true;
  }
  timer_wake_.notify_all();
  workers_.wake.notify_all();
  blocking_.wake.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
  for (Pool* pool : {&workers_, &blocking_}) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(pool->mutex);
      threads.swap(pool->threads);
    }
    for (auto& t : threads) t.join();
  }
}

}  // namespace dovrelan
