#pragma once
// The per-repository operation queue: mutations run one at a time in arrival order, reads wait
// until no mutation runs. Waiting never holds a thread: a waiter is a continuation that the
// releasing side hands to the task runtime.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/task_runtime.hpp"

namespace dovrelan::git {

// IN_MUTATION: present while the current thread runs the work of a queued mutation. A mutation's
// work runs synchronously on one thread, so a thread-local flag follows it exactly; work that hands
// a step to another thread re-enters the scope there with MutationScope.
bool in_mutation();

class MutationScope {
 public:
  MutationScope();
  ~MutationScope();
  MutationScope(const MutationScope&) = delete;
  MutationScope& operator=(const MutationScope&) = delete;

 private:
  bool outer_;
};

class OperationQueue {
 public:
  // Passes the queue on to the next waiter; call exactly once.
  using Release = std::function<void()>;

  OperationQueue();

  // Calls `turn` with the queue held once every earlier waiter has been served (first come, first
  // served). The holder gives the queue back by calling the Release it receives.
  void acquire(std::function<void(Release)> turn) const;

  // Runs `work` with the queue held, inside IN_MUTATION, on the blocking pool (a mutation has no
  // time-out and may run for minutes); the queue is released before `done` gets the result.
  template <class R> void enqueue(std::function<R()> work, std::function<void(R)> done) const {
    acquire([work = std::move(work), done = std::move(done)](Release release) mutable {
      TaskRuntime::global().spawn_blocking(
          [work = std::move(work), done = std::move(done), release = std::move(release)]() mutable {
            std::optional<R> result;
            try {
              MutationScope scope;
              result.emplace(work());
            } catch (...) {
              // The queue must serve the next waiter whatever the work did.
              release();
              throw;
            }
            release();
            done(std::move(*result));
          });
    });
  }

  // Calls `then` on a worker once the queue could be taken; the queue is given back at once, so
  // the read that follows holds nothing.
  void wait_for_idle(std::function<void()> then) const;

  // Whether two handles share one queue.
  bool same_as(const OperationQueue& other) const { return state_ == other.state_; }

  // For leaving the program: from now on no queue of the process starts another waiter (mutation
  // or read); what is already running goes on. Cannot be undone.
  static void stop_starting();
  static bool stopped();
  // Blocks until no queue of the process is held or `limit` has passed; true when none is held.
  static bool wait_until_none_running(std::chrono::milliseconds limit);
  static int running();

 private:
  struct State {
    std::mutex mutex;
    bool busy = false;
    std::deque<std::function<void(Release)>> waiters;
  };
  static void release(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace dovrelan::git
