#!/usr/bin/env bash
# Runs every benchmark: `make bench`, or scripts/bench.sh [NAME-FILTER...] for the native ones.
# Generated repositories are kept in $BUILD/bench-cache (or $DOVRELAN_BENCH_CACHE) and reused.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-build}"
[[ "$build" = /* ]] || build="$root/$build"
"$build/dovrelan_bench" "$@"
if [[ $# -eq 0 ]]; then
  repo="$("$build/dovrelan_bench" --realistic-repo)"
  wide="$("$build/dovrelan_bench" --wide-repo)"
  node --expose-gc "$root/bench/graph_layout.mjs" "$repo"
  # A hundred and more long-lived branches side by side, as busy projects run them; prints its width.
  node --expose-gc "$root/bench/graph_layout.mjs" "$wide" graph_layout_wide
  node "$root/bench/diff_viewer.mjs"
  node --expose-gc "$root/bench/line_diff.mjs"
  node "$root/bench/secret_filter.mjs"
  BUILD="$build" node "$root/bench/blame_panel.mjs"
  # Long lists in the real window: a 10,000-file commit's details, 10,000 branches in the sidebar.
  DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/lists.mjs" "$root/ui/e2e/run.sh"
  # The real window, in the end-to-end harness's private X server and home.
  # Opening a work tree of 2,000 changed files: the longest frame of the staging list's open.
  DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/staging.mjs" "$root/ui/e2e/run.sh"
  DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/start_idle.mjs" "$root/ui/e2e/run.sh"
  # The commit panel's AI button on a staged change of 5,000 lines: the window's longest frame meanwhile.
  DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/secret_filter_window.mjs" "$root/ui/e2e/run.sh"
  DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/blame_window.mjs" "$root/ui/e2e/run.sh" \
    "$("$build/dovrelan_bench" --blame-repo)"
  BUILD="$build" DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/terminal.mjs" "$root/ui/e2e/run.sh" \
    "$("$build/dovrelan_bench" --terminal-output 50000000)"
  # Opening and scrolling the graph on the wide history, whose frames show any cost per lane.
  DOVRELAN_BIN="$build/dovrelan" E2E_SCRIPT="$root/bench/window.mjs" "$root/ui/e2e/run.sh" \
    "$wide" "$("$build/dovrelan_bench" --graph-log-args)" "$("$build/dovrelan_bench" --graph-log-args 5000)"
fi
