#include "git/queue.hpp"

namespace dovrelan::git {

namespace {
thread_local bool tls_in_mutation = false;
}

bool in_mutation() { return tls_in_mutation; }

MutationScope::MutationScope() : outer_(tls_in_mutation) { tls_in_mutation = true; }
MutationScope::~MutationScope() { tls_in_mutation = outer_; }

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

void OperationQueue::acquire(std::function<void(Release)> turn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->busy) {
      state_->waiters.push_back(std::move(turn));
      return;
    }
    state_->busy = true;
  }
  auto state = state_;
  turn([state] { release(state); });
}

void OperationQueue::release(const std::shared_ptr<State>& state) {
  std::function<void(Release)> next;
  {
    std::lock_guard lock(state->mutex);
    if (state->waiters.empty()) {
      state->busy = false;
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

}  // namespace dovrelan::git
