#!/usr/bin/env bash
# Every performance goal in one run: each path against its limit or baseline, as the median of
# pairwise ratios of paired runs (A B, B A, ...), on the realistic generated files (4 and 16
# tracks, 1M and 10M messages) and the first round's files; prints a markdown table with the
# times, ratios and quartiles, peaks and whether each target holds.
#
#   bash bench/goals.sh                  # everything (about 15 minutes)
#   bash bench/goals.sh --quick          # 1M-message files only, fewer pairs (a few minutes)
#   bash bench/goals.sh --only 'show'    # only the rows whose label matches (an extended regex)
#   bash bench/goals.sh --keep DIR       # keep the generated files and outputs in DIR
#   bash bench/goals.sh --baseline REV   # the revision whose `diff` is "today's" (default below)
#   bash bench/goals.sh --no-baseline    # skip that row (and its build)
#
# Installs midicsv when missing and builds the bench preset (and, for the diff row, the baseline
# revision once, into build-bench/baseline-REV/). Exit status 1 when a goal is missed, 2 on an
# error. Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

# Main before the second round's changes (and the aligning diff): the "today" of `diff`'s goal.
baseline=04d516da1013aac7ed9d315513c78f55015b8023
quick=""
keep=""
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=--quick; shift ;;
        --only) only=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --no-baseline) baseline=""; shift ;;
        *)
            echo "usage: bash bench/goals.sh [--quick] [--only REGEX] [--keep DIR] [--baseline REV | --no-baseline]" >&2
            exit 2
            ;;
    esac
done

command -v midicsv >/dev/null && command -v csvmidi >/dev/null || bash scripts/install-deps.sh midicsv
bash scripts/install-deps.sh
bench_build_all
if [ -n "$keep" ]; then
    work=$keep
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/notewarden-goals.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
echo "bench: making the files in $work" >&2
bash bench/make-files.sh "$work" $quick
out=$work/out
mkdir -p "$out"
ovhost=$bench_build/ovhost
tools=$bench_tools

sizes=(1m 10m)
pairs_for=([0]=9 [1]=5)
startup_pairs=41
bench_repetitions=5
if [ -n "$quick" ]; then
    sizes=(1m)
    pairs_for=([0]=5)
    startup_pairs=21
    bench_repetitions=3
fi
declare -A peak=()
name_of() { case $1 in 1m) echo 1M ;; 10m) echo 10M ;; esac; }

# The revision's ovhost, built once with optimisation beside this one's; empty when unavailable.
baseline_tool() {
    local rev=$1 dir
    git rev-parse -q --verify "$rev^{commit}" >/dev/null 2>&1 || return 0
    dir=$bench_build/baseline-$(git rev-parse --short=12 "$rev")
    if [ ! -x "$dir/build/ovhost" ]; then
        echo "bench: building the baseline $rev in $dir" >&2
        rm -rf "$dir"
        mkdir -p "$dir/src"
        git archive "$rev" | tar -x -C "$dir/src"
        cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOTEWARDEN_BUILD_TESTS=OFF \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
        cmake --build "$dir/build" --target ovhost >/dev/null
    fi
    echo "$dir/build/ovhost"
}
today_ovhost=""
if [ -n "$baseline" ]; then
    for n in 1M 10M; do
        for variant in jitter lossy; do selected "diff $n, $variant, against today's diff" && wanted=yes; done
    done
fi
if [ -n "${wanted:-}" ]; then
    today_ovhost=$(baseline_tool "$baseline")
    [ -n "$today_ovhost" ] || echo "bench: revision $baseline is not in this clone; no row against today's diff" >&2
fi

