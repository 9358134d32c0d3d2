// Unified diffs and name-status listings. A diff is cut into files only at lines that begin with
// "diff --git ", so text inside a changed line (a committed patch, say) never starts a file; the
// path comes from the header lines with git's quoting undone, so any file name comes through.
#include <algorithm>
#include <iterator>

#include "git/parsers.hpp"
#include "git/parsers_util.hpp"

namespace dovrelan::git {

using namespace detail;

namespace {

struct HunkRange {
  uint32_t old_start = 0, old_lines = 1, new_start = 0, new_lines = 1;
  // Columns of markers before each line: one in a plain diff, one per parent in a combined one.
  size_t columns = 1;
};

// "@@ -a,b +c,d @@ heading", or a combined diff's "@@@ -a,b -c,d +e,f @@@": only the tokens between
// the two runs of "@" are read. Of a combined diff's old ranges the first (our side) is kept.
std::optional<HunkRange> parse_hunk_header(std::string_view line) {
  size_t ats = line.find_first_not_of('@');
  if (ats == std::string_view::npos || ats < 2 || line[ats] != ' ') return std::nullopt;
  auto rest = line.substr(ats + 1);
  auto close = rest.find(line.substr(0, ats));
  auto ranges = rest.substr(0, close);
  HunkRange r;
  r.columns = ats - 1;
  bool old_seen = false;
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
    if (token[0] == '+') r.new_start = *start, r.new_lines = count;
    else if (!old_seen) r.old_start = *start, r.old_lines = count, old_seen = true;
  }
  if (r.old_start == 0 && r.new_start == 0) return std::nullopt;
  return r;
}

// A line of a combined hunk: "-" in any column means the line left the result, "+" that it came
// into it from some side; blanks in every column make it context.
std::optional<DiffLineType> combined_line_type(std::string_view columns) {
  if (columns.find_first_not_of(" +-") != std::string_view::npos) return std::nullopt;
  if (columns.find('-') != std::string_view::npos) return DiffLineType::Del;
  if (columns.find('+') != std::string_view::npos) return DiffLineType::Add;
  return DiffLineType::Context;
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

// The size a large-file pointer names, when `lines` are one: "version" with the storage's spec URL
// first, then "key value" lines that include "oid sha256:" with 64 hex digits and "size" in bytes.
std::optional<uint64_t> pointer_size(const std::vector<std::string_view>& lines) {
  if (lines.empty() || !lines[0].starts_with("version https://") || lines[0].find("git-lfs.github.com/spec/") == std::string_view::npos)
    return std::nullopt;
  bool oid = false;
  std::optional<uint64_t> size;
  for (auto line : lines) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    auto key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "oid") {
      oid = value.starts_with("sha256:") && value.size() == 7 + 64 &&
            value.substr(7).find_first_not_of("0123456789abcdef") == std::string_view::npos;
    } else if (key == "size") {
      size = parse_int<uint64_t>(value);
    }
  }
  if (!oid) return std::nullopt;
  return size;
}

// The size of the large-file pointer that one side of a diff holds whole: a pointer is a few
// lines, so its one hunk starts at the first line and, with git's context, carries all of it.
std::optional<uint64_t> side_pointer_size(const FileDiff& d, bool old_side) {
  if (d.is_binary || d.hunks.size() != 1) return std::nullopt;
  const DiffHunk& h = d.hunks.front();
  if ((old_side ? h.old_start : h.new_start) != 1) return std::nullopt;
  std::vector<std::string_view> text;
  for (const auto& l : h.lines)
    if (l.type == DiffLineType::Context || l.type == (old_side ? DiffLineType::Del : DiffLineType::Add)) text.push_back(l.content);
  return pointer_size(text);
}

// One file's block of a diff, with what is needed to join the two blocks git prints for a type
// change (the old kind deleted, the new kind created) into one record.
struct Section {
  FileDiff diff;
  std::optional<std::string> deleted_mode, created_mode;
};

// What the entry is: the mode of its side that remains (the old one for a deletion), from the mode
// lines or, for a change that keeps the mode, from git's "index" line.
void settle_kind(Section& s, const std::optional<std::string>& index_mode) {
  FileDiff& d = s.diff;
  d.deleted = s.deleted_mode && !s.created_mode;
  auto mode = d.deleted ? s.deleted_mode : s.created_mode ? s.created_mode : d.new_mode ? d.new_mode : index_mode;
  d.kind = mode ? kind_of_mode(*mode) : EntryKind::File;
  // A submodule whose commit is unchanged but whose work tree is dirty comes without an "index"
  // line: only its "Subproject commit" lines tell what it is.
  if (!mode && !d.hunks.empty() && std::ranges::all_of(d.hunks, [](const DiffHunk& h) {
        return !h.lines.empty() && std::ranges::all_of(h.lines, [](const DiffLine& l) {
          return l.type != DiffLineType::Context && l.content.starts_with("Subproject commit ");
        });
      }))
    d.kind = EntryKind::Submodule;
  if (d.kind != EntryKind::File || d.conflicted) return;
  if (auto size = side_pointer_size(d, d.deleted)) {
    d.kind = EntryKind::LargeFile;
    d.large_file_size = size;
  }
}

