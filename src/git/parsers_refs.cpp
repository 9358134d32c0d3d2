// Branch, tag, stash and remote listings. The branch, tag and stash formats separate fields with
// NUL and end each record with NUL, so subjects and names cannot move fields or add records.
#include <map>

#include "git/parsers.hpp"
#include "git/parsers_util.hpp"

namespace dovrelan::git {

using namespace detail;

namespace {

// Names as "%(refname:lstrip=2)" gives them: plain names even where a branch and a tag, or a local
// and a remote-tracking branch, are named alike (the short form would say "heads/x" there).
constexpr std::string_view kBranchFormat =
    "%(HEAD)%00%(refname:lstrip=2)%00%(refname)%00%(upstream:short)%00%(upstream:track,nobracket)%00"
    "%(objectname:short)%00%(subject)%00%(creatordate:unix)%00";
// Must equal the number of fields in kBranchFormat, and the indexes in parse_branch_list follow
// the same order; a wrong count would shift every later record.
constexpr size_t kBranchFields = 8;
constexpr std::string_view kTagFormat =
    "%(refname:lstrip=2)%00%(objectname:short)%00%(objecttype)%00%(subject)%00%(taggername)%00%(taggeremail)%00"
    "%(creatordate:unix)%00";
// Tied to kTagFormat and to the indexes in parse_tag_list in the same way.
constexpr size_t kTagFields = 7;
// Matches the four fields that build_stash_list_args asks for. That format has no NUL after its
// last field; `-z` supplies it.
constexpr size_t kStashFields = 4;

// Cuts NUL-ended records of `n` fields. git prints a line feed after each for-each-ref record, so
// a record's first field may begin with one; it is removed. A cut-off last record keeps what it has.
template <class F> void for_each_record(std::string_view text, size_t n, F&& on_record) {
  // The fields are views into `text`, and the vector is reused for the next record, so a callback
  // must copy what it keeps.
  std::vector<std::string_view> fields;
  fields.reserve(n);
  auto flush = [&] {
    if (!fields.empty() && fields[0].starts_with('\n')) fields[0].remove_prefix(1);
    // The line feed after the last for-each-ref record arrives here as a record of its own, with
    // one field; it is blank and gets dropped.
    bool blank = std::ranges::all_of(fields, [](std::string_view f) { return is_blank(f); });
    // Pads a short record with empty views, so callbacks may index every field up to n - 1 without
    // a size check.
    fields.resize(n);
    if (!blank) on_record(fields);
    fields.clear();
  };
  while (!text.empty()) {
    auto nul = text.find('\0');
    fields.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
    if (fields.size() == n) flush();
  }
  if (!fields.empty()) flush();
}

// The digits right after the first `label` ("ahead ", "behind ") as a u32; 0 otherwise.
uint32_t count_after(std::string_view track, std::string_view label) {
  // For "ahead 2, behind 5" the label "ahead " gives 2 and "behind " gives 5. A label that is
  // absent, as in "gone" for a deleted upstream, gives 0, and so does a number too large for 32
  // bits.
  auto at = track.find(label);
  if (at == std::string_view::npos) return 0;
  auto rest = track.substr(at + label.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return parse_int<uint32_t>(rest.substr(0, digits)).value_or(0);
}

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

// `--no-column` and `--no-color` keep the user's column and colour settings from altering the
// records.
ArgList build_branch_list_args(bool include_remotes) {
  return GitArgs().add("branch").add_if(include_remotes, "-a").add({"--no-column", "--no-color", "--format"}).add(kBranchFormat);
}

ArgList build_tag_list_args() { return GitArgs().add({"tag", "-l", "--no-column", "--format"}).add(kTagFormat); }

ArgList build_stash_list_args() {
  return GitArgs().add({"stash", "list", "-z", "--no-show-signature", "--no-color", "--format=%gd%x00%s%x00%H%x00%at"});
}

ArgList build_remote_list_args() { return {"remote", "-v"}; }

std::vector<Branch> parse_branch_list(std::string_view output) {
  std::vector<Branch> out;
  for_each_record(output, kBranchFields, [&](std::vector<std::string_view>& f) {
    Branch b;
    // git prints "*" for the checked-out branch and a space for others. The exact comparison works
    // because for_each_record has already removed the leading line feed.
    b.current = f[0] == "*";
    std::string_view short_name = f[1];
    // The full ref name decides, since a local branch may also be called "origin/main". For
    // "refs/remotes/origin/feature/x" the short name is "origin/feature/x", which splits at its
    // first slash into remote "origin" and name "feature/x"; `full_name` keeps both parts.
    if (f[2].starts_with("refs/remotes/")) {
      auto slash = short_name.find('/');
      auto remote = short_name.substr(0, slash);
      b.remote = std::string(remote);
      b.name = slash == std::string_view::npos ? std::string(short_name) : std::string(short_name.substr(slash + 1));
    } else {
      b.name = short_name;
    }
    b.full_name = short_name;
    b.upstream = non_empty(trim(f[3]));
    b.ahead = count_after(f[4], "ahead ");
    b.behind = count_after(f[4], "behind ");
    b.last_commit_sha = non_empty(trim(f[5]));
    b.last_commit_message = non_empty(trim(f[6]));
    // An unreadable date leaves the field unset instead of giving a false time.
    if (auto secs = parse_int<int64_t>(trim(f[7]))) b.last_commit_date = seconds_to_ms(*secs);
    out.push_back(std::move(b));
  });
  return out;
}

std::vector<Tag> parse_tag_list(std::string_view output) {
  std::vector<Tag> out;
  for_each_record(output, kTagFields, [&](std::vector<std::string_view>& f) {
    Tag t;
    t.name = trim(f[0]);
    // Returns from the callback only: this record is dropped and the next one is still read.
    if (t.name.empty()) return;
    t.sha = trim(f[1]);
    // An annotated tag is an object of type "tag". A lightweight tag names its target directly, so
    // the subject git prints is the commit's and is not taken as the tag's message.
    t.is_annotated = trim(f[2]) == "tag";
    if (t.is_annotated) {
      t.message = non_empty(trim(f[3]));
      auto tagger = trim(f[4]);
      if (!tagger.empty()) {
        // git prints the address inside angle brackets; they are stripped from both ends only.
        auto email = trim(f[5]);
        while (!email.empty() && (email.front() == '<' || email.front() == '>')) email.remove_prefix(1);
        while (!email.empty() && (email.back() == '<' || email.back() == '>')) email.remove_suffix(1);
        t.tagger = Person{std::string(tagger), std::string(email)};
      }
    }
    out.push_back(std::move(t));
  });
  return out;
}

std::vector<StashEntry> parse_stash_list(std::string_view output) {
  std::vector<StashEntry> out;
  for_each_record(output, kStashFields, [&](std::vector<std::string_view>& f) {
    auto selector = trim(f[0]);
    if (!selector.starts_with("stash@{") || !selector.ends_with("}")) return;
    // Drops the 7 characters of "stash@{" and the closing brace: "stash@{12}" has 10 characters,
    // so 2 are taken, "12". The two tests above ensure at least 8 characters, so the subtraction
    // cannot wrap.
    auto number = selector.substr(7, selector.size() - 8);
    if (number.starts_with('-')) return;
    auto index = parse_int<uint32_t>(number);
    if (!index) return;
    StashEntry s;
    s.index = *index;
    s.message = f[1];
    s.sha = f[2];
    s.date = seconds_to_ms(parse_int<int64_t>(trim(f[3])).value_or(0));
    std::string_view rest;
    bool named = false;
    if (s.message.starts_with("WIP on ")) rest = std::string_view(s.message).substr(7), named = true;
    else if (s.message.starts_with("On ")) rest = std::string_view(s.message).substr(3), named = true;
    // Both "WIP on main: 1a2b fix" and "On main: my note" give "main". Other messages leave the
    // branch unset. `rest` is a view into `s.message`, so it must be used before `s` is moved.
    if (named) s.branch = non_empty(trim(rest.substr(0, rest.find(':'))));
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<Remote> parse_remote_list(std::string_view output) {
  // git prints a fetch line and a push line for each remote; the map joins them by name and makes
  // the result sorted by name. `std::less<>` allows lookup by string_view without building a
  // string.
  std::map<std::string, Remote, std::less<>> by_name;
  for (auto raw : lines(output)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    // The direction is the last word and the name the first; what lies between is the URL, which
    // may therefore hold spaces.
    auto last_space = line.rfind(' ');
    if (last_space == std::string_view::npos) continue;
    auto direction = line.substr(last_space + 1);
    while (!direction.empty() && (direction.front() == '(' || direction.front() == ')')) direction.remove_prefix(1);
    while (!direction.empty() && (direction.back() == '(' || direction.back() == ')')) direction.remove_suffix(1);
    auto head = line.substr(0, last_space);
    auto ws = std::ranges::find_if(head, is_space) - head.begin();
    // Without whitespace before the direction there is a name but no URL, so the line is skipped.
    if (static_cast<size_t>(ws) == head.size()) continue;
    auto name = trim(head.substr(0, static_cast<size_t>(ws)));
    auto url = trim(head.substr(static_cast<size_t>(ws)));
    if (name.empty() || url.empty()) continue;
    auto it = by_name.find(name);
    if (it == by_name.end()) it = by_name.emplace(std::string(name), Remote{std::string(name), "", ""}).first;
    // A later line for the same name and direction replaces the earlier one, so of several push
    // URLs the last is kept.
    if (direction == "fetch") it->second.fetch_url = url;
    else if (direction == "push") it->second.push_url = url;
  }
  std::vector<Remote> out;
  out.reserve(by_name.size());
  for (auto& [_, r] : by_name) out.push_back(std::move(r));
  return out;
}

}  // namespace dovrelan::git
