#pragma once
// Runs one step on the task runtime's blocking pool and hands its result to a continuation; a step
// that throws reaches the continuation as the text of that task failure, never as a lost reply.
#include <exception>
#include <optional>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/task_runtime.hpp"

namespace dovrelan {

template <class Step, class Done> void blocking(Step step, Done done) {
  TaskRuntime::global().spawn_blocking([step = std::move(step), done = std::move(done)]() mutable {
    using Result = std::invoke_result_t<Step&>;
    std::optional<Result> result;
    std::string failure;
    try {
      result.emplace(step());
    } catch (const std::exception& e) {
      failure = std::string("blocking task failed: ") + e.what();
    } catch (...) {
      failure = "blocking task failed";
    }
    if (result) done(std::move(*result));
    else done(Result(std::unexpect, std::move(failure)));
  });
}

}  // namespace dovrelan