std::optional<Section> parse_section(const std::vector<std::string_view>& lines, size_t begin, size_t end) {
  Section s;
  FileDiff& d = s.diff;
  d.status = "M";
  std::optional<std::string> plus_path, minus_path, renamed_path, combined_path, index_mode;
  bool new_side_null = false;
  std::optional<DiffHunk> hunk;
  size_t columns = 1;
  bool in_hunks = false;

  std::string_view first = lines[begin];
  if (first.ends_with('\r')) first.remove_suffix(1);
  for (std::string_view head : {"diff --cc ", "diff --combined "}) {
    if (first.starts_with(head)) combined_path = header_path(first.substr(head.size()));
  }
  // `git diff` prints a combined block only for a path that is not merged yet.
  d.conflicted = combined_path.has_value();

  for (size_t i = begin; i < end; ++i) {
    std::string_view line = lines[i];
    // Header lines are git's own; a carriage return there is an artefact of CRLF output. Content
    // lines keep theirs: it is part of the file.
    std::string_view bare = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    if (auto range = parse_hunk_header(bare)) {
      if (hunk) d.hunks.push_back(std::move(*hunk));
      hunk = DiffHunk{std::string(bare), range->old_start, range->old_lines, range->new_start, range->new_lines, {}};
      columns = range->columns;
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
      } else if (bare.starts_with("old mode ")) {
        d.old_mode = std::string(bare.substr(9));
      } else if (bare.starts_with("new mode ")) {
        d.new_mode = std::string(bare.substr(9));
      } else if (bare.starts_with("deleted file mode ")) {
        s.deleted_mode = std::string(bare.substr(18));
      } else if (bare.starts_with("new file mode ")) {
        s.created_mode = std::string(bare.substr(14));
      } else if (bare.starts_with("index ")) {
        // "index OLD..NEW MODE": the mode is there when the change keeps it.
        auto rest = bare.substr(6);
        if (auto space = rest.find(' '); space != std::string_view::npos) index_mode = std::string(rest.substr(space + 1));
      } else if (bare == "GIT binary patch" || (bare.starts_with("Binary files ") && bare.ends_with(" differ"))) {
        d.is_binary = true;
      }
      continue;
    }
    if (!hunk || line.empty()) continue;
    if (line[0] == '\\') {
      // "\ No newline at end of file" belongs to the line before it.
      if (!hunk->lines.empty()) hunk->lines.back().no_newline = true;
      continue;
    }
    if (line.size() < columns) continue;
    auto type = combined_line_type(line.substr(0, columns));
    if (!type) continue;
    hunk->lines.push_back({*type, std::string(line.substr(columns)), false});
    if (*type == DiffLineType::Add) ++d.additions;
    if (*type == DiffLineType::Del) ++d.deletions;
  }
  if (hunk) d.hunks.push_back(std::move(*hunk));

  std::optional<std::string> path;
  if (combined_path) path = combined_path;
  else if (plus_path) path = plus_path;
  else if (new_side_null && minus_path) path = minus_path;
  else if (renamed_path) path = renamed_path;
  else if (first.starts_with("diff --git ")) path = path_from_git_line(first.substr(11));
  if (!path || path->empty()) return std::nullopt;
  d.path = std::move(*path);
  if (d.conflicted) d.status = "U";
  settle_kind(s, index_mode);
  return s;
}

// "* Unmerged path NAME": git's whole account of an unmerged path it has no combined diff for. The
// name is written as it is, never quoted.
std::optional<FileDiff> unmerged_path_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view head = "* Unmerged path ";
  if (!line.starts_with(head) || line.size() == head.size()) return std::nullopt;
  FileDiff d;
  d.path = std::string(line.substr(head.size()));
  d.status = "U";
  d.conflicted = true;
  return d;
}

bool starts_file_block(std::string_view line) {
  return line.starts_with("diff --git ") || line.starts_with("diff --cc ") || line.starts_with("diff --combined ");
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
      // A submodule's change as the two "Subproject commit" lines, never as its log.
      .config("diff.submodule", "short")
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
  // The block before: a type change is git's deletion of the old kind followed by the creation of
  // the new one under the same path, which the reader sees as one change of that file.
  std::optional<Section> last;
  auto flush = [&] {
    if (last) out.push_back(std::move(last->diff));
    last.reset();
  };
  auto take = [&](Section s) {
    if (last && last->deleted_mode && s.created_mode && !last->diff.conflicted && !s.diff.conflicted &&
        last->diff.path == s.diff.path) {
      FileDiff& d = last->diff;
      d.old_mode = last->deleted_mode;
      d.new_mode = s.created_mode;
      d.kind = s.diff.kind;
      d.deleted = false;
      d.large_file_size = s.diff.large_file_size;
      d.is_binary = d.is_binary || s.diff.is_binary;
      d.additions += s.diff.additions;
      d.deletions += s.diff.deletions;
      std::ranges::move(s.diff.hunks, std::back_inserter(d.hunks));
      last->deleted_mode.reset();
      flush();
      return;
    }
    flush();
    last = std::move(s);
  };
  // Blocks begin at lines that start a file's diff; lines before the first one form a block of
  // their own, as text without that header may still carry a readable file. An unmerged path that
  // git has no combined diff for is a line of its own between blocks.
  size_t begin = 0;
  auto emit = [&](size_t from, size_t to) {
    if (from >= to) return;
    if (auto s = parse_section(all, from, to)) take(std::move(*s));
  };
  for (size_t i = 0; i < all.size(); ++i) {
    if (auto unmerged = unmerged_path_line(all[i])) {
      emit(begin, i);
      take(Section{std::move(*unmerged), std::nullopt, std::nullopt});
      begin = i + 1;
    } else if (i > begin && starts_file_block(all[i])) {
      emit(begin, i);
      begin = i;
    }
  }
  emit(begin, all.size());
  flush();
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
