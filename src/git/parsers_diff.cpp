// Unified diffs and name-status listings. A diff is cut into files only at lines that begin with
// "diff --git ", so text inside a changed line (a committed patch, say) never starts a file; the
// path comes from the header lines with git's quoting undone, so any file name comes through.
#include "git/parsers.hpp"
#include "git/parsers_util.hpp"

namespace dovrelan::git {

using namespace detail;

namespace {

struct HunkRange {
  uint32_t old_start = 0, old_lines = 1, new_start = 0, new_lines = 1;
};

// "@@ -a,b +c,d @@ heading": only the tokens between the two "@@" are read.
std::optional<HunkRange> parse_hunk_header(std::string_view line) {
  if (line.size() < 3 || !line.starts_with("@@ ")) return std::nullopt;
  auto rest = line.substr(3);
  auto close = rest.find("@@");
  auto ranges = rest.substr(0, close);
  HunkRange r;
  while (!ranges.empty()) {
    ranges = trim(ranges);
    auto end = std::min(ranges.find(' '), ranges.size());
    auto token = ranges.substr(0, end);
    ranges.remove_prefix(end);
    if (token.empty() || (token[0] != '-' && token[0] != '+')) continue;
    auto spec = token.substr(1);
    auto comma = spec.find(',');
    auto start = parse_int<uint32_t>(spec.substr(0, comma));
    if (!start || spec.starts_with('+') || spec.starts_with('-')) return std::nullopt;
    uint32_t count = 1;
    if (comma != std::string_view::npos) {
      auto c = spec.substr(comma + 1);
      auto parsed = c.starts_with('+') || c.starts_with('-') ? std::nullopt : parse_int<uint32_t>(c);
      if (!parsed) return std::nullopt;
      count = *parsed;
    }
    if (token[0] == '-') r.old_start = *start, r.old_lines = count;
    else r.new_start = *start, r.new_lines = count;
  }
  if (r.old_start == 0 && r.new_start == 0) return std::nullopt;
  return r;
}

// A path as written after "--- ", "+++ ", "rename to " and the like: C-quoted or plain. git adds a
// tab after an unquoted name that contains a space; it is not part of the name.
std::string header_path(std::string_view text) {
  if (text.starts_with('"')) return unquote_c_path(text);
  if (text.ends_with('\t')) text.remove_suffix(1);
  return std::string(text);
}

std::string strip_prefix(std::string name, std::string_view prefix) {
  if (std::string_view(name).starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

// "diff --git a/X b/X": the path when both halves name the same file.
std::optional<std::string> path_from_git_line(std::string_view rest) {
  if (rest.starts_with('"')) {
    size_t used = 0;
    auto a = unquote_c_path(rest, &used);
    auto tail = rest.substr(used);
    if (!tail.starts_with(' ')) return std::nullopt;
    tail.remove_prefix(1);
    std::string b = tail.starts_with('"') ? unquote_c_path(tail) : std::string(tail);
    if (a.starts_with("a/") && b.starts_with("b/") && a.substr(2) == b.substr(2)) return a.substr(2);
    return std::nullopt;
  }
  if (rest.size() < 5 || !rest.starts_with("a/") || (rest.size() - 5) % 2 != 0) {
    // One half may be quoted and the other not.
    auto q = rest.find(" \"b/");
    if (q != std::string_view::npos && rest.starts_with("a/")) {
      auto a = rest.substr(2, q - 2);
      auto b = unquote_c_path(rest.substr(q + 1));
      if (b.substr(2) == a) return std::string(a);
    }
    return std::nullopt;
  }
  size_t half = (rest.size() - 5) / 2;
  auto a = rest.substr(2, half);
  auto mid = rest.substr(2 + half, 3);
  auto b = rest.substr(5 + half);
  if (mid != " b/" || a != b) return std::nullopt;
  return std::string(a);
}

FileDiff parse_section(const std::vector<std::string_view>& lines, size_t begin, size_t end, bool& ok) {
  FileDiff d;
  d.status = "M";
  std::optional<std::string> plus_path, minus_path, renamed_path;
  bool new_side_null = false;
  std::optional<DiffHunk> hunk;
  bool in_hunks = false;

  for (size_t i = begin; i < end; ++i) {
    std::string_view line = lines[i];
    // Header lines are git's own; a carriage return there is an artefact of CRLF output. Content
    // lines keep theirs: it is part of the file.
    std::string_view bare = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    if (auto range = parse_hunk_header(bare)) {
      if (hunk) d.hunks.push_back(std::move(*hunk));
      hunk = DiffHunk{std::string(bare), range->old_start, range->old_lines, range->new_start, range->new_lines, {}};
      in_hunks = true;
      continue;
    }
    if (!in_hunks) {
      if (bare.starts_with("+++ ")) {
        auto p = bare.substr(4);
        if (p == "/dev/null") new_side_null = true;
        else plus_path = strip_prefix(header_path(p), "b/");
      } else if (bare.starts_with("--- ")) {
        auto p = bare.substr(4);
        if (p != "/dev/null") minus_path = strip_prefix(header_path(p), "a/");
      } else if (bare.starts_with("rename to ")) {
        renamed_path = header_path(bare.substr(10));
      } else if (bare.starts_with("copy to ")) {
        renamed_path = header_path(bare.substr(8));
      } else if (bare == "GIT binary patch" || (bare.starts_with("Binary files ") && bare.ends_with(" differ"))) {
        d.is_binary = true;
      }
      continue;
    }
    if (!hunk || line.empty()) continue;
    switch (line[0]) {
      case ' ': hunk->lines.push_back({DiffLineType::Context, std::string(line.substr(1)), false}); break;
      case '+':
        hunk->lines.push_back({DiffLineType::Add, std::string(line.substr(1)), false});
        ++d.additions;
        break;
      case '-':
        hunk->lines.push_back({DiffLineType::Del, std::string(line.substr(1)), false});
        ++d.deletions;
        break;
      case '\\':
        // "\ No newline at end of file" belongs to the line before it.
        if (!hunk->lines.empty()) hunk->lines.back().no_newline = true;
        break;
      default: break;
    }
  }
  if (hunk) d.hunks.push_back(std::move(*hunk));

  std::string_view first = lines[begin];
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::optional<std::string> path;
  if (plus_path) path = plus_path;
  else if (new_side_null && minus_path) path = minus_path;
  else if (renamed_path) path = renamed_path;
  else if (first.starts_with("diff --git ")) path = path_from_git_line(first.substr(11));
  ok = path.has_value() && !path->empty();
  if (ok) d.path = std::move(*path);
  return d;
}

}  // namespace

std::string unquote_c_path(std::string_view text, size_t* consumed) {
  if (!text.starts_with('"')) {
    if (consumed) *consumed = text.size();
    return std::string(text);
  }
  std::string out;
  size_t i = 1;
  while (i < text.size() && text[i] != '"') {
    char c = text[i++];
    if (c != '\\' || i >= text.size()) {
      out.push_back(c);
      continue;
    }
    char e = text[i++];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits)
            v = v * 8 + (text[i++] - '0');
          out.push_back(static_cast<char>(v));
        } else {
          out.push_back(e);  // \" and \\ and anything unknown
        }
    }
  }
  if (consumed) *consumed = std::min(i + 1, text.size());
  return out;
}

