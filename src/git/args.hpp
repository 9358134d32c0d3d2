#pragma once
// A small builder of git argument lists that reads like the command line it makes:
//   GitArgs().add("log").add_if(all_refs, "--all").config("core.quotePath", "false").paths(paths)
// gives {"-c", "core.quotePath=false", "log", "--all", "--", paths...}: `-c` options always go
// before the subcommand, wherever they are written.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

using ArgList = std::vector<std::string>;

class GitArgs {
 public:
  GitArgs() = default;

  GitArgs& add(std::string_view arg) {
    args_.emplace_back(arg);
    return *this;
  }
  GitArgs& add(std::initializer_list<std::string_view> args) {
    for (auto a : args) args_.emplace_back(a);
    return *this;
  }
  GitArgs& add_all(std::span<const std::string> args) {
    args_.insert(args_.end(), args.begin(), args.end());
    return *this;
  }
  GitArgs& add_if(bool condition, std::string_view arg) {
    if (condition) args_.emplace_back(arg);
    return *this;
  }
  // "-c key=value", placed before the subcommand.
  GitArgs& config(std::string_view key, std::string_view value) {
    config_.emplace_back("-c");
    config_.emplace_back(std::string(key) + "=" + std::string(value));
    return *this;
  }
  // "--" and the paths, so that no path is read as an option or a revision.
  GitArgs& paths(std::span<const std::string> paths) {
    args_.emplace_back("--");
    args_.insert(args_.end(), paths.begin(), paths.end());
    return *this;
  }
  GitArgs& paths(std::initializer_list<std::string_view> paths) {
    args_.emplace_back("--");
    for (auto p : paths) args_.emplace_back(p);
    return *this;
  }

  ArgList build() const {
    ArgList out;
    out.reserve(config_.size() + args_.size());
    out.insert(out.end(), config_.begin(), config_.end());
    out.insert(out.end(), args_.begin(), args_.end());
    return out;
  }
  operator ArgList() const { return build(); }

 private:
  ArgList config_;
  ArgList args_;
};

}  // namespace dovrelan::git
