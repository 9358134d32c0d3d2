#include "host/input_order.hpp"

#include <algorithm>

namespace dovrelan::host {

bool InputOrder::may_pass(InputLine line) const {
  if (line == InputLine::Other) return true;
  const InputLine other = line == InputLine::Keys ? InputLine::Buttons : InputLine::Keys;
  return on_way_[index(other)] == 0;
}

void InputOrder::hand_on(InputLine line) {
  if (line != InputLine::Other) ++on_way_[index(line)];
}

bool InputOrder::offer(InputLine line, uint64_t now_ms) {
  if (held_.empty() && may_pass(line)) {
    hand_on(line);
    return true;
  }
  if (held_.empty()) front_since_ = now_ms;
  held_.push_back(line);
  return false;
}

void InputOrder::received(uint64_t keys, uint64_t buttons, uint64_t now_ms) {
  const uint64_t counts[2] = {keys, buttons};
  for (size_t i = 0; i < 2; ++i) {
    // A count lower than the last one comes from a new document, which counts from nothing.
    const uint64_t came = counts[i] >= reported_[i] ? counts[i] - reported_[i] : counts[i];
    reported_[i] = counts[i];
    if (came == 0) continue;
    progress_at_ = now_ms;
    counted_since_asked_ = true;
    silent_answers_ = 0;
    // More than was handed on came another way (a test driver's events): nothing is owed for them.
    on_way_[i] -= std::min(on_way_[i], came);
  }
}

size_t InputOrder::release(uint64_t now_ms) {
  size_t n = 0;
  while (!held_.empty()) {
    const InputLine line = held_.front();
    if (!may_pass(line)) {
      if (silent_answers_ < kSilentAnswers && now_ms < std::max(front_since_, progress_at_) + kCapMs) break;
      // The page will not count what is missing: the events it waits for are taken as arrived.
      on_way_[index(line == InputLine::Keys ? InputLine::Buttons : InputLine::Keys)] = 0;
    }
    held_.pop_front();
    hand_on(line);
    front_since_ = now_ms;
    silent_answers_ = 0;
    ++n;
  }
  return n;
}

bool InputOrder::wants_answer(uint64_t now_ms) const {
  return !held_.empty() && !may_pass(held_.front()) && !asking_ && silent_answers_ < kSilentAnswers &&
         now_ms >= std::max(front_since_, progress_at_) + kQuietMs;
}

void InputOrder::asked() {
  asking_ = true;
  counted_since_asked_ = false;
}

void InputOrder::answered() {
  asking_ = false;
  silent_answers_ = counted_since_asked_ ? 0 : silent_answers_ + 1;
}

std::optional<uint64_t> InputOrder::deadline() const {
  if (held_.empty()) return std::nullopt;
  const uint64_t cap = std::max(front_since_, progress_at_) + kCapMs;
  if (asking_ || silent_answers_ >= kSilentAnswers) return cap;
  return std::min(cap, std::max(front_since_, progress_at_) + kQuietMs);
}

size_t InputOrder::restart() {
  const size_t n = held_.size();
  held_.clear();
  on_way_[0] = on_way_[1] = 0;
  reported_[0] = reported_[1] = 0;
  silent_answers_ = 0;
  return n;
}

}  // namespace dovrelan::host
