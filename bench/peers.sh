#!/usr/bin/env bash
# The tool end to end against peer converters, on generated MIDI files of 4 tracks:
#   ovhost log  IN.mid  OUT.txt   against  midicsv IN.mid OUT.csv
#   ovhost play OUT.txt BACK.mid  against  csvmidi OUT.csv BACK.mid
# and the peak memory of ovhost log on 1,000,000 and 10,000,000 messages. Prints wall times, the
# ratios (tool / peer, lower is better) and the peaks. Not run by CI.
#
#   bash bench/peers.sh            # builds the bench preset first
#   RUNS=5 bash bench/peers.sh     # best of 5 runs per command (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}

if ! command -v midicsv >/dev/null || ! command -v csvmidi >/dev/null; then
    bash scripts/install-deps.sh midicsv
fi
[ -x /usr/bin/time ] || bash scripts/install-deps.sh time
cmake --preset bench >/dev/null
cmake --build --preset bench --target ovhost generate_midi >/dev/null
build=build-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall time (s) and its peak resident size (KiB) over $runs runs of the command.
measure() {
    local best="" peak="" wall rss
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + p[j]; print s}' "$work/time.txt")
        rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$wall; fi
        if [ -z "$peak" ] || [ "$rss" -gt "$peak" ]; then peak=$rss; fi
    done
    echo "$best $peak"
}

"$build/bench/generate_midi" "$work/1m.mid" 1000000
"$build/bench/generate_midi" "$work/10m.mid" 10000000

read -r log_wall log_rss < <(measure "$build/ovhost" log "$work/1m.mid" "$work/1m.txt")
read -r midicsv_wall _ < <(measure midicsv "$work/1m.mid" "$work/1m.csv")
read -r play_wall _ < <(measure "$build/ovhost" play "$work/1m.txt" "$work/1m-back.mid")
read -r csvmidi_wall _ < <(measure csvmidi "$work/1m.csv" "$work/1m-csv-back.mid")
read -r log10_wall log10_rss < <(runs=1 measure "$build/ovhost" log "$work/10m.mid" "$work/10m.txt")

records=$(($(wc -l <"$work/1m.txt") - 3))
printf '%-34s %10s %10s\n' "command (1,000,000 messages)" "wall s" "peak KiB"
printf '%-34s %10s %10s\n' "ovhost log" "$log_wall" "$log_rss" "midicsv" "$midicsv_wall" "-" \
    "ovhost play" "$play_wall" "-" "csvmidi" "$csvmidi_wall" "-"
printf '%-34s %10s %10s\n' "ovhost log, 10,000,000 messages" "$log10_wall" "$log10_rss"
echo "records logged: $records"
awk -v a="$log_wall" -v b="$midicsv_wall" 'BEGIN {printf "ovhost log / midicsv:  %.3f (target <= 0.5)\n", a / b}'
awk -v a="$play_wall" -v b="$csvmidi_wall" 'BEGIN {printf "ovhost play / csvmidi: %.3f (target <= 0.5)\n", a / b}'
echo "peak growth of ovhost log from 1M to 10M messages: $((log10_rss - log_rss)) KiB (target < 1024)"
