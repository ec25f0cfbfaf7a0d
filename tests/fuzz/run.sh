#!/usr/bin/env bash
# Runs one libFuzzer target over its seed corpus for a bounded time:
#   run.sh TARGET CORPUS SECONDS [libFuzzer options...]
# ORVL_FUZZ_SECONDS, when set, takes the place of SECONDS (a longer run).
# New inputs and failing ones go to fuzz-work/<target>/ beside the target;
# the seed corpus in the source tree is only read. A failing input belongs in
# the seed corpus once it is fixed (as regress-<what>).
set -euo pipefail
exe=$1 corpus=$2 seconds=${ORVL_FUZZ_SECONDS:-$3}
shift 3
work="$(dirname "$exe")/fuzz-work/$(basename "$exe")"
mkdir -p "$work/corpus" "$work/findings"
# No input of a few kilobytes may make a reader take 16 MB in one allocation.
exec "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=16 \
  -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$corpus"
