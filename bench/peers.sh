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

# Best wall time (s) and its peak resident size (KiB) over $runs runs of the command. The peak comes
# from /usr/bin/time -v; the wall time from the shell's microsecond clock around it, since time's
# own figure is in hundredths of a second, too coarse for runs of a tenth of a second.
measure() {
    local best="" peak="" wall rss start
    for ((i = 0; i < runs; i++)); do
        start=$EPOCHREALTIME
        /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
        wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", b - a}')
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
# The ten times larger file takes seconds, so /usr/bin/time's hundredths no longer round the ratio.
read -r log10_wall log10_rss < <(measure "$build/ovhost" log "$work/10m.mid" "$work/10m.txt")
read -r midicsv10_wall _ < <(measure midicsv "$work/10m.mid" "$work/10m.csv")
read -r play10_wall _ < <(measure "$build/ovhost" play "$work/10m.txt" "$work/10m-back.mid")
read -r csvmidi10_wall _ < <(measure csvmidi "$work/10m.csv" "$work/10m-csv-back.mid")

records=$(($(wc -l <"$work/1m.txt") - 3))
printf '%-34s %12s %12s %10s\n' "command" "1M wall s" "10M wall s" "peak KiB"
printf '%-34s %12s %12s %10s\n' "ovhost log" "$log_wall" "$log10_wall" "$log_rss / $log10_rss" \
    "midicsv" "$midicsv_wall" "$midicsv10_wall" "-" \
    "ovhost play" "$play_wall" "$play10_wall" "-" "csvmidi" "$csvmidi_wall" "$csvmidi10_wall" "-"
echo "records logged from the 1M file: $records"
awk -v a="$log10_wall" -v b="$midicsv10_wall" -v c="$log_wall" -v d="$midicsv_wall" \
    'BEGIN {printf "ovhost log / midicsv:  %.3f on 10M messages, %.3f on 1M (target <= 0.5)\n", a / b, c / d}'
awk -v a="$play10_wall" -v b="$csvmidi10_wall" -v c="$play_wall" -v d="$csvmidi_wall" \
    'BEGIN {printf "ovhost play / csvmidi: %.3f on 10M messages, %.3f on 1M (target <= 0.5)\n", a / b, c / d}'
echo "peak growth of ovhost log from 1M to 10M messages: $((log10_rss - log_rss)) KiB (target < 1024)"
