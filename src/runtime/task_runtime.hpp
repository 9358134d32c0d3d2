#pragma once
// The backend's task runtime: a pool of worker threads for command tasks, a growing pool for
// blocking work (watch start-up, discovery, waits on other processes) and a timer thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace dovrelan {

class TaskRuntime {
 public:
  using Task = std::function<void()>;

  explicit TaskRuntime(size_t workers = 0, size_t max_blocking = 64);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime, created on first use.
  static TaskRuntime& global();

  void spawn(Task task);
  void spawn_blocking(Task task);
  void after(std::chrono::milliseconds delay, Task task);

  // Stops accepting work, lets queued work finish and joins every thread.
  void shutdown();

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::vector<std::thread> threads;
    size_t idle = 0;
    size_t max_threads = 0;
  };
  struct Timer {
    std::chrono::steady_clock::time_point at;
    uint64_t seq;
    Task task;
    bool operator>(const Timer& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };

  void push(Pool& pool, Task task);
  void worker_loop(Pool& pool);
  void timer_loop();

  Pool workers_;
  Pool blocking_;
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  uint64_t timer_seq_ = 0;
  std::thread timer_thread_;
  bool stopping_ = false;
};

}  // namespace dovrelan
