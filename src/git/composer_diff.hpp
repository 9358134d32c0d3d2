#pragma once
// The change composer's units: everything staged, cut into the pieces a planned commit can hold.
// A unit is one hunk of a modified text file or one whole file change. Pure functions over the
// raw listing ("--raw -z") and the unified patch of one comparison; the same inputs always give
// the same units with the same ids, since planning rebuilds them from the run's snapshot.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"
#include "json.hpp"

namespace dovrelan::git {

// One record of the raw listing.
struct RawEntry {
  std::string old_mode;  // six octal digits, "000000" for an added file
  std::string new_mode;
  std::string old_oid;
  std::string new_oid;
  char status = 0;  // the first character of git's status field ("R100" gives R)
  std::string path;  // the destination of a rename or copy
  std::optional<std::string> old_path;  // the source of a rename or copy only
};

// What the interface sees of a unit.
struct ComposerUnit {
  std::string id;  // a whole unit: its path; a hunk: path "#" n
  std::string path;
  std::optional<std::string> old_path;  // whole units only
  std::string kind;  // "hunk" or "whole"
  std::string status;  // "M" for a hunk, else the entry's status
  std::string text;  // the unit's patch text, capped by ai_text
};

void to_json(Json& j, const ComposerUnit& u);

// A unit with what it takes to build trees from it.
struct UnitData {
  ComposerUnit unit;
  std::string header;  // hunks: the file's patch text before its first hunk; whole: empty
  std::string hunk;  // hunks: from the "@@ " line to the next hunk or the section's end
  RawEntry raw;
  uint32_t old_lines = 0;
  uint32_t new_start = 0;
  uint32_t new_lines = 0;
};

std::expected<std::vector<RawEntry>, CommandError> parse_raw_z(std::string_view raw);

// Pairs each entry with its patch section (two for a type change) and cuts the units, in entry
// order and within a file in hunk order. Fails whole: no partial list.
std::expected<std::vector<UnitData>, CommandError> build_units(const std::vector<RawEntry>& entries,
                                                               std::string_view patch);

// One side of a hunk header without its sign: "12,7" gives (12, 7), "5" gives (5, 1).
std::optional<std::pair<uint32_t, uint32_t>> parse_range(std::string_view text);

// The hunk with the start line of its new range replaced: "+12,7" with 9 becomes "+9,7".
std::string rewrite_hunk_new_start(std::string_view hunk, uint32_t new_start);

// A unit's text for the interface: at most 20,000 bytes, decoded leniently, with a truncation note.
std::string ai_text(std::string_view bytes);

// A path piece of the raw listing as text.
std::expected<std::string, CommandError> utf8_path(std::optional<std::string_view> field);

}  // namespace dovrelan::git
