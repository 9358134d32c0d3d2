// The change composer's units, cut from a raw listing and its patch.
#include "git/composer_diff.hpp"

#include <charconv>
#include <unordered_set>

#include "git/executor.hpp"

namespace dovrelan::git {

namespace {

// Content lines of a unified patch start with a space, plus, minus or backslash, so file text that
// contains these words cannot open a section by itself.
constexpr std::string_view kSectionStart = "diff --git ";
constexpr size_t kTextCap = 20'000;

CommandError mismatch() { return CommandError(ErrorCode::GitCommandFailed, "Composer diff mismatch"); }

bool is_utf8(std::string_view bytes) { return valid_utf8_length(bytes) == bytes.size(); }

// Offsets of the lines of `text` that begin with `prefix`, the first line included.
std::vector<size_t> line_starts_with(std::string_view text, std::string_view prefix) {
  // A last line without a newline is still tested before the loop stops. For example, "a\n@@ x"
  // with the prefix "@@ " gives {2}.
  std::vector<size_t> out;
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(prefix)) out.push_back(at);
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

// The pieces of `text` from each start to the next, the last to the end.
std::vector<std::string_view> cut_at(std::string_view text, const std::vector<size_t>& starts) {
  // Text before the first start is dropped, and no starts give no pieces. The pieces are views
  // into `text`, which has to outlive them.
  std::vector<std::string_view> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    out.push_back(text.substr(starts[i], end - starts[i]));
  }
  return out;
}

bool header_marks_binary(std::string_view header) {
  return !line_starts_with(header, "Binary files ").empty() || !line_starts_with(header, "GIT binary patch").empty();
}

struct HunkRanges {
  uint32_t old_lines;
  uint32_t new_start;
  uint32_t new_lines;
};

// Reads "@@ -10,2 +12,7 @@ int f()" as {2, 12, 7}. The old side's start must parse but is not
// kept.
std::optional<HunkRanges> read_hunk_header(std::string_view hunk) {
  std::string_view line = hunk.substr(0, hunk.find('\n'));
  if (!is_utf8(line) || line.size() < 3 || !line.starts_with("@@ ")) return std::nullopt;
  std::string_view rest = line.substr(3);
  size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view old_range = rest.substr(0, space);
  if (!old_range.starts_with('-')) return std::nullopt;
  auto old_side = parse_range(old_range.substr(1));
  if (!old_side) return std::nullopt;
  rest = rest.substr(space + 1);
  std::string_view new_range = rest.substr(0, rest.find(' '));
  if (new_range.empty() || !new_range.starts_with('+')) return std::nullopt;
  auto new_side = parse_range(new_range.substr(1));
  if (!new_side) return std::nullopt;
  return HunkRanges{old_side->second, new_side->first, new_side->second};
}

// from_chars accepts no leading plus, so one is removed first. Overflow shows up in `ec`, and
// trailing characters leave `end` short of the text's end; both give nullopt.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `n` counts from zero, so the first hunk of a.txt is "a.txt#0". build_units uses the same count
// for its collision check and for the final ids.
std::string hunk_id(std::string_view path, size_t n) { return std::string(path) + "#" + std::to_string(n); }

}  // namespace

void to_json(Json& j, const ComposerUnit& u) {
  j = Json::object();
  j["id"] = u.id;
  j["path"] = u.path;
  j["old_path"] = u.old_path ? Json(*u.old_path) : Json(nullptr);
  j["kind"] = u.kind;
  j["status"] = u.status;
  j["text"] = u.text;
}

std::expected<std::string, CommandError> utf8_path(std::optional<std::string_view> field) {
  if (!field) return std::unexpected(mismatch());
  if (!is_utf8(*field))
    return std::unexpected(CommandError(ErrorCode::InvalidArgument, "Composer does not support non-UTF-8 file names"));
  return std::string(*field);
}

