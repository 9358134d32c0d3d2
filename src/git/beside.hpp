#pragma once
// A read that does not depend on the step it runs beside, on a thread of its own.
#include <future>
#include <optional>
#include <utility>

#include "git/queue.hpp"

namespace dovrelan::git {

// Runs `fn` on a thread of its own, inside IN_MUTATION when the caller is, so that its git runs
// get the caller's time-out.
template <class F> auto run_beside(F fn) {
  bool mutation = in_mutation();
  return std::async(std::launch::async, [mutation, fn = std::move(fn)]() mutable {
    std::optional<MutationScope> scope;
    if (mutation) scope.emplace();
    return fn();
  });
}

}  // namespace dovrelan::git
