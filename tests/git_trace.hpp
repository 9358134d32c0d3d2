#pragma once
// The exact argument lists of the git runs a test caused, from git's own trace: every git started
// while this object lives writes a "start" event with its full argv (the "-c" pairs included) to
// a file in a temporary folder. Only top-level runs count, not the helpers git starts itself.
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "json.hpp"

namespace dovrelan::testing {

class GitTrace {
 public:
  GitTrace() { ::setenv("GIT_TRACE2_EVENT", file().c_str(), 1); }
  ~GitTrace() { ::unsetenv("GIT_TRACE2_EVENT"); }

  // The arguments (without the program) of every top-level run so far, in start order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(file());
    std::string line;
    while (std::getline(in, line)) {
      auto event = Json::parse(line, nullptr, false);
      if (event.is_discarded() || event.value("event", "") != "start") continue;
      // A helper's session id carries its parent's, separated by "/".
      if (event.value("sid", "/").find('/') != std::string::npos) continue;
      auto argv = event["argv"].get<std::vector<std::string>>();
      if (argv.empty()) continue;
      out.emplace_back(argv.begin() + 1, argv.end());
    }
    return out;
  }

  // The runs whose subcommand (the first argument that is not an option or a "-c" value) is `sub`.
  std::vector<std::vector<std::string>> runs_of(const std::string& sub) const {
    std::vector<std::vector<std::string>> out;
    for (auto& run : runs()) {
      for (size_t i = 0; i < run.size(); ++i) {
        if (run[i].starts_with('-') || (i > 0 && run[i - 1] == "-c")) continue;
        if (run[i] == sub) out.push_back(run);
        break;
      }
    }
    return out;
  }

  // The last run of `sub`, empty when there was none.
  std::vector<std::string> last(const std::string& sub) const {
    auto all = runs_of(sub);
    return all.empty() ? std::vector<std::string>{} : all.back();
  }

  void clear() const { std::ofstream(file(), std::ios::trunc); }

 private:
  std::string file() const { return (dir_ / "trace.json").string(); }
  TempDir dir_;
};

// "a b c" for readable failures.
inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace dovrelan::testing
