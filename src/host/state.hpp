#pragma once
// The host's registry of shared state: one object per type, created once at start-up and looked
// up by type by every command and handler.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace dovrelan::host {

class StateRegistry {
 public:
  template <class T> T& manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = items_.emplace(std::type_index(typeid(T)), value);
    if (!inserted) {
      std::fprintf(stderr, "state for type %s is already managed\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }
  template <class T> T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T> T& get() const {
    T* value = try_get<T>();
    if (!value) {
      std::fprintf(stderr, "state for type %s is not managed\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

// A value behind a mutex, for the state objects that the start-up order wraps in one.
template <class T> class Mutex {
 public:
  template <class... A> explicit Mutex(A&&... args) : value_(std::forward<A>(args)...) {}
  template <class F> auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  std::mutex& raw_mutex() { return mutex_; }
  T& unsafe_value() { return value_; }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace dovrelan::host
