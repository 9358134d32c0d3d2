#!/usr/bin/env bash
echo "no benchmarks yet"
node --expose-gc "$(dirname "$0")/../bench/graph_layout.mjs"
