#pragma once
// Runs the branch, merge and conflict commands through the program's command table against real
// repositories in a sandbox, and builds the small repositories those tests need: a working
// repository with a local bare "origin".
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_bus.hpp"
#include "git_fixture.hpp"
#include "host/headless.hpp"
#include "json.hpp"
#include "lib.hpp"

namespace dovrelan::testing {

class CommandHarness {
 public:
  CommandHarness() { create_shared_state(app_.state()); }

  Reply call(const std::string& name, Json req) { return call_args(name, Json{{"req", std::move(req)}}); }

  // A call whose arguments are given whole (commands with plain arguments instead of `req`).
  Reply call_args(const std::string& name, Json args) {
    std::mutex m;
    std::optional<Reply> reply;
    CommandCall c{name, std::move(args), "main", [&](Reply r) {
                    {
                      std::lock_guard lock(m);
                      reply = std::move(r);
                    }
                    app_.notify();
                  }};
    EXPECT_TRUE(command_table().dispatch(app_, std::move(c))) << name;
    app_.pump_until([&] {
      std::lock_guard lock(m);
      return reply.has_value();
    });
    std::lock_guard lock(m);
    return std::move(*reply);
  }

  // Starts a call without waiting for its answer (for commands that need no main-thread work).
  std::future<Reply> start(const std::string& name, Json req) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandCall c{name, Json{{"req", std::move(req)}}, "main", [promise](Reply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(command_table().dispatch(app_, std::move(c))) << name;
    return future;
  }

  // The answer of a call that must succeed.
  Json ok(const std::string& name, Json req) {
    auto r = call(name, std::move(req));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? r->json() : Json();
  }

  // The CommandError of a call that must fail, parsed from its JSON text.
  Json error(const std::string& name, Json req) {
    auto r = call(name, std::move(req));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
    if (r) return Json();
    auto parsed = Json::parse(r.error(), nullptr, false);
    return parsed.is_discarded() ? Json(r.error()) : parsed;
  }

  std::string open(const fs::path& path) {
    auto r = ok("repo_open", {{"path", path.string()}});
    return r.value("repo_id", "");
  }

 private:
  host::HeadlessApp app_{[](std::string_view, const Json&) {}};
};

// A repository on "main" with one commit of f.txt, pushed to a bare "origin" beside it.
class RepoWithOrigin {
 public:
  RepoWithOrigin() {
    run_git(origin_.path(), {"init", "-q", "--bare", "-b", "main", "."});
    repo.commit_file("f.txt", "base\n", "base");
    repo.git({"remote", "add", "origin", "file://" + origin_.path().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
  }
  const fs::path& origin() const { return origin_.path(); }

  TestRepo repo;

 private:
  TempDir origin_;
};

// Lines of text, without the empty last one.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The backup refs of the repository whose names end with "-" + slug.
inline std::vector<std::string> backups_named(TestRepo& repo, const std::string& slug) {
  std::vector<std::string> out;
  for (auto& ref : lines_of(repo.git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"})))
    if (ref.ends_with("-" + slug)) out.push_back(ref);
  return out;
}

}  // namespace dovrelan::testing
