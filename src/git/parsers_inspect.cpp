// Blame, worktree and submodule listings.
#include <unordered_map>

#include "git/blame.hpp"
#include "git/parsers.hpp"
#include "git/parsers_util.hpp"

namespace dovrelan::git {

using namespace detail;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the object id that opens `line` and is followed by a space: 40 hexadecimal digits
// (SHA-1) or 64 (SHA-256); 0 when the line does not begin so.
size_t leading_object_id(std::string_view line) {
  // A 64-digit id fails the first try because its character at index 40 is a digit, not a space.
  // The strict size test keeps `line[n]` in range.
  for (size_t n : {size_t{40}, size_t{64}})
    if (line.size() > n && line[n] == ' ' && std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n), is_hex))
      return n;
  return 0;
}

}  // namespace

ArgList build_blame_args(std::string_view path, std::optional<std::string_view> revision) {
  GitArgs args;
  args.add({"blame", "--porcelain"});
  if (revision) args.add(*revision);
  return args.paths({path});
}

// parse_worktree_output looks for the NULs that `-z` brings to decide how to cut the text.
ArgList build_worktree_list_args() { return {"worktree", "list", "--porcelain", "-z"}; }

ArgList build_submodule_status_args() { return {"submodule", "status"}; }

// Header lines fill `scratch_` and the author record behind `current_`; the line that opens with a
// tab holds the file's own text, completes the result and hands it to `on_line_`. A line of no
// known form is ignored.
void BlameStreamParser::line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.starts_with('\t')) {
    scratch_.content.assign(text.substr(1));
    scratch_.author.assign(current_ ? std::string_view(current_->name) : std::string_view());
    scratch_.date = current_ ? current_->date : 0;
    // The same `scratch_` is passed for each content line and overwritten later, so a receiver
    // that wants to keep it must copy it.
    on_line_(scratch_);
    return;
  }
  if (size_t id = leading_object_id(text)) {
    auto rest = text.substr(id + 1);
    auto sp = rest.find(' ');
    if (sp != std::string_view::npos) {
      auto third = rest.substr(sp + 1);
      // After the id come the original line number, the final one and, on the first line of a
      // group only, a count. With "12 15 3" after the id, the token cut out here is "15", which
      // becomes `line_number`; without a count the token runs to the end.
      third = third.substr(0, third.find(' '));
      if (auto n = parse_int<uint32_t>(third); n && !third.starts_with('+')) {
        scratch_.sha.assign(text.substr(0, id));
        scratch_.line_number = *n;
        // git prints a commit's author lines only where the commit first appears, so names and
        // dates are kept by id and a returning id finds its entry already filled. `current_`
        // points into `authors_`, so entries must not move when others are added.
        current_ = &authors_[scratch_.sha];
        return;
      }
    }
  }
  if (text.starts_with("author-time ")) {
    if (current_) current_->date = seconds_to_ms(parse_int<int64_t>(trim(text.substr(12))).value_or(0));
  } else if (text.starts_with("author ")) {
    if (current_) current_->name = text.substr(7);
  }
}

void BlameStreamParser::feed(std::string_view bytes) {
  // Whole lines are read in place; only a line cut at the piece's end waits in `pending_`.
  size_t start = 0;
  size_t end = bytes.find('\n');
  // With "ab" pending, the piece "c\nde\nf" gives the lines "abc" and "de" and leaves "f" pending.
  if (!pending_.empty()) {
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    pending_.append(bytes.substr(0, end));
    line(pending_);
    // Cleared only after line() returns, because line() reads a view of `pending_`.
    pending_.clear();
    start = end + 1;
    end = bytes.find('\n', start);
  }
  for (; end != std::string_view::npos; end = bytes.find('\n', start)) {
    line(bytes.substr(start, end - start));
    start = end + 1;
  }
  pending_.append(bytes.substr(start));
}

// The last line may lack a line feed and still wait in `pending_`; without this call after the
// last piece it would be lost.
void BlameStreamParser::finish() {
  if (!pending_.empty()) line(pending_);
  pending_.clear();
}

std::vector<BlameLine> parse_blame_output(std::string_view text) {
  std::vector<BlameLine> out;
  BlameStreamParser parser([&](BlameLine& l) { out.push_back(l); });
  parser.feed(text);
  parser.finish();
  return out;
}

std::vector<WorktreeEntry> parse_worktree_output(std::string_view text) {
  std::vector<WorktreeEntry> out;
  if (is_blank(text)) return out;
  // With -z every line ends in NUL and names may hold line feeds.
  auto records = text.find('\0') != std::string_view::npos ? split(text, '\0') : lines(text);
  std::optional<WorktreeEntry> entry;
  for (auto line : records) {
    if (line.empty()) continue;
    if (line.starts_with("worktree ")) {
      // An entry is complete only when the next "worktree " line or the end of the text is
      // reached, hence the second push after the loop.
      if (entry) out.push_back(std::move(*entry));
      entry = WorktreeEntry{};
      entry->path = line.substr(9);
      continue;
    }
    if (!entry) continue;
    if (line.starts_with("HEAD ")) {
      entry->head = line.substr(5);
    } else if (line.starts_with("branch ")) {
      std::string branch(line.substr(7));
      for (auto at = branch.find("refs/heads/"); at != std::string::npos; at = branch.find("refs/heads/"))
        branch.erase(at, 11);
      entry->branch = std::move(branch);
    } else if (line == "bare") {
      entry->bare = true;
    } else if (line == "locked") {
      entry->locked = true;
    } else if (line.starts_with("locked ")) {
      entry->locked = true;
      entry->lock_reason = std::string(line.substr(7));
    }
  }
  if (entry) out.push_back(std::move(*entry));
  // git lists the main worktree first, whichever worktree the command ran in.
  if (!out.empty()) out.front().main = true;
  return out;
}

std::vector<SubmoduleEntry> parse_submodule_status(std::string_view text) {
  std::vector<SubmoduleEntry> out;
  for (auto line : lines(text)) {
    if (is_blank(line)) continue;
    unsigned char mark = static_cast<unsigned char>(line[0]);
    if (mark >= 0x80) continue;
    // For "+abc123 lib/my ui (v1.2)" the mark is '+', the id "abc123" and the path "lib/my ui",
    // with status "modified".
    auto rest = trim(line.substr(1));
    auto sp = std::ranges::find_if(rest, is_space) - rest.begin();
    // A line with a single word after the mark has no path and is skipped.
    if (static_cast<size_t>(sp) >= rest.size()) continue;
    auto sha = rest.substr(0, static_cast<size_t>(sp));
    // The path runs to the end, less git's description in parentheses: a path may hold spaces.
    auto path = trim(rest.substr(static_cast<size_t>(sp)));
    if (path.ends_with(')')) {
      // The search runs from the end so that earlier parentheses stay in the path: "a (b) (v1)"
      // gives "a (b)".
      if (auto open = path.rfind(" ("); open != std::string_view::npos) path = trim(path.substr(0, open));
    }
    if (path.empty()) continue;
    std::string status;
    switch (mark) {
      case ' ': status = "clean"; break;
      case '+': status = "modified"; break;
      case '-': status = "uninitialized"; break;
      case 'U': status = "conflict"; break;
      default: status = "unknown";
    }
    out.push_back({std::string(path), std::string(sha), "", std::move(status)});
  }
  return out;
}

}  // namespace dovrelan::git
