#!/usr/bin/env bash
# The speed of `ovhost diff` on two logs of 10,000,000 messages (the generated file logged, and the
# same file logged in other blocks, so that every message pairs), against another ovhost build:
# paired runs A B A B ..., the ratio taken pair by pair, the median reported. Not run by CI.
#
#   BASELINE=/path/to/other/ovhost bash bench/diff.sh    # PAIRS=7 for more pairs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${PAIRS:-5}
baseline=${BASELINE:?BASELINE must name the ovhost to compare against}
cmake --preset bench >/dev/null
cmake --build --preset bench --target ovhost generate_midi >/dev/null
build=build-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/generate_midi" "$work/10m.mid" 10000000
"$build/ovhost" log -q "$work/10m.mid" "$work/a.txt"
"$build/ovhost" log -q --block-sizes 64,100,256 "$work/10m.mid" "$work/b.txt"

wall() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null || [ $? -eq 1 ]
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", b - a}'
}

ratios=()
for ((i = 0; i < pairs; i++)); do
    ours=$(wall "$build/ovhost" diff "$work/a.txt" "$work/b.txt")
    theirs=$(wall "$baseline" diff "$work/a.txt" "$work/b.txt")
    ratios+=("$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.4f", a / b}')")
    echo "pair $((i + 1)): this build ${ours} s, baseline ${theirs} s"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
echo "ovhost diff, 10M messages a side: this build / baseline = $median (median of $pairs paired runs)"