std::string_view map_status_code(std::string_view code) {
  if (code.empty()) return "M";
  switch (code[0]) {
    case 'A': return "A";
    case 'D': return "D";
    case 'R': return "R";
    case 'C': return "C";
    case 'U': return "U";
    case '?': return "?";
    case '!': return "!";
    default: return "M";
  }
}

GitArgs patch_args(std::string_view subcommand) {
  GitArgs args;
  args.config("core.quotePath", "false")
      .config("diff.noprefix", "false")
      .config("diff.mnemonicPrefix", "false")
      .config("diff.suppressBlankEmpty", "false")
      .add(subcommand)
      .add({"--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"});
  if (subcommand == "show" || subcommand == "log") args.add("--no-show-signature");
  return args;
}

ArgList build_name_status_args(bool cached) {
  return GitArgs()
      .config("core.quotePath", "false")
      .add("diff")
      .add_if(cached, "--cached")
      .add({"--name-status", "-z", "--no-color", "--no-ext-diff"});
}

ArgList build_conflict_paths_args() { return {"ls-files", "-u", "-z"}; }

std::vector<FileDiff> parse_diff_output(std::string_view text) {
  std::vector<FileDiff> out;
  if (is_blank(text)) return out;
  auto all = split(text, '\n');
  if (!all.empty() && all.back().empty()) all.pop_back();
  // Sections begin at lines that start with "diff --git "; lines before the first one form a
  // section of their own, as text without that header may still carry a readable file.
  size_t begin = 0;
  auto emit = [&](size_t from, size_t to) {
    if (from >= to) return;
    bool ok = false;
    auto d = parse_section(all, from, to, ok);
    if (ok) out.push_back(std::move(d));
  };
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > begin && all[i].starts_with("diff --git ")) {
      emit(begin, i);
      begin = i;
    }
  }
  emit(begin, all.size());
  return out;
}

std::vector<FileStatus> parse_name_status(std::string_view text, bool staged) {
  std::vector<FileStatus> out;
  auto tokens = split(text, '\0');
  size_t i = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    if (i >= tokens.size()) return std::nullopt;
    return tokens[i++];
  };
  while (auto code = next()) {
    auto c = trim(*code);
    if (c.empty()) continue;
    auto status = map_status_code(c);
    auto first = next();
    if (!first) break;
    FileStatus f{std::string(*first), std::nullopt, std::string(status), staged};
    // Renames and copies name the source, then the destination.
    if (status == "R" || status == "C") {
      // A name is never empty, so an empty piece is the end of the text, not a destination.
      if (i < tokens.size() && !tokens[i].empty()) {
        f.old_path = std::move(f.path);
        f.path = std::string(tokens[i++]);
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace dovrelan::git
