#!/usr/bin/env bash
# Two commands against each other in paired runs: A B, then B A, and so on; the ratio A / B taken
# pair by pair, its median and quartiles printed with each command's median wall time, CPU time
# and peak resident size. A drift of the machine's speed moves both runs of a pair alike, so the
# ratio holds still on a shared machine where separate best-of runs do not.
#
#   bash bench/paired.sh [OPTIONS] COMMAND_A... -- COMMAND_B...
#
#   --pairs N       pairs measured (default 7), after --warmup N not counted (default 1)
#   --out-a PATH    standard output of A (default /dev/null); --out-b PATH likewise
#   --clear-a PATH  a file A writes, removed before each of A's runs (repeatable); --clear-b PATH likewise
#   --sync          the system's written data flushed to disk before each run
#   --accept LIST   exit statuses that count as success (default 0), e.g. 0,1 for diff
#   --timeout S     seconds a run may take (default 900); --memory-mib M, its address space (16384)
#   --machine       one line of key=value pairs (ratio, ratio_q1, ratio_q3, a_s, b_s, a_kib, ...)
#
# e.g.  bash bench/paired.sh build-bench/ovhost log song.mid a.txt -- midicsv song.mid b.csv
#
# The commands run directly, not through a shell. Builds the runner (bench/PairedRuns.cpp) with the
# bench preset first.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$root/build-bench/CMakeCache.txt" ]; then (cd "$root" && cmake --preset bench >/dev/null); fi
(cd "$root" && cmake --build --preset bench --target paired_runs >/dev/null)
exec "$root/build-bench/bench/paired_runs" "$@"
