#pragma once
// Runs history commands through the command table against sandboxed temporary repositories.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "command_bus.hpp"
#include "git_fixture.hpp"
#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::testing {

class HistoryHarness {
 public:
  HistoryHarness() { create_shared_state(app_.state()); }

  // `part`, when given, takes the pieces of the answer that the command sends ahead of its reply.
  Reply call(const std::string& name, Json args, PartSink part = nullptr) {
    std::mutex m;
    std::optional<Reply> reply;
    CommandCall c{name,
                  std::move(args),
                  "main",
                  [&](Reply r) {
                    {
                      std::lock_guard lock(m);
                      reply = std::move(r);
                    }
                    app_.notify();
                  },
                  std::nullopt,
                  std::move(part)};
    if (!command_table().dispatch(app_, std::move(c))) return std::unexpected(CommandTable::not_found(name));
    app_.pump_until([&] {
      std::lock_guard lock(m);
      return reply.has_value();
    });
    std::lock_guard lock(m);
    return std::move(*reply);
  }

  std::string open(const fs::path& folder) {
    auto r = call("repo_open", Json{{"req", {{"path", folder.string()}}}});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? r->json()["repo_id"].get<std::string>() : std::string();
  }

  // The answer of a command that must succeed.
  Json ok(const std::string& name, Json req) {
    auto r = call(name, Json{{"req", std::move(req)}});
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? r->json() : Json();
  }
  // The CommandError of a command that must fail, as JSON.
  Json err(const std::string& name, Json req) {
    auto r = call(name, Json{{"req", std::move(req)}});
    EXPECT_FALSE(r.has_value()) << name << " succeeded: " << (r ? r->dump() : "");
    if (r) return Json();
    auto j = Json::parse(r.error(), nullptr, false);
    return j.is_discarded() ? Json(r.error()) : j;
  }

 private:
  host::HeadlessApp app_{nullptr};
};

// Commits with the author and committer dates at `seconds`.
inline void commit_at(TestRepo& repo, std::string_view file, std::string_view content, std::string_view message,
                      long seconds) {
  auto date = std::to_string(seconds) + " +0000";
  ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
  repo.commit_file(file, content, message);
}

inline std::vector<std::string> shas(const Json& commits) {
  std::vector<std::string> out;
  for (const auto& c : commits) out.push_back(c["sha"].get<std::string>());
  return out;
}

}  // namespace dovrelan::testing
