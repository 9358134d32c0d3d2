#pragma once
// Variables of this process's environment set for a while, for the processes started meanwhile.
#include <cstdlib>
#include <optional>
#include <string>

namespace dovrelan::host {

// A variable of this process's environment, set for a while and then given back the value it had
// (or none), so that no child started afterwards inherits it. Set it before any thread runs.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
  ~EnvironmentOverride() { restore(); }
  void restore() {
    if (restored_) return;
    restored_ = true;
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
  bool restored_ = false;
};

}  // namespace dovrelan::host
