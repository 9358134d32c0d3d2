#pragma once
// Drives the working-tree commands through the program's command table against real repositories:
// a headless host with the shared state, a sandboxed git, and a repository opened by `repo_open`.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "command_bus.hpp"
#include "git_fixture.hpp"
#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::testing {

struct Answer {
  Reply reply;
  bool ok() const { return reply.has_value(); }
  const Json& json() const { return reply->json(); }
  // The error answer as JSON (a CommandError), or null for a plain-text error.
  Json error() const {
    if (reply) return nullptr;
    try {
      return Json::parse(reply.error());
    } catch (...) {
      return nullptr;
    }
  }
  std::string message() const {
    Json e = error();
    return e.is_object() ? e.value("message", "") : (reply ? std::string() : reply.error());
  }
  std::string code() const {
    Json e = error();
    return e.is_object() ? e.value("code", "") : std::string();
  }
};

class CommandDriver {
 public:
  CommandDriver() { create_shared_state(app_.state()); }

  Answer call(const std::string& name, Json req) {
    Json args;
    args["req"] = std::move(req);
    return call_raw(name, std::move(args));
  }
  Answer call_raw(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bool handled = command_table().dispatch(
        app_, CommandCall{name, std::move(args), "main", [promise](Reply r) { promise->set_value(std::move(r)); }});
    EXPECT_TRUE(handled) << name << " is not in the command table";
    if (!handled) return {std::unexpected(std::string("not handled"))};
    return {future.get()};
  }
  std::string open(const fs::path& folder) {
    auto a = call("repo_open", Json{{"path", folder.string()}});
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.reply.error());
    return a.ok() ? a.json().at("repo_id").get<std::string>() : std::string();
  }
  host::HeadlessApp& app() { return app_; }

 private:
  host::HeadlessApp app_{nullptr};
};

// A sandboxed repository with one commit, opened in a fresh driver.
struct OpenRepo {
  GitSandbox sandbox;
  TestRepo repo;
  CommandDriver driver;
  std::string id;

  OpenRepo() {
    repo.commit_file("README.md", "hello\n", "first");
    id = driver.open(repo.path());
  }
  Answer call(const std::string& name, Json req) {
    if (req.is_object() && !req.contains("repo_id")) req["repo_id"] = id;
    return driver.call(name, std::move(req));
  }
  // Refs under the backup namespace, one per line.
  std::string backups() { return repo.git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"}); }
};

}  // namespace dovrelan::testing
