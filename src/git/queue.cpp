#include "git/queue.hpp"

#include <atomic>
#include <condition_variable>

namespace dovrelan::git {

namespace {
thread_local bool tls_in_mutation = false;

// Every queue of the process counts here while it is held, so that leaving the program can wait
// for the git runs that are writing.
struct Holders {
  std::mutex mutex;
  std::condition_variable idle;
  int held = 0;
  std::atomic<bool> stopped{false};
};

Holders& holders() {
  static Holders* h = new Holders;  // never destroyed: task threads may release after exit began
  return *h;
}

void count_held(int delta) {
  auto& h = holders();
  std::lock_guard lock(h.mutex);
  h.held += delta;
  if (h.held == 0) h.idle.notify_all();
}
}  // namespace

bool in_mutation() { return tls_in_mutation; }

MutationScope::MutationScope() : outer_(tls_in_mutation) { tls_in_mutation = true; }
MutationScope::~MutationScope() { tls_in_mutation = outer_; }

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

void OperationQueue::acquire(std::function<void(Release)> turn) const {
  {
    std::lock_guard lock(state_->mutex);
    // Leaving the program: nothing new starts, and the turn is dropped with its caller.
    if (stopped()) return;
    if (state_->busy) {
      state_->waiters.push_back(std::move(turn));
      return;
    }
    state_->busy = true;
    count_held(1);
  }
  auto state = state_;
  turn([state] { release(state); });
}

void OperationQueue::release(const std::shared_ptr<State>& state) {
  std::function<void(Release)> next;
  std::deque<std::function<void(Release)>> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(state->mutex);
    if (state->waiters.empty() || stopped()) {
      state->busy = false;
      dropped.swap(state->waiters);
      count_held(-1);
      return;
    }
    // The queue stays busy: ownership passes straight to the first waiter.
    next = std::move(state->waiters.front());
    state->waiters.pop_front();
  }
  // On a worker, so that a long chain of waiters never grows the releasing thread's stack.
  TaskRuntime::global().spawn([state, next = std::move(next)] { next([state] { release(state); }); });
}

void OperationQueue::wait_for_idle(std::function<void()> then) const {
  acquire([then = std::move(then)](Release release) mutable {
    release();
    TaskRuntime::global().spawn(std::move(then));
  });
}

void OperationQueue::stop_starting() { holders().stopped.store(true); }

bool OperationQueue::stopped() { return holders().stopped.load(); }

bool OperationQueue::wait_until_none_running(std::chrono::milliseconds limit) {
  auto& h = holders();
  std::unique_lock lock(h.mutex);
  return h.idle.wait_for(lock, limit, [&] { return h.held == 0; });
}

int OperationQueue::running() {
  auto& h = holders();
  std::lock_guard lock(h.mutex);
  return h.held;
}

}  // namespace dovrelan::git
