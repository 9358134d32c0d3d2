#pragma once
// The history reads: one page of the commit log for the graph (with the stash tips of the branch
// in view), the history of one file, and the working-tree diff.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/args.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"

namespace dovrelan::git {

struct LogRequest {
  std::string repo_id;
  std::optional<uint32_t> max_count;
  std::optional<uint32_t> skip;
  bool all_refs = true;
  std::vector<std::string> hidden_refs;
  std::vector<std::string> solo_refs;
  // False leaves every commit's body out of the page (empty): a history of tens of thousands of
  // commits is drawn from their subjects, and its bodies are most of its size.
  bool bodies = true;
};

struct LogFileRequest {
  std::string repo_id;
  std::string path;
  std::optional<uint32_t> max_count;
};

struct DiffRequest {
  std::string repo_id;
  bool staged = false;
};

// A page size: absent gives `fallback`, 0 counts as 1, and the result is at most `limit`.
uint32_t page_size(std::optional<uint32_t> requested, uint32_t fallback, uint32_t limit);

// A full ref name that may name a hidden or solo ref of the graph: "refs/..." without blanks,
// glob characters, ":" or "..", so it can never widen a walk or be read as an option.
bool valid_filter_ref(std::string_view ref);

// The log arguments of one graph page: all refs but the program's own and the stash (and the
// hidden refs), HEAD only, or the solo refs alone; always in date order with every child before
// its parents.
std::vector<std::string> filtered_graph_log_args(uint32_t max_count, uint32_t skip, bool all_refs,
                                                 const std::vector<std::string>& hidden_refs,
                                                 const std::vector<std::string>& solo_refs);

// The ref that git names when it refuses a walk because it cannot read that ref ("fatal: bad
// object refs/x": a stray file under refs/, a ref to a missing object); none for other failures.
std::optional<std::string> unreadable_ref(std::string_view stderr_text);

// `args` (a walk of every ref) leaving `ref` out: the exclusion goes before "--all", where git
// reads it, with the name's glob characters escaped so that it matches that ref alone.
ArgList without_ref(ArgList args, std::string_view ref);

// Runs `run` with `args`; while git refuses a walk of every ref for a ref it cannot read, walks
// again without that ref, so that one unreadable ref costs the history nothing but itself.
// `skipped` gets those refs in the order git named them. `retry` says whether another run may
// follow a failed one (a run whose output was already taken may not).
GitResult<GitOutput> walk_readable_refs(ArgList args, std::vector<std::string>& skipped,
                                        const std::function<GitResult<GitOutput>(const ArgList&)>& run,
                                        const std::function<bool()>& retry = [] { return true; });

// Where the stash commits added to a page go. `walk_shas` are the page as the walk returned it;
// `added_first_parents` the first parent of each added stash commit, in stash-list order. The
// answer lists positions of the final page: i < walk size for a walked commit, walk size + k for
// added commit k. A stash stands directly above its first parent when that is on the page
// (several on one parent in stash-list order), else at the end; walked commits never move, so the
// graph keeps git's topology even when author dates disagree with it.
std::vector<size_t> stash_tip_order(std::span<const std::string> walk_shas,
                                    std::span<const std::optional<std::string>> added_first_parents);

}  // namespace dovrelan::git
