// Terminal sessions through the command table: real login shells on real pseudo-terminals, their
// output and exit as events, the limits, ownership by window, and sessions that never block the
// other terminals or outlive a kill.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "git/fs_io.hpp"
#include "git_fixture.hpp"
#include "host/app.hpp"
#include "pty/pty_manager.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string b64(std::string_view text) { return git::encode_base64(text); }

class Terminals {
 public:
  Terminals() { repo_id_ = host_.open(repo_.path().string()); }

  SessionHost& host() { return host_; }
  const std::string& repo_id() const { return repo_id_; }
  const fs::path& repo_path() const { return repo_.path(); }

  Reply spawn(Json req, const std::string& window = "main") {
    req["repo_id"] = repo_id_;
    return host_.call_from(window, "pty_spawn", Json{{"req", req}});
  }
  std::string open_shell(const std::string& shell = "/bin/bash", const std::string& window = "main") {
    auto r = spawn(Json{{"shell", shell}}, window);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->json()["session_id"].get<std::string>() : "";
  }
  Reply write(const std::string& id, std::string_view text, const std::string& window = "main") {
    return host_.call_from(window, "pty_write", Json{{"req", {{"session_id", id}, {"data_base64", b64(text)}}}});
  }
  Reply kill(const std::string& id, const std::string& window = "main") {
    return host_.call_from(window, "pty_kill", Json{{"req", {{"session_id", id}}}});
  }

  // Everything the session printed so far, decoded.
  std::string output(const std::string& id) {
    std::string out;
    for (const auto& e : host_.events())
      if (e.name == "pty-data" && e.payload["session_id"] == id)
        out += *pty::decode_base64_canonical(e.payload["data_base64"].get<std::string>());
    return out;
  }
  bool wait_output(const std::string& id, const std::regex& pattern, std::smatch* match = nullptr) {
    bool found = host_.wait_until(
        [&](const std::vector<SessionHost::Event>& events) {
          std::string out;
          for (const auto& e : events)
            if (e.name == "pty-data" && e.payload["session_id"] == id)
              out += *pty::decode_base64_canonical(e.payload["data_base64"].get<std::string>());
          return std::regex_search(out, pattern);
        },
        30s);
    if (found && match) {
      static thread_local std::string last;
      last = output(id);
      std::regex_search(last, *match, pattern);
    }
    return found;
  }
  std::vector<Json> exits(const std::string& id) {
    std::vector<Json> out;
    for (const auto& e : host_.events())
      if (e.name == "pty-exit" && e.payload["session_id"] == id) out.push_back(e.payload);
    return out;
  }
  bool wait_exit(const std::string& id) {
    return host_.wait_until(
        [&](const std::vector<SessionHost::Event>& events) {
          return std::any_of(events.begin(), events.end(),
                             [&](const auto& e) { return e.name == "pty-exit" && e.payload["session_id"] == id; });
        },
        30s);
  }

 private:
  GitSandbox sandbox_;
  TestRepo repo_;
  SessionHost host_;
  std::string repo_id_;
};

bool runs_program(pid_t pid, std::string_view name) {
  for (int i = 0; i < 300; ++i) {
    std::string comm = read_file(fs::path("/proc") / std::to_string(pid) / "comm");
    if (comm == std::string(name) + "\n") return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

TEST(PtyBase64, OnlyCanonicalTextDecodes) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"aGk=", std::string("hi")},
      {"aGkh", std::string("hi!")},
      {"aA==", std::string("h")},
      {"AP8=", std::string("\x00\xff", 2)},
      {"aGk", std::nullopt},       // unpadded
      {"aA=", std::nullopt},
      {"aGk=\n", std::nullopt},    // line break
      {"aG k=", std::nullopt},     // white space
      {"aGl=", std::nullopt},      // stray bits after the last byte
      {"aB==", std::nullopt},
      {"a===", std::nullopt},
      {"aG=k", std::nullopt},      // data after padding
      {"aGk=aGk=", std::nullopt},  // padding inside
      {"aGk-", std::nullopt},      // URL-safe alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(pty::decode_base64_canonical(c.text), c.bytes) << c.text;
}