// Cuts the listing at its NULs, then reads records of one metadata piece plus one path, or two
// paths for a rename or copy. Any malformed record fails the whole listing.
std::expected<std::vector<RawEntry>, CommandError> parse_raw_z(std::string_view raw) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < raw.size();) {
    size_t nul = raw.find('\0', at);
    if (nul == std::string_view::npos) nul = raw.size();
    if (nul > at) pieces.push_back(raw.substr(at, nul - at));
    at = nul + 1;
  }
  // An index past the end gives nullopt, which utf8_path turns into a mismatch, so a listing cut
  // off after its metadata fails and is not read out of bounds.
  auto piece = [&](size_t i) -> std::optional<std::string_view> {
    if (i < pieces.size()) return pieces[i];
    return std::nullopt;
  };

  std::vector<RawEntry> entries;
  for (size_t i = 0; i < pieces.size();) {
    std::string_view meta = pieces[i];
    if (!is_utf8(meta) || !meta.starts_with(':')) return std::unexpected(mismatch());
    std::vector<std::string_view> parts;
    std::string_view rest = meta.substr(1);
    for (;;) {
      size_t space = rest.find(' ');
      // Without another space `space` is npos and substr takes all that remains, so the last field
      // is stored before the loop ends.
      parts.push_back(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    // The check for an empty fifth field also guards the `parts[4][0]` read below.
    if (parts.size() != 5 || parts[4].empty()) return std::unexpected(mismatch());
    RawEntry e{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
               parts[4][0], {}, std::nullopt};
    auto first = utf8_path(piece(i + 1));
    if (!first) return std::unexpected(first.error());
    // The listing gives a rename's source before its destination, so the first path becomes
    // old_path and the record takes three pieces.
    if (e.status == 'R' || e.status == 'C') {
      auto second = utf8_path(piece(i + 2));
      if (!second) return std::unexpected(second.error());
      e.old_path = std::move(*first);
      e.path = std::move(*second);
      i += 3;
    } else {
      e.path = std::move(*first);
      i += 2;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::expected<std::vector<UnitData>, CommandError> build_units(const std::vector<RawEntry>& entries,
                                                               std::string_view patch) {
  auto sections = cut_at(patch, line_starts_with(patch, kSectionStart));
  // Git prints a type change, such as a file replaced by a link, as a deletion section and a
  // creation section. Entries M, T and A therefore need four sections.
  size_t expected = entries.size();
  for (const auto& e : entries) expected += e.status == 'T';
  // Sections are paired with entries by position alone, and this count is what keeps every
  // `next_section++` below in range.
  if (sections.size() != expected) return std::unexpected(mismatch());

  // A hunk id that equals another entry's path would give two units one id, and no plan could
  // ever name each unit once; such a file stays whole.
  std::unordered_set<std::string_view> paths;
  for (const auto& e : entries) paths.insert(e.path);

  std::vector<UnitData> units;
  size_t next_section = 0;
  for (const auto& e : entries) {
    // A copy, because a type change joins two sections into one text. `header` and the hunks are
    // views into this local string, so they are copied again when stored in a unit.
    std::string section(sections[next_section++]);
    if (e.status == 'T') section += sections[next_section++];
    // 160000 is git's mode for a submodule link. Testing both sides catches links that are added
    // or removed as well as changed ones.
    if (e.old_mode == "160000" || e.new_mode == "160000")
      return std::unexpected(
          CommandError(ErrorCode::InvalidArgument, "Composer does not support staged submodule changes"));

    auto hunk_starts = line_starts_with(section, "@@ ");
    std::string_view header = std::string_view(section).substr(0, hunk_starts.empty() ? section.size() : hunk_starts[0]);
    // Only a plain content edit is split. A mode change is recorded in the header and belongs to
    // no single hunk, 120000 marks a symbolic link, and a section without hunks leaves nothing to
    // cut.
    bool split = e.status == 'M' && e.old_mode == e.new_mode && e.old_mode != "120000" &&
                 !header_marks_binary(header) && !hunk_starts.empty();
    // If "a" has two hunks and another entry is named "a#1", then "a" becomes one whole unit and
    // both ids stay distinct.
    for (size_t n = 0; split && n < hunk_starts.size(); ++n)
      if (paths.contains(hunk_id(e.path, n))) split = false;

    if (!split) {
      UnitData u;
      u.unit = ComposerUnit{e.path, e.path, e.old_path, "whole", std::string(1, e.status), ai_text(section)};
      u.raw = e;
      units.push_back(std::move(u));
      continue;
    }
    auto hunks = cut_at(section, hunk_starts);
    for (size_t n = 0; n < hunks.size(); ++n) {
      auto ranges = read_hunk_header(hunks[n]);
      // One unreadable hunk header discards the units built so far, so a caller never receives
      // part of a file.
      if (!ranges) return std::unexpected(mismatch());
      UnitData u;
      u.unit = ComposerUnit{hunk_id(e.path, n), e.path, std::nullopt, "hunk", "M", ai_text(hunks[n])};
      // Every hunk carries the file header, so header plus hunk forms a patch of its own without
      // its neighbours.
      u.header = std::string(header);
      u.hunk = std::string(hunks[n]);
      u.raw = e;
      u.old_lines = ranges->old_lines;
      u.new_start = ranges->new_start;
      u.new_lines = ranges->new_lines;
      units.push_back(std::move(u));
    }
  }
  return units;
}

// "3,0" is valid and means an empty side, while "5," fails because the count after a comma may not
// be empty.
std::optional<std::pair<uint32_t, uint32_t>> parse_range(std::string_view text) {
  size_t comma = text.find(',');
  auto start = parse_u32(text.substr(0, comma));
  if (!start) return std::nullopt;
  if (comma == std::string_view::npos) return std::pair{*start, uint32_t{1}};
  auto count = parse_u32(text.substr(comma + 1));
  if (!count) return std::nullopt;
  return std::pair{*start, *count};
}

// Splits the header line into at most four fields, so the text after the new range survives with
// its own spaces. "@@ -10,2 +12,7 @@ int f()" with 15 gives "@@ -10,2 +15,7 @@ int f()"; a line
// with fewer than three fields keeps its ranges.
std::string rewrite_hunk_new_start(std::string_view hunk, uint32_t new_start) {
  size_t nl = hunk.find('\n');
  std::string line = decode_lossy(std::string(hunk.substr(0, nl)));
  std::vector<std::string> fields;
  std::string_view rest = line;
  while (fields.size() < 3) {
    size_t space = rest.find(' ');
    if (space == std::string_view::npos) break;
    fields.emplace_back(rest.substr(0, space));
    rest.remove_prefix(space + 1);
  }
  fields.emplace_back(rest);
  if (fields.size() >= 3) {
    std::string_view old_new = fields[2];
    size_t comma = old_new.find(',');
    std::string replaced = "+" + std::to_string(new_start);
    if (comma != std::string_view::npos) replaced += std::string(old_new.substr(comma));
    fields[2] = std::move(replaced);
  }
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ' ';
    out += fields[i];
  }
  // Only the header line went through decoding. The body is appended from its newline on as raw
  // bytes, so content in other encodings stays exact.
  if (nl != std::string_view::npos) out += hunk.substr(nl);
  return out;
}

std::string ai_text(std::string_view bytes) {
  if (bytes.size() <= kTextCap) return decode_lossy(std::string(bytes));
  // The cap counts input bytes and may cut a character in two; lenient decoding takes care of the
  // broken tail.
  return decode_lossy(std::string(bytes.substr(0, kTextCap))) + "\n\u2026 (truncated)";
}

}  // namespace dovrelan::git
