// The porcelain v2 status listing and the unmerged-path and untracked-file listings; all are
// NUL-separated, so every file name comes through exactly.
#include "git/parsers.hpp"
#include "git/parsers_util.hpp"

namespace dovrelan::git {

using namespace detail;

namespace {

// Splits at single spaces into at most `n` fields; the last keeps any further spaces.
std::vector<std::string_view> fields_of(std::string_view record, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    auto sp = record.find(' ');
    if (sp == std::string_view::npos) break;
    out.push_back(record.substr(0, sp));
    record.remove_prefix(sp + 1);
  }
  out.push_back(record);
  return out;
}

}  // namespace

ArgList build_status_args() {
  return {"status", "--porcelain=v2", "-z", "--branch", "--no-ahead-behind", "--untracked-files=all"};
}

ArgList build_untracked_list_args() { return {"ls-files", "--others", "--exclude-standard", "-z"}; }

PorcelainStatus parse_porcelain_v2_status(std::string_view text) {
  PorcelainStatus result;
  std::vector<FileStatus> staged, unstaged, untracked;
  auto records = split(text, '\0');
  if (!records.empty() && records.back().empty()) records.pop_back();  // after the last NUL
  for (size_t i = 0; i < records.size(); ++i) {
    std::string_view r = records[i];
    if (r.size() >= 14 && r.starts_with("# branch.head ")) {
      auto rest = r.substr(14);
      if (rest == "(detached)") result.branch.reset();
      else result.branch = std::string(rest);
      continue;
    }
    if (r.size() >= 2 && r.starts_with("? ")) {
      untracked.push_back({std::string(r.substr(2)), std::nullopt, "?", false});
      continue;
    }
    if (r.empty()) continue;
    std::vector<std::string_view> f;
    std::optional<std::string> previous;
    switch (r[0]) {
      case 'u': {
        f = fields_of(r, 11);
        if (f.size() < 11) continue;
        std::string path(f[10]);
        staged.push_back({path, std::nullopt, "U", true});
        unstaged.push_back({path, std::nullopt, "U", false});
        continue;
      }
      case '1': f = fields_of(r, 9); break;
      case '2':
        f = fields_of(r, 10);
        // The previous path is the next record, consumed even if this one is then skipped.
        if (i + 1 < records.size()) previous = std::string(records[++i]);
        break;
      default: continue;
    }
    if (f.size() < 3) continue;
    std::string path(f.back());
    auto xy = f[1];
    char x = xy.size() > 0 ? xy[0] : '.';
    char y = xy.size() > 1 ? xy[1] : '.';
    auto sub = f[2];
    auto old_for = [&](char c) { return c == 'R' || c == 'C' ? previous : std::nullopt; };
    if (x != '.') staged.push_back({path, old_for(x), std::string(map_status_code(std::string_view(&x, 1))), true});
    // A submodule whose only change is untracked content inside it is not a change of this
    // repository.
    if (y != '.' && !(y == 'M' && sub == "S..U"))
      unstaged.push_back({path, old_for(y), std::string(map_status_code(std::string_view(&y, 1))), false});
  }
  result.files = std::move(staged);
  result.files.insert(result.files.end(), std::make_move_iterator(unstaged.begin()),
                      std::make_move_iterator(unstaged.end()));
  result.files.insert(result.files.end(), std::make_move_iterator(untracked.begin()),
                      std::make_move_iterator(untracked.end()));
  return result;
}

std::vector<std::string> parse_nul_paths(std::string_view text) {
  std::vector<std::string> out;
  for (auto name : split(text, '\0'))
    if (!name.empty()) out.emplace_back(name);
  return out;
}

std::map<std::string, unsigned> parse_unmerged_stages(std::string_view text) {
  std::map<std::string, unsigned> out;
  for (auto record : split(text, '\0')) {
    // "<mode> <object> <stage>\t<path>"
    auto tab = record.find('\t');
    if (tab == std::string_view::npos || tab < 2 || record[tab - 2] != ' ') continue;
    char stage = record[tab - 1];
    if (stage < '1' || stage > '3') continue;
    out[std::string(record.substr(tab + 1))] |= 1u << (stage - '1');
  }
  return out;
}

}  // namespace dovrelan::git
