#!/usr/bin/env bash
# `ovhost log` of one build against another on the generated MIDI files of 1,000,000 and 10,000,000
# messages (4 tracks), run in pairs A B A B ... so that a busy machine slows both alike. Prints per
# file the median time of each and the median of the pairwise ratios B / A (below 1: B is faster),
# and checks that both wrote the same log. Not run by CI.
#
#   bash bench/compare-builds.sh A/ovhost B/ovhost     # each beside its own Notewarden.ovm
#   PAIRS=31 bash bench/compare-builds.sh A/ovhost B/ovhost   # default 21 pairs
#
# To keep a build to compare with: cmake --build --preset bench, then copy build-bench/ovhost and
# build-bench/Notewarden.ovm into a folder of their own before changing the code.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: bench/compare-builds.sh A/ovhost B/ovhost" >&2; exit 2; }
a=$(realpath "$1")
b=$(realpath "$2")
pairs=${PAIRS:-21}

cmake --preset bench >/dev/null
cmake --build --preset bench --target generate_midi >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall seconds of one run, from the shell's microsecond clock.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", b - a}'
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for messages in 1000000 10000000; do
    build-bench/bench/generate_midi "$work/in.mid" "$messages"
    times_a=() times_b=() ratios=()
    for ((i = 0; i < pairs; i++)); do
        time_a=$(seconds "$a" log "$work/in.mid" "$work/a.txt")
        time_b=$(seconds "$b" log "$work/in.mid" "$work/b.txt")
        times_a+=("$time_a") times_b+=("$time_b")
        ratios+=("$(awk -v a="$time_a" -v b="$time_b" 'BEGIN {printf "%.4f", b / a}')")
    done
    cmp -s "$work/a.txt" "$work/b.txt" || { echo "the two builds wrote different logs" >&2; exit 1; }
    printf '%9d messages, %d pairs: A %.4f s, B %.4f s, B / A %.4f\n' "$messages" "$pairs" \
        "$(median "${times_a[@]}")" "$(median "${times_b[@]}")" "$(median "${ratios[@]}")"
done