// The output event is written straight from the bytes; it must read exactly as the same event
// written through JSON would, since the page reads the common form by where its parts stand.
TEST(PtyEvents, OutputEventTextIsTheEnvelopeOfItsPayload) {
  struct Case {
    std::string id;
    std::string bytes;
  };
  const Case cases[] = {
      {"pty-0b5c8c1e-3f5d-4c1e-9d7a-2f1e0c9b8a76", ""},
      {"pty-0b5c8c1e-3f5d-4c1e-9d7a-2f1e0c9b8a76", "a"},
      {"pty-0b5c8c1e-3f5d-4c1e-9d7a-2f1e0c9b8a76", "ab"},
      {"pty-0b5c8c1e-3f5d-4c1e-9d7a-2f1e0c9b8a76", "abc\r\n\x1b[31mred\x1b[0m"},
      // Half of a two-byte character and bytes that are no UTF-8 at all cross as they are.
      {"pty-x", std::string("\xc3", 1) + std::string("\xff\x00\xfe", 3)},
      // An id is never written by hand, but one with a quote, a backslash or an accent stays JSON.
      {"a\"b\\c\u00e7", "x"},
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(pty::data_event_text(c.id, bytes),
              host::event_envelope_text("pty-data", Json{{"session_id", c.id}, {"data_base64", b64(c.bytes)}}))
        << c.id << " with " << c.bytes.size() << " bytes";
  }
}

TEST(PtyShells, ListedInPathOrderWithoutDuplicates) {
  TempDir dir;
  write_file(dir / "fish", "");
  std::string fish = (dir / "fish").string();
  auto paths = [] {
    std::vector<std::string> out;
    for (const auto& s : pty::available_shells()) out.push_back(s.name + "=" + s.path);
    return out;
  };
  {
    EnvVar shell("SHELL", fish.c_str());
    EXPECT_EQ(paths(), (std::vector<std::string>{"bash=/bin/bash", "sh=/bin/sh", "fish=" + fish}));
  }
  for (const char* same : std::initializer_list<const char*>{"/bin/bash", "/bin//bash", "", nullptr}) {
    EnvVar shell("SHELL", same);
    auto listed = paths();
    ASSERT_EQ(listed.size(), 2u) << (same ? same : "unset");
    EXPECT_EQ(listed[1], "sh=/bin/sh");
  }
  EnvVar missing("SHELL", (dir / "nothing-here").c_str());
  EXPECT_EQ(paths(), (std::vector<std::string>{"bash=/bin/bash", "sh=/bin/sh"}));

  EXPECT_TRUE(pty::path_equal("/bin//bash", "/bin/bash"));
  EXPECT_TRUE(pty::path_less("/usr/bin/fish", "relative/sh")) << "a rooted path sorts first";
  EXPECT_TRUE(pty::path_less("/bin/sh", "/bin/zsh"));
}

