// Histories shaped like a busy public project's, for every log and graph benchmark: 100,000
// commits; subjects of 30 to 80 characters; most commits with a body of several paragraphs and
// trailers (averaging well over 500 bytes a message); about sixty authors, some with non-ASCII
// names; open branches, release lines, remote-tracking branches, light and annotated tags. A few
// committer clocks run behind, as they do in real projects. Two shapes: the realistic one merges
// short feature branches one at a time (a narrow graph), the wide one keeps a hundred and more
// long-lived topic branches going side by side (as many lanes). Both take now and then a fix made
// on a base tens of thousands of commits old and merged at once (one some 170 commits from the
// top): its parent lies beyond the page of newest commits that the graph loads. Each is generated
// once with fast-import and kept in the cache folder.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "git/process.hpp"

namespace fs = std::filesystem;
using namespace dovrelan::git;

namespace dovrelan::bench {

namespace {

constexpr int kCommits = 100'000;
constexpr int kFiles = 2'000;

struct Rng {
  uint64_t state = 0x9e3779b97f4a7c15ull;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  template <class T> const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }
};

struct Author {
  std::string name;
  std::string email;
};

std::vector<Author> authors() {
  const std::vector<std::string> first{"Ada", "Bram", "Chiara", "Dmitri", "Emeka", "Fatma", "Gaspard", "Hana", "Ilse",
                                      "Jonas", "Kemal", "Lucía", "Mateusz", "Noémie", "Øystein", "Priya", "Quentin",
                                      "Rūta", "Søren", "Tomás", "Ümit", "Vera", "Wen", "Xiadani", "Yusuf", "Zoë"};
  const std::vector<std::string> last{"Lindqvist", "Okafor", "Yılmaz", "Novák", "Ferreira", "Müller", "Kowalczyk",
                                     "Nakamura", "Dubois", "Øvergaard", "Şahin", "Ivanova", "García", "Brennan",
                                     "Żukowski", "Haddad", "Van der Berg", "Ngata", "Åberg", "Costa"};
  std::vector<Author> out;
  Rng rng{0x1234567u};
  for (int i = 0; i < 60; ++i) {
    auto name = rng.pick(first) + " " + rng.pick(last);
    std::string mail;
    for (char c : name) mail += (c == ' ') ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back({name, fmt::format("{}{}@example.org", mail, i)});
  }
  out.push_back({"李雷", "li.lei@example.cn"});
  out.push_back({"Ελένη Παπαδοπούλου", "eleni@example.gr"});
  return out;
}

const std::vector<std::string> kVerbs{"Fix", "Add", "Remove", "Refactor", "Speed up", "Document", "Simplify",
                                      "Handle", "Rename", "Test", "Avoid", "Support", "Clean up", "Reword"};
const std::vector<std::string> kAreas{"parser", "network", "config", "cli", "docs", "build", "storage", "index",
                                      "scheduler", "ui", "tests", "auth", "cache", "i18n", "packaging"};
const std::vector<std::string> kWords{
    "the", "crash", "when", "reading", "an", "empty", "file", "large", "inputs", "a", "race", "between", "writer",
    "and", "reader", "threads", "handling", "of", "timeouts", "in", "retry", "loop", "buffer", "sizes", "for",
    "slow", "disks", "missing", "error", "message", "unicode", "paths", "on", "startup", "memory", "leak", "after",
    "reload", "duplicate", "entries", "stale", "lock", "option", "default", "value", "corner", "case", "with",
    "symlinks", "trailing", "whitespace", "invalid", "state", "upgrade", "from", "older", "releases"};

std::string words(Rng& rng, size_t at_least) {
  std::string s;
  while (s.size() < at_least) {
    if (!s.empty()) s += ' ';
    s += rng.pick(kWords);
  }
  return s;
}

// A subject of 30 to 80 characters.
std::string subject(Rng& rng) {
  size_t target = 30 + static_cast<size_t>(rng.below(51));
  std::string s = rng.pick(kAreas) + ": " + rng.pick(kVerbs) + " " + words(rng, 8);
  while (s.size() < target) s += " " + rng.pick(kWords);
  if (s.size() > target) s.resize(target);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Paragraphs wrapped at 72 columns, then trailers.
std::string body(Rng& rng, const std::vector<Author>& people) {
  std::string s;
  int paragraphs = 1 + rng.below(4);
  for (int p = 0; p < paragraphs; ++p) {
    std::string text = words(rng, 80 + static_cast<size_t>(rng.below(260)));
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text += ".";
    size_t col = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ' && col > 64) {
        s += '\n';
        col = 0;
        continue;
      }
      s += text[i];
      ++col;
    }
    s += "\n\n";
  }
  if (rng.below(4) == 0) s += fmt::format("Fixes: #{}\n", 1000 + rng.below(40000));
  int trailers = 1 + rng.below(3);
  const char* keys[] = {"Signed-off-by", "Reviewed-by", "Co-authored-by", "Acked-by"};
  for (int t = 0; t < trailers; ++t) {
    const auto& a = rng.pick(people);
    s += fmt::format("{}: {} <{}>\n", keys[t == 0 ? 0 : 1 + rng.below(3)], a.name, a.email);
  }
  return s;
}

