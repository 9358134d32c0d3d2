#!/usr/bin/env bash
# Runs every benchmark: `make bench`, or scripts/bench.sh [NAME-FILTER...] for the native ones.
# Generated repositories are kept in $BUILD/bench-cache (or $DOVRELAN_BENCH_CACHE) and reused.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-build}"
[[ "$build" = /* ]] || build="$root/$build"
"$build/dovrelan_bench" "$@"
if [[ $# -eq 0 ]]; then
  node --expose-gc "$root/bench/graph_layout.mjs" "$("$build/dovrelan_bench" --realistic-repo)"
fi
if [[ $# -eq 0 ]]; then node "$root/bench/diff_viewer.mjs"; fi
if [[ $# -eq 0 ]]; then BUILD="$build" node "$root/bench/blame_panel.mjs"; fi