TEST(PtyCommands, SpawnChecksSizeShellAndRepository) {
  Terminals t;
  EnvVar shell("SHELL", nullptr);
  struct Case {
    Json req;
    const char* error;  // nullptr: spawns
  } cases[] = {
      {Json{{"cols", 2}, {"rows", 1}}, nullptr},
      {Json{{"cols", 500}, {"rows", 300}}, nullptr},
      {Json{{"shell", "/bin//bash"}}, nullptr},
      {Json{{"shell", nullptr}}, nullptr},
      {Json{{"cols", 1}, {"rows", 24}}, "invalid PTY size 1x24; max is 500x300"},
      {Json{{"cols", 501}, {"rows", 24}}, "invalid PTY size 501x24; max is 500x300"},
      {Json{{"cols", 80}, {"rows", 0}}, "invalid PTY size 80x0; max is 500x300"},
      {Json{{"cols", 80}, {"rows", 301}}, "invalid PTY size 80x301; max is 500x300"},
      {Json{{"cols", 600}}, "invalid PTY size 600x24; max is 500x300"},
      {Json{{"shell", ""}}, "requested shell is not available"},
      {Json{{"shell", "/bin/zsh-nowhere"}}, "requested shell is not available"},
  };
  std::vector<std::string> started;
  for (const auto& c : cases) {
    auto r = t.spawn(c.req);
    if (!c.error) {
      ASSERT_TRUE(r) << c.req.dump() << ": " << r.error();
      std::string id = r->json()["session_id"];
      EXPECT_EQ(id.size(), 40u);
      EXPECT_TRUE(std::regex_match(id, std::regex("pty-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
      EXPECT_EQ(r->json()["available_shells"].dump(),
                R"([{"name":"bash","path":"/bin/bash"},{"name":"sh","path":"/bin/sh"}])");
      std::string want_shell = c.req.contains("shell") && c.req["shell"].is_string() ? c.req["shell"] : "/bin/bash";
      EXPECT_EQ(r->json()["shell"], want_shell) << c.req.dump();
      started.push_back(id);
    } else {
      ASSERT_FALSE(r) << c.req.dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto decoded = t.host().call("pty_spawn", Json{{"req", {{"repo_id", t.repo_id()}, {"cols", 70000}}}});
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("invalid args `req` for command `pty_spawn`"), std::string::npos) << decoded.error();
  auto unknown = t.host().call("pty_spawn", Json{{"req", {{"repo_id", "nope"}}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(Json::parse(unknown.error())["code"], "repo_not_found");
  auto short_array = t.host().call("pty_spawn", Json{{"req", Json::array({t.repo_id(), nullptr})}});
  EXPECT_FALSE(short_array);
  auto full_array = t.host().call("pty_spawn", Json{{"req", Json::array({t.repo_id(), nullptr, 80, 24})}});
  ASSERT_TRUE(full_array) << full_array.error();
  started.push_back(full_array->json()["session_id"]);
  for (const auto& id : started) EXPECT_TRUE(t.kill(id));
  for (const auto& id : started) EXPECT_TRUE(t.wait_exit(id));
}

TEST(PtyCommands, OutputExitCodeAndKill) {
  Terminals t;
  std::string id = t.open_shell("/bin/bash");
  auto echoed = t.write(id, "echo hi\n");
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_TRUE(echoed->json().is_null());
  ASSERT_TRUE(t.wait_output(id, std::regex("\rhi\r\n"))) << t.output(id);
  // Bytes that are not UTF-8 arrive unchanged.
  ASSERT_TRUE(t.write(id, "printf '\\303\\251\\377|\\n'\n"));
  ASSERT_TRUE(t.wait_output(id, std::regex("\\|\r\n")));
  EXPECT_NE(t.output(id).find("\xc3\xa9\xff|"), std::string::npos);
  EXPECT_TRUE(t.write(id, ""));
  ASSERT_TRUE(t.write(id, "exit 3\n"));
  ASSERT_TRUE(t.wait_exit(id));
  auto exits = t.exits(id);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].dump(), Json({{"session_id", id}, {"exit_code", 3}}).dump());
  EXPECT_EQ(t.write(id, "x").error(), "unknown PTY session");

  // A killed shell reports its end once, with code 1; the id is gone afterwards.
  std::string killed = t.open_shell("/bin/bash");
  ASSERT_TRUE(t.kill(killed));
  ASSERT_TRUE(t.wait_exit(killed));
  EXPECT_EQ(t.exits(killed).size(), 1u);
  EXPECT_EQ(t.exits(killed)[0]["exit_code"], 1);
  EXPECT_EQ(t.kill(killed).error(), "unknown PTY session");
}

TEST(PtyCommands, WriteAndResizeChecks) {
  Terminals t;
  std::string id = t.open_shell("/bin/sh");
  struct Case {
    Json req;
    const char* error;
  } writes[] = {
      {Json{{"session_id", id}, {"data_base64", "aGk"}}, "invalid PTY data encoding"},
      {Json{{"session_id", id}, {"data_base64", "aGk=\n"}}, "invalid PTY data encoding"},
      {Json{{"session_id", id}, {"data_base64", "aGl="}}, "invalid PTY data encoding"},
      {Json{{"session_id", "pty-none"}, {"data_base64", b64(std::string(1048577, 'x'))}}, "PTY write exceeds 1 MiB"},
      {Json{{"session_id", "pty-none"}, {"data_base64", "aGk="}}, "unknown PTY session"},
  };
  for (const auto& c : writes) {
    auto r = t.host().call("pty_write", Json{{"req", c.req}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto resized = t.host().call("pty_resize", Json{{"req", {{"session_id", id}, {"cols", 120}, {"rows", 40}}}});
  ASSERT_TRUE(resized) << resized.error();
  ASSERT_TRUE(t.write(id, "stty size\n"));
  EXPECT_TRUE(t.wait_output(id, std::regex("40 120")));
  auto too_big = t.host().call("pty_resize", Json{{"req", {{"session_id", id}, {"cols", 80}, {"rows", 301}}}});
  EXPECT_EQ(too_big.error(), "invalid PTY size 80x301; max is 500x300");

  // Another window cannot reach this session, and the session is untouched.
  EXPECT_EQ(t.write(id, "echo x\n", "other").error(), "unknown PTY session");
  EXPECT_EQ(t.host().call_from("other", "pty_resize", Json{{"req", Json::array({id, 80, 24})}}).error(),
            "unknown PTY session");
  EXPECT_EQ(t.kill(id, "other").error(), "unknown PTY session");
  ASSERT_TRUE(t.write(id, "echo still-$((40+2))\n"));
  EXPECT_TRUE(t.wait_output(id, std::regex("still-42")));
  ASSERT_TRUE(t.kill(id));
  EXPECT_TRUE(t.wait_exit(id));
}

TEST(PtyCommands, SixteenSessionsPerWindowAndWindowTeardown) {
  Terminals t;
  std::vector<std::string> main_sessions;
  for (int i = 0; i < 16; ++i) main_sessions.push_back(t.open_shell("/bin/sh"));
  auto refused = t.spawn(Json{{"shell", "/bin/sh"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "maximum 16 PTY sessions per window");
  std::vector<std::string> other;
  for (int i = 0; i < 3; ++i) other.push_back(t.open_shell("/bin/sh", "other"));

  // Once one has ended and left the table, the window may start another.
  ASSERT_TRUE(t.write(main_sessions[0], "exit\n"));
  ASSERT_TRUE(t.wait_exit(main_sessions[0]));
  main_sessions[0] = t.open_shell("/bin/sh");

  t.host().app().state().get<PtyManager>().kill_owner("other");
  for (const auto& id : other) ASSERT_TRUE(t.wait_exit(id));
  for (const auto& id : other) EXPECT_EQ(t.exits(id).size(), 1u);
  for (const auto& id : main_sessions) EXPECT_TRUE(t.exits(id).empty());
  ASSERT_TRUE(t.write(main_sessions[5], "echo alive\n"));
  EXPECT_TRUE(t.wait_output(main_sessions[5], std::regex("alive")));
  t.host().app().state().get<PtyManager>().kill_owner("main");
  for (const auto& id : main_sessions) EXPECT_TRUE(t.wait_exit(id));
}

TEST(PtyCommands, MissingFolderStartsInHome) {
  Terminals t;
  auto folder = t.repo_path();
  fs::path moved = folder.string() + "-moved";
  fs::rename(folder, moved);
  std::string id = t.open_shell("/bin/sh");
  ASSERT_TRUE(t.write(id, "pwd\n"));
  EXPECT_TRUE(t.wait_output(id, std::regex(std::string(std::getenv("HOME")) + "\r\n"))) << t.output(id);
  ASSERT_TRUE(t.kill(id));
  EXPECT_TRUE(t.wait_exit(id));
  fs::rename(moved, folder);
}

// A shell that reads nothing leaves a write waiting; every other terminal command goes on, and
// killing that shell ends the write. The terminal is raw: a line being edited drops what overflows
// it rather than holding the writer, so a long write without a newline would end on its own.
TEST(PtyCommands, StuckWriteBlocksNothingElse) {
  Terminals t;
  std::string stuck = t.open_shell("/bin/sh");
  ASSERT_TRUE(t.write(stuck, "stty raw -echo; echo go; sleep 1000\n"));
  ASSERT_TRUE(t.wait_output(stuck, std::regex("go\r?\n")));
  auto pending = t.host().start("pty_write", Json{{"req", {{"session_id", stuck}, {"data_base64", b64(std::string(1048576, 'x'))}}}});

  std::string other = t.open_shell("/bin/sh");
  ASSERT_TRUE(t.write(other, "echo fine\n"));
  EXPECT_TRUE(t.wait_output(other, std::regex("fine")));
  ASSERT_TRUE(t.kill(other));
  std::string elsewhere = t.open_shell("/bin/sh", "other");
  t.host().app().state().get<PtyManager>().kill_owner("other");
  EXPECT_TRUE(t.wait_exit(elsewhere));
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the shell never read the input";

  ASSERT_TRUE(t.kill(stuck));
  auto ended = pending.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "unknown PTY session");
  EXPECT_TRUE(t.wait_exit(stuck));
}

// A kill hangs up the shell's whole session: background jobs end with it, and a job that ignores
// the hang-up keeps no session open.
TEST(PtyCommands, KillEndsBackgroundJobsAndReportsOnce) {
  struct Case {
    const char* shell;
    const char* start;
    bool job_survives;
  } cases[] = {
      {"/bin/sh", "sleep 1000 & echo bg:$!\n", false},
      {"/bin/bash", "(trap '' HUP; exec sleep 1000) & echo bg:$!\n", true},
  };
  for (const auto& c : cases) {
    Terminals t;
    EnvVar shell("SHELL", c.shell);
    std::string id = t.open_shell(c.shell);
    ASSERT_TRUE(t.write(id, c.start));
    std::smatch m;
    ASSERT_TRUE(t.wait_output(id, std::regex("bg:([0-9]+)\r\n"), &m)) << t.output(id);
    pid_t job = std::stoi(m[1]);
    // The job has set up its signals once it runs `sleep` itself.
    ASSERT_TRUE(runs_program(job, "sleep")) << c.shell;
    ASSERT_TRUE(t.kill(id));
    ASSERT_TRUE(t.wait_exit(id)) << c.shell;
    EXPECT_EQ(t.exits(id).size(), 1u);
    EXPECT_EQ(t.exits(id)[0]["exit_code"], 1);
    if (c.job_survives) {
      EXPECT_EQ(::kill(job, 0), 0) << "the job ignores the hang-up";
      ::kill(job, SIGKILL);
    }
    EXPECT_TRUE(process_gone(job)) << c.shell;
    EXPECT_EQ(t.host().app().state().get<PtyManager>().session_count(), 0u);
  }
}

// A window that acknowledges what it has drawn is sent at most a few mebibytes ahead of it: the shell's
// output then waits in the terminal, and every byte arrives once the window catches up.
TEST(PtyCommands, OutputWaitsForTheWindowToDrawIt) {
  Terminals t;
  std::string id = t.open_shell("/bin/sh");
  auto ack = [&](uint64_t bytes) {
    return t.host().call_from("main", "pty_ack", Json{{"req", {{"session_id", id}, {"bytes", bytes}}}});
  };
  ASSERT_TRUE(ack(0));
  constexpr size_t kPrinted = 3 * pty::kMaxUnacknowledged;
  ASSERT_TRUE(t.write(id, fmt::format("head -c {} /dev/zero | tr '\\0' '\\132'; echo; echo end-$((6*7))\n", kPrinted)));
  auto received = [&](const std::vector<SessionHost::Event>& events) {
    size_t bytes = 0;
    for (const auto& e : events)
      if (e.name == "pty-data" && e.payload["session_id"] == id)
        bytes += pty::decode_base64_canonical(e.payload["data_base64"].get<std::string>())->size();
    return bytes;
  };
  ASSERT_TRUE(t.host().wait_until([&](const auto& events) { return received(events) >= pty::kMaxUnacknowledged; }, 30s));
  std::this_thread::sleep_for(500ms);
  size_t held = t.output(id).size();
  EXPECT_LT(held, pty::kMaxUnacknowledged + pty::kMaxEventBytes) << "read on while the window was behind";

  size_t acknowledged = 0;
  for (int round = 0; round < 600 && t.output(id).find("end-42") == std::string::npos; ++round) {
    size_t now = t.output(id).size();
    ASSERT_TRUE(ack(now - acknowledged));
    acknowledged = now;
    std::this_thread::sleep_for(10ms);
  }
  auto out = t.output(id);
  ASSERT_NE(out.find("end-42"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'Z'), ptrdiff_t(kPrinted));
  // Output that was waiting all at once crosses in fuller events, none beyond the limit.
  size_t largest = 0;
  for (const auto& e : t.host().events())
    if (e.name == "pty-data")
      largest = std::max(largest, pty::decode_base64_canonical(e.payload["data_base64"].get<std::string>())->size());
  EXPECT_GT(largest, pty::kReadChunk);
  EXPECT_LE(largest, pty::kMaxEventBytes);
  auto foreign = t.host().call_from("other", "pty_ack", Json{{"req", {{"session_id", id}, {"bytes", 1}}}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "unknown PTY session");
}

// Output that trickles in while the window still has much to draw crosses in fuller events (each one
// costs the window the same whatever it carries); once the window has drawn it all, each line goes
// at once again.
TEST(PtyCommands, TrickleJoinsOnlyWhileTheWindowIsBehind) {
  Terminals t;
  // A long wait, with the gaps below set against it, so that whether a pair joins says what the
  // reader did and not how long a busy machine held it up: a reader held for a few milliseconds
  // finds both lines of a pair waiting and joins them whatever the rule.
  constexpr auto kWait = std::chrono::milliseconds(3000);
  t.host().app().state().get<PtyManager>().set_join_wait(kWait);
  std::string id = t.open_shell("/bin/bash");
  auto ack = [&](uint64_t bytes) {
    return t.host().call_from("main", "pty_ack", Json{{"req", {{"session_id", id}, {"bytes", bytes}}}});
  };
  // Ten pairs of lines, the two of a pair `gap` seconds apart (the shell's own timed read waits, no
  // program is started between them), well inside the reader's wait; how many pairs crossed in one event.
  auto pairs_joined = [&](std::string_view tag, int end, std::string_view gap) {
    EXPECT_TRUE(t.write(id, fmt::format("for i in $(seq 10); do echo {0}-a$i; read -t {2} _; echo {0}-b$i; read -t 0.1 _; done; "
                                        "echo end-$(({1}+0))\n",
                                        tag, end, gap)));
    EXPECT_TRUE(t.wait_output(id, std::regex(fmt::format("end-{}\r\n", end))));
    int joined = 0;
    for (const auto& e : t.host().events()) {
      if (e.name != "pty-data" || e.payload["session_id"] != id) continue;
      auto text = *pty::decode_base64_canonical(e.payload["data_base64"].get<std::string>());
      for (int i = 1; i <= 10; ++i)
        joined += text.find(fmt::format("{}-a{}\r\n", tag, i)) != std::string::npos &&
                  text.find(fmt::format("{}-b{}\r\n", tag, i)) != std::string::npos;
    }
    return joined;
  };
  ASSERT_TRUE(ack(0));
  ASSERT_TRUE(t.write(id, fmt::format("head -c {} /dev/zero | tr '\\0' '\\132'; echo\n", 2 * pty::kBehindBytes)));
  ASSERT_TRUE(t.wait_output(id, std::regex("Z\r\n")));
  EXPECT_GE(pairs_joined("behind", 1, "0.003"), 5) << "lines a few ms apart crossed one by one while the window was behind";

  // Drawn up, the pair's second line comes well inside the reader's wait: a reader that waited would
  // join every pair; one that does not joins a pair only when the machine holds it up for as long.
  ASSERT_TRUE(ack(t.output(id).size()));
  EXPECT_LE(pairs_joined("drawn", 2, "0.250"), 5) << "lines waited for more with the window drawn up";
}

// Keys typed in quick succession reach the shell in the order they were typed, however the
// writes are scheduled.
TEST(PtyCommands, WritesKeepTheirOrder) {
  Terminals t;
  std::string id = t.open_shell("/bin/sh");
  // Typed before the shell's prompt, the echo would have the prompt in its middle.
  ASSERT_TRUE(t.wait_output(id, std::regex("[#$] $"))) << t.output(id);
  std::string typed;
  for (int i = 0; i < 400; ++i) typed += char('a' + i % 26);
  std::vector<std::future<Reply>> pending;
  for (char c : typed) pending.push_back(t.host().start("pty_write", Json{{"req", {{"session_id", id}, {"data_base64", b64(std::string(1, c))}}}}));
  for (auto& p : pending) ASSERT_TRUE(p.get());
  EXPECT_TRUE(t.wait_output(id, std::regex(typed))) << t.output(id);
  ASSERT_TRUE(t.kill(id));
  EXPECT_TRUE(t.wait_exit(id));
}
