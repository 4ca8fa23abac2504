#!/usr/bin/env bash
# Makes the files the benchmarks run on, in DIR (created if need be), with the tools of build-bench/
# (built first with the bench preset):
#
#   bash bench/make-files.sh DIR [--quick]
#
#   real-1m-4.mid real-1m-16.mid      generate_realistic_midi: 1,000,000 messages in 4 and 16 tracks
#   real-10m-4.mid real-10m-16.mid    the same with 10,000,000 (not with --quick)
#   plain-1m.mid plain-10m.mid        generate_midi, the first round's files (4 tracks)
#   small.mid                         3,000 messages in 4 tracks, about 10 kB, for start-up
#   NAME.txt                          the log of each NAME.mid: ovhost log at 48 kHz, blocks of 256
#   real-*-jitter.txt                 log_variant jitter of each realistic 4-track log (times moved),
#                                     for diff and plot --compare
#   real-*-lossy.txt                  log_variant lossy of it (also messages dropped and doubled), for diff
#   digits-8.txt digits-10.txt        the 1M 4-track file logged at 32 kHz in blocks of 2^20 (every
#                                     time 8 digits or fewer), and that log shifted by 10^9 (10 digits)
#
# Every file is made afresh (the generators are deterministic, so the same each time).
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: bash bench/make-files.sh DIR [--quick]" >&2; exit 2; }
dir=$1
quick=${2:-}
mkdir -p "$dir"
build=$root/build-bench
if [ ! -f "$build/CMakeCache.txt" ]; then (cd "$root" && cmake --preset bench >/dev/null); fi
(cd "$root" && cmake --build --preset bench >/dev/null)
tools=$build/bench

sizes=(1m)
[ "$quick" = --quick ] || sizes+=(10m)
count() { case $1 in 1m) echo 1000000 ;; 10m) echo 10000000 ;; esac; }

for size in "${sizes[@]}"; do
    for tracks in 4 16; do
        "$tools/generate_realistic_midi" "$dir/real-$size-$tracks.mid" "$(count "$size")" --tracks "$tracks"
        "$build/ovhost" log -q "$dir/real-$size-$tracks.mid" "$dir/real-$size-$tracks.txt"
    done
    "$tools/log_variant" jitter 1 "$dir/real-$size-4.txt" "$dir/real-$size-4-jitter.txt"
    "$tools/log_variant" lossy 1 "$dir/real-$size-4.txt" "$dir/real-$size-4-lossy.txt"
    "$tools/generate_midi" "$dir/plain-$size.mid" "$(count "$size")"
    "$build/ovhost" log -q "$dir/plain-$size.mid" "$dir/plain-$size.txt"
done
"$tools/generate_realistic_midi" "$dir/small.mid" 3000
"$build/ovhost" log -q "$dir/small.mid" "$dir/small.txt"
"$build/ovhost" log -q --sample-rate 32000 --block-size 1048576 "$dir/real-1m-4.mid" "$dir/digits-8.txt"
"$tools/log_variant" shift 1000000000 "$dir/digits-8.txt" "$dir/digits-10.txt"