void append_data(std::string& s, std::string_view data) {
  s += fmt::format("data {}\n", data.size());
  s += data;
  s += '\n';
}

struct Stream {
  Rng rng;
  std::vector<Author> people = authors();
  std::string out;
  int mark = 0;
  int64_t time = 1'400'000'000;
  size_t message_bytes = 0;

  int commit(const std::string& ref, std::vector<int> parents, std::optional<std::string> message = std::nullopt) {
    ++mark;
    time += 30 + rng.below(600);
    const auto& author = rng.pick(people);
    const auto& committer = rng.below(5) == 0 ? rng.pick(people) : author;
    // One committer clock in two hundred runs up to a day behind.
    int64_t committed = rng.below(200) == 0 ? time - rng.below(86'400) : time;
    int64_t authored = committed - rng.below(3 * 86'400);
    std::string text = message ? *message : subject(rng);
    text += "\n";
    if (!message && rng.below(100) < 85) text += "\n" + body(rng, people);
    message_bytes += text.size();
    out += fmt::format("commit {}\nmark :{}\n", ref, mark);
    out += fmt::format("author {} <{}> {} +0000\n", author.name, author.email, authored);
    out += fmt::format("committer {} <{}> {} +0000\n", committer.name, committer.email, committed);
    append_data(out, text);
    if (!parents.empty()) out += fmt::format("from :{}\n", parents[0]);
    for (size_t i = 1; i < parents.size(); ++i) out += fmt::format("merge :{}\n", parents[i]);
    int changes = 1 + rng.below(3);
    for (int c = 0; c < changes; ++c) {
      out += fmt::format("M 100644 inline src/m{:02}/f{:04}.c\n", rng.below(40), rng.below(kFiles));
      append_data(out, fmt::format("/* revision {} */\n", mark));
    }
    return mark;
  }

  void reset(const std::string& ref, int at) { out += fmt::format("reset {}\nfrom :{}\n\n", ref, at); }

  // The main line's commits, oldest first, for fixes made on old bases.
  std::vector<int> main_line;

  // Whether a fix on an old base is due now: every 5,000 commits, and once 170 commits from the end.
  int next_old_base = 2'500;
  bool old_base_due() {
    if (mark < next_old_base || main_line.size() < 5) return false;
    next_old_base = next_old_base >= kCommits - 170 ? kCommits + 1 : std::min(next_old_base + 5'000, kCommits - 170);
    return true;
  }

  // A fix of one or two commits made on a main-line commit from the oldest fifth of the history,
  // merged into the main line at once; its branch is deleted with the merged ones.
  int fix_on_old_base(int main, std::vector<std::string>& merged) {
    int base = main_line[static_cast<size_t>(rng.below(static_cast<int>(main_line.size() / 5) + 1))];
    auto name = fmt::format("fix/old-base-{}", mark);
    int tip = commit("refs/heads/" + name, {base});
    if (rng.below(2) == 0) tip = commit("refs/heads/" + name, {tip});
    merged.push_back(name);
    return commit("refs/heads/main", {main, tip}, fmt::format("Merge branch '{}'", name));
  }

  // Notes `main` as the main line's newest commit, then merges a fix on an old base into it when one
  // is due; answers the main line's tip.
  int advance_main(int main, std::vector<std::string>& merged) {
    if (main_line.empty() || main_line.back() != main) main_line.push_back(main);
    return old_base_due() ? fix_on_old_base(main, merged) : main;
  }

  void annotated_tag(const std::string& name, int at) {
    const auto& tagger = rng.pick(people);
    out += fmt::format("tag {}\nfrom :{}\ntagger {} <{}> {} +0000\n", name, at, tagger.name, tagger.email, time);
    append_data(out, fmt::format("Release {}\n\n{}\n", name, words(rng, 120)));
  }
};

std::string realistic_stream(size_t& average_message, std::vector<std::string>& merged) {
  Stream s;
  int main = s.commit("refs/heads/main", {}, "Initial import");
  std::vector<std::pair<std::string, int>> releases;
  std::vector<std::pair<std::string, int>> open;
  int tags = 0;
  while (s.mark < kCommits) {
    main = s.advance_main(main, merged);
    int kind = s.rng.below(1000);
    int room = kCommits - s.mark;
    if (kind < 520 || room < 16) {
      main = s.commit("refs/heads/main", {main});
    } else if (kind < 940) {
      // A feature branch of 1 to 12 commits merged back; one in twenty stays open.
      auto name = fmt::format("feature/{}-{}", s.rng.pick(kAreas), s.mark);
      int tip = main;
      int length = 1 + s.rng.below(12);
      for (int i = 0; i < length; ++i) tip = s.commit("refs/heads/" + name, {tip});
      if (s.rng.below(20) == 0) {
        open.emplace_back(name, tip);
      } else {
        main = s.commit("refs/heads/main", {main, tip}, fmt::format("Merge branch '{}'", name));
        merged.push_back(name);
      }
    } else if (kind < 946) {
      auto name = fmt::format("release/{}.{}", 1 + releases.size() / 10, releases.size() % 10);
      releases.emplace_back(name, s.commit("refs/heads/" + name, {main}));
    } else if (!releases.empty()) {
      size_t i = releases.size() - 1 - static_cast<size_t>(s.rng.below(std::min<int>(3, static_cast<int>(releases.size()))));
      auto& [name, tip] = releases[i];
      tip = s.commit("refs/heads/" + name, {tip});
      if (s.rng.below(5) == 0) main = s.commit("refs/heads/main", {main, tip}, fmt::format("Merge branch '{}'", name));
    }
    if (s.rng.below(140) == 0) {
      auto name = fmt::format("v{}.{}.{}", tags / 100, tags / 10 % 10, tags % 10);
      if (tags % 4 == 0) s.annotated_tag(name, main);
      else s.reset("refs/tags/" + name, main);
      ++tags;
    }
  }
  // The open feature branches stay, and most have a remote twin.
  for (const auto& [name, tip] : open) {
    s.reset("refs/heads/" + name, tip);
    if (s.rng.below(3) != 0) s.reset("refs/remotes/origin/" + name, tip);
  }
  for (const auto& [name, tip] : releases) s.reset("refs/remotes/origin/" + name, tip);
  s.reset("refs/remotes/origin/main", main);
  average_message = s.message_bytes / static_cast<size_t>(s.mark);
  return std::move(s.out);
}

// A hundred and more topic branches alive at once, each living dozens to hundreds of its own
// commits and taking turns with the others and with the main line, so that each holds a lane over
// thousands of rows; a topic now and then merges the main line in, and is merged back when done, at
// staggered times, and a new one starts from the main line. How many run at once drifts between 90
// and 190. Between them short feature branches are merged one at a time, and release lines take
// fixes and are merged back now and then.
std::string wide_stream(size_t& average_message, std::vector<std::string>& merged) {
  struct Topic {
    std::string name;
    int tip;
    int left;  // its own commits still to come
  };
  Stream s;
  s.rng.state = 0x2545f4914f6cdd1dull;
  int main = s.commit("refs/heads/main", {}, "Initial import");
  std::vector<Topic> topics;
  std::vector<std::pair<std::string, int>> releases;
  int wanted = 30;
  int tags = 0;
  while (s.mark < kCommits) {
    main = s.advance_main(main, merged);
    if (s.mark % 5'000 == 0) wanted = 90 + s.rng.below(101);
    if (static_cast<int>(topics.size()) < wanted && s.rng.below(8) == 0)
      topics.push_back({fmt::format("topic/{}-{}", s.rng.pick(kAreas), s.mark), main, 40 + s.rng.below(260)});
    int kind = s.rng.below(1000);
    if (kind < 760 && !topics.empty()) {
      size_t i = static_cast<size_t>(s.rng.below(static_cast<int>(topics.size())));
      auto& t = topics[i];
      if (s.rng.below(90) == 0)
        t.tip = s.commit("refs/heads/" + t.name, {t.tip, main}, fmt::format("Merge branch 'main' into {}", t.name));
      else
        t.tip = s.commit("refs/heads/" + t.name, {t.tip});
      if (--t.left <= 0) {
        main = s.commit("refs/heads/main", {main, t.tip}, fmt::format("Merge branch '{}'", t.name));
        merged.push_back(t.name);
        topics.erase(topics.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else if (kind < 762) {
      auto name = fmt::format("release/{}.{}", 1 + releases.size() / 10, releases.size() % 10);
      releases.emplace_back(name, s.commit("refs/heads/" + name, {main}));
    } else if (kind < 800 && !releases.empty()) {
      size_t i = releases.size() - 1 - static_cast<size_t>(s.rng.below(std::min<int>(3, static_cast<int>(releases.size()))));
      auto& [name, tip] = releases[i];
      tip = s.commit("refs/heads/" + name, {tip});
      if (s.rng.below(5) == 0) main = s.commit("refs/heads/main", {main, tip}, fmt::format("Merge branch '{}'", name));
    } else if (s.rng.below(5) < 3) {
      // A short feature branch merged back at once: its lane comes and goes within a few rows.
      auto name = fmt::format("feature/{}-{}", s.rng.pick(kAreas), s.mark);
      int tip = main;
      for (int k = 1 + s.rng.below(4); k > 0; --k) tip = s.commit("refs/heads/" + name, {tip});
      main = s.commit("refs/heads/main", {main, tip}, fmt::format("Merge branch '{}'", name));
      merged.push_back(name);
    } else {
      main = s.commit("refs/heads/main", {main});
    }
    if (s.rng.below(140) == 0) {
      auto name = fmt::format("v{}.{}.{}", tags / 100, tags / 10 % 10, tags % 10);
      if (tags % 4 == 0) s.annotated_tag(name, main);
      else s.reset("refs/tags/" + name, main);
      ++tags;
    }
  }
  // The topics still running stay, and most have a remote twin.
  for (const auto& t : topics)
    if (s.rng.below(3) != 0) s.reset("refs/remotes/origin/" + t.name, t.tip);
  for (const auto& [name, tip] : releases) s.reset("refs/remotes/origin/" + name, tip);
  s.reset("refs/remotes/origin/main", main);
  average_message = s.message_bytes / static_cast<size_t>(s.mark);
  return std::move(s.out);
}

void git_or_throw(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string(), .input = std::move(input)};
  // Object writing is slow on these machines unless malloc keeps freed memory.
  spec.env.set("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864");
  auto r = run_process(spec);
  if (!r || r->exit_code != 0)
    throw std::runtime_error(fmt::format("git {} failed: {}", spec.args.at(0), r ? r->err : "could not start"));
}

// The history that `make_stream` writes, in the cache folder under `name`, generated when missing.
fs::path generated_history(const std::string& name, std::string (*make_stream)(size_t&, std::vector<std::string>&)) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  auto dir = cache_dir() / name;
  auto stamp = cache_dir() / (name + ".complete");
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  size_t average = 0;
  std::vector<std::string> merged;
  auto stream = make_stream(average, merged);
  std::fprintf(stderr, "generating %s (%d commits, %zu bytes a message on average)...\n", dir.c_str(), kCommits, average);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  git_or_throw(dir, {"fast-import", "--quiet"}, std::move(stream));
  // Branches merged long ago are deleted, as in a tidy project.
  std::string deletes;
  for (const auto& branch : merged) deletes += "delete refs/heads/" + branch + "\n";
  git_or_throw(dir, {"update-ref", "--stdin"}, std::move(deletes));
  git_or_throw(dir, {"checkout", "-q", "-f", "main"});
  std::ofstream(stamp) << "ok\n";
  return dir;
}

}  // namespace

fs::path realistic_repo() { return generated_history("realistic-v3", realistic_stream); }

fs::path wide_repo() {
  auto dir = generated_history("wide-v2", wide_stream);
  // Repositories people work in keep a commit-graph file (git's own housekeeping writes one), with
  // which git walks a history in date order several times faster: the window's open is measured
  // against that git, not against one that first reads every commit of the history.
  if (!fs::exists(dir / ".git/objects/info/commit-graph")) git_or_throw(dir, {"commit-graph", "write", "--reachable"});
  return dir;
}

}  // namespace dovrelan::bench