# The converters are limits only while they write what the tool writes.
label="yardsticks: the same bytes as the tool (bench/check-yardsticks.sh)"
if selected "$label"; then
    echo "bench: $label" >&2
    checked=$(bash bench/check-yardsticks.sh 2>&1 | tail -1) || true
    goals_total=$((goals_total + 1))
    if [[ $checked =~ ^([0-9]+)\ of\ ([0-9]+)\  ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; then
        add_row "$label" "" "" "" "" "$checked" "" "" "all" "yes"
    else
        goals_missed=$((goals_missed + 1))
        add_row "$label" "" "" "" "" "$checked" "" "" "all" "**no**"
    fi
fi

for index in "${!sizes[@]}"; do
    size=${sizes[$index]}
    n=$(name_of "$size")
    pairs=${pairs_for[$index]}
    for tracks in 4 16; do
        midi=$work/real-$size-$tracks.mid
        row "log $n, $tracks tracks" "ovhost log" "log yardstick" "<= 1.2" "$pairs" \
            --same "$out/log-a.txt" "$out/log-b.txt" \
            "$ovhost" log "$midi" "$out/log-a.txt" -- "$tools/log_yardstick" "$midi" "$out/log-b.txt"
        [ "$tracks" != 4 ] || peak[log-$size]=$row_a_kib
    done
    for tracks in 4 16; do
        log=$work/real-$size-$tracks.txt
        row "play $n, $tracks tracks" "ovhost play" "play yardstick" "<= 1.5" "$pairs" \
            --same "$out/play-a.mid" "$out/play-b.mid" \
            "$ovhost" play "$log" "$out/play-a.mid" -- "$tools/play_yardstick" "$log" "$out/play-b.mid"
        [ "$tracks" != 4 ] || peak[play-$size]=$row_a_kib
    done

    log=$work/real-$size-4.txt
    jitter=$work/real-$size-4-jitter.txt
    lossy=$work/real-$size-4-lossy.txt
    if selected "show $n"; then
        "$ovhost" show "$log" >"$out/show-a.txt"
        shown=$(wc -c <"$out/show-a.txt")
        row "show $n" "ovhost show" "read, write as much" "<= 3" "$pairs" \
            --out-a "$out/show-a.txt" --out-b "$out/show-b.txt" \
            "$ovhost" show "$log" -- "$tools/io_limit" --write "$shown" "$log"
        peak[show-$size]=$row_a_kib
    fi
    row "plot $n" "ovhost plot" "read the log" "<= 10" "$pairs" --clear-a "$out/plot.svg" \
        "$ovhost" plot "$log" "$out/plot.svg" -- "$tools/io_limit" "$log"
    [ -z "$row_a_kib" ] || value_row "plot $n: peak MiB" "$(kib_to_mib "$row_a_kib")" "<= 64" "^plot $n"
    row "plot --compare $n" "ovhost plot --compare" "read both logs" "" "$pairs" --clear-a "$out/plot.svg" \
        "$ovhost" plot "$log" "$out/plot.svg" --compare "$jitter" -- "$tools/io_limit" "$log" "$jitter"
    [ -z "$row_a_kib" ] || value_row "plot --compare $n: peak MiB" "$(kib_to_mib "$row_a_kib")" "<= 64" \
        "^plot --compare $n"
    # Against a log timed otherwise, and against one that also lost and doubled messages.
    for variant in jitter lossy; do
        other=$work/real-$size-4-$variant.txt
        row "diff $n, $variant" "ovhost diff" "wc -l of both" "" "$pairs" --accept 0,1 \
            "$ovhost" diff "$log" "$other" -- wc -l "$log" "$other"
        peak[diff-$variant-$size]=$row_a_kib
        [ -n "$today_ovhost" ] || continue
        row "diff $n, $variant, against today's diff" "ovhost diff" "diff of ${baseline:0:7}" "<= 1.5" "$pairs" \
            --accept 0,1 "$ovhost" diff "$log" "$other" -- "$today_ovhost" diff "$log" "$other"
    done
done

pairs=${pairs_for[0]}
row "play of 10-digit times against 8-digit (1M, blocks of 2^20)" "ovhost play, 10 digits" "ovhost play, 8 digits" \
    "<= 1.05" "$pairs" --clear-a "$out/digits-a.mid" --clear-b "$out/digits-b.mid" \
    "$ovhost" play --block-size 1048576 "$work/digits-10.txt" "$out/digits-a.mid" -- \
    "$ovhost" play --block-size 1048576 "$work/digits-8.txt" "$out/digits-b.mid"
row "start-up: log of a 10 kB file" "ovhost log" "midicsv" "<= 1.0" "$startup_pairs" --no-sync \
    --clear-a "$out/small-a.txt" --clear-b "$out/small-b.csv" \
    "$ovhost" log "$work/small.mid" "$out/small-a.txt" -- midicsv "$work/small.mid" "$out/small-b.csv"
# The same from copies of both programs made alike. The linker writes ovhost and the module in
# 4 kB pieces, which the page cache keeps as 4 kB pages, each mapped on its own at every start; a
# copy written in large pieces (or a file read back from disk) is cached in larger ones, and a
# freshly linked ovhost starts some 5 % slower than a copy of itself. midicsv is copied too, so
# that neither program's row depends on how its file came into the cache.
if selected "start-up, copies: "; then
    mkdir -p "$work/programs"
    cp "$ovhost" "$bench_build/Notewarden.ovm" "$(command -v midicsv)" "$(type -P true)" "$work/programs/"
fi
row "start-up, copies: log of a 10 kB file" "copy of ovhost log" "copy of midicsv" "" "$startup_pairs" --no-sync \
    --clear-a "$out/small-a.txt" --clear-b "$out/small-b.csv" \
    "$work/programs/ovhost" log "$work/small.mid" "$out/small-a.txt" -- \
    "$work/programs/midicsv" "$work/small.mid" "$out/small-b.csv"
# What the machine takes of that row before either program works: a C program that returns at
# once, against midicsv's whole run. Where starting a process costs much (a virtual machine in which
# a page fault or a `cpuid` costs microseconds), it is most of midicsv's time, and what is left
# for the module, the files and the messages against midicsv's work is the less.
row "start-up, copies: a program that returns at once" "copy of true" "copy of midicsv" "" "$startup_pairs" \
    --no-sync --clear-b "$out/small-b.csv" \
    "$work/programs/true" -- "$work/programs/midicsv" "$work/small.mid" "$out/small-b.csv"

# The first round's figures against the peers, on its own files and on the realistic ones.
for index in "${!sizes[@]}"; do
    size=${sizes[$index]}
    n=$(name_of "$size")
    for kind in plain real; do
        base=$work/$kind-$size
        [ "$kind" = plain ] || base=$work/real-$size-4
        what=$([ "$kind" = plain ] && echo "first round's file" || echo "realistic, 4 tracks")
        row "first round: log $n, $what" "ovhost log" "midicsv" "<= 0.5" "${pairs_for[$index]}" \
            --clear-a "$out/peer-a.txt" --clear-b "$out/peer.csv" \
            "$ovhost" log "$base.mid" "$out/peer-a.txt" -- midicsv "$base.mid" "$out/peer.csv"
        peak[peer-log-$kind-$size]=$row_a_kib
        if selected "first round: play $n, $what"; then
            midicsv "$base.mid" "$out/peer.csv"
            row "first round: play $n, $what" "ovhost play" "csvmidi" "<= 0.5" "${pairs_for[$index]}" \
                --clear-a "$out/peer-a.mid" --clear-b "$out/peer-b.mid" \
                "$ovhost" play "$base.txt" "$out/peer-a.mid" -- csvmidi "$out/peer.csv" "$out/peer-b.mid"
        fi
    done
done
if [ -z "$quick" ]; then
    for kind in plain real; do
        [ -n "${peak[peer-log-$kind-1m]:-}" ] && [ -n "${peak[peer-log-$kind-10m]:-}" ] || continue
        value_row "first round: log peak growth from 1M to 10M, $kind files, KiB" \
            "$((peak[peer-log-$kind-10m] - peak[peer-log-$kind-1m]))" "< 1024" "^first round: log"
    done
    for path in log play show diff-jitter diff-lossy; do
        [ -n "${peak[$path-1m]:-}" ] && [ -n "${peak[$path-10m]:-}" ] || continue
        value_row "${path/-/, } memory: peak growth from 1M to 10M, KiB" "$((peak[$path-10m] - peak[$path-1m]))" \
            "< 1024" "^${path%%-*}"
    done
fi

# The module's hot paths, from the benchmarks (medians of repetitions, interleaved at random).
benchmark_row() {
    local label=$1 numerator=$2 denominator=$3 target=$4
    selected "$label" || return 0
    local ratio=""
    ratio=$(awk -F, -v a="${numerator}_median" -v b="${denominator}_median" '
        function seconds(t, unit) { return t * (unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1) }
        { gsub(/"/, "", $1) } $1 == a { x = seconds($3, $5) } $1 == b { y = seconds($3, $5) }
        END { if (x == "" || y == "") exit 1; printf "%.3f", x / y }' "$work/bench.csv") || true
    if [ -z "$ratio" ]; then
        goals_total=$((goals_total + 1))
        goals_missed=$((goals_missed + 1))
        add_row "$label" "$numerator" "$denominator" "" "" "(not in the output)" "" "" "$target" "**failed**"
        return 0
    fi
    verdict "$ratio" "$target"
    add_row "$label" "$numerator" "$denominator" "" "" "$ratio" "" "" "$target" "$row_verdict"
}
benchmark_rows=(
    "benchmark: dispatch, 8 events at one time / at distinct times|Dispatch_ProcessBlockOneTime/events:8|Dispatch_ProcessBlock/events:8|<= 1.1"
    "benchmark: reader, 10-digit times / 8-digit|LogRead_ReaderTenDigitTimes|LogRead_Reader|<= 1.05"
    "benchmark, first round: dispatch, 0 events / direct routine|Dispatch_ProcessBlock/events:0|Dispatch_DirectRoutine/events:0|<= 1.5"
    "benchmark, first round: dispatch, 8 events / direct routine|Dispatch_ProcessBlock/events:8|Dispatch_DirectRoutine/events:8|<= 3"
    "benchmark, first round: log writing, fprintf baseline / writer|LogWrite_FprintfPerTemplate|LogWrite_Record|>= 6"
    "benchmark, first round: log writing, writer / fwrite limit|LogWrite_Record|LogWrite_FwriteFormatted|<= 1.5"
    "benchmark, first round: log reading, scanf baseline / reader|LogRead_ScanfBaseline|LogRead_Reader|>= 8"
    "benchmark, first round: log reading, reader / memchr limit|LogRead_Reader|LogRead_BlocksAndMemchr|<= 3"
)
any_benchmark=""
for entry in "${benchmark_rows[@]}"; do selected "${entry%%|*}" && any_benchmark=yes; done
if [ -n "$any_benchmark" ]; then
    echo "bench: notewarden_bench" >&2
    # The paired reading benchmark reports its ratio as counters of its own, which the CSV of the
    # others cannot hold: it runs on its own below.
    "$tools/notewarden_bench" --benchmark_repetitions="$bench_repetitions" --benchmark_report_aggregates_only=true \
        --benchmark_enable_random_interleaving=true --benchmark_out="$work/bench.csv" --benchmark_out_format=csv \
        --benchmark_filter=-LogRead_TenAgainstEightDigitTimes \
        >"$work/bench.log" 2>&1 || { cat "$work/bench.log" >&2; exit 2; }
    for entry in "${benchmark_rows[@]}"; do
        IFS='|' read -r label numerator denominator target <<<"$entry"
        benchmark_row "$label" "$numerator" "$denominator" "$target"
    done
fi

# The reader on 10-digit times against 8-digit ones in pairs within one process (thread processor
# time, the median of the pairs' ratios), beside the line ends alone, which the longer lines cost.
paired_label="benchmark: reader, 10-digit times / 8-digit, paired"
if selected "$paired_label"; then
    echo "bench: LogRead_TenAgainstEightDigitTimes" >&2
    paired_out=$("$tools/notewarden_bench" --benchmark_filter='^LogRead_TenAgainstEightDigitTimes' 2>&1) ||
        { echo "$paired_out" >&2; exit 2; }
    paired_ratio=$(grep -oE '(^|[ ,])ten_over_eight=[0-9.]+' <<<"$paired_out" | tail -n 1 | cut -d= -f2)
    paired_limit=$(grep -oE 'limit_ten_over_eight=[0-9.]+' <<<"$paired_out" | tail -n 1 | cut -d= -f2)
    if [ -n "$paired_ratio" ]; then
        verdict "$paired_ratio" "<= 1.05"
        add_row "$paired_label (line ends alone: ${paired_limit:-?})" "LogReader, 10 digits" "LogReader, 8 digits" \
            "" "" "$paired_ratio" "" "" "<= 1.05" "$row_verdict"
    fi
fi

print_table
[ "$goals_missed" -eq 0 ] || exit 1
