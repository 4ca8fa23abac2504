#!/usr/bin/env bash
# Builds the fuzz preset (build-fuzz/, clang), runs each libFuzzer target for a bounded time in a
# scratch copy of its seed corpus (the repository's corpus is never written), then replays the
# committed corpus. Prints per target the runs made and the coverage reached; exits non-zero on
# any finding, leaving the scratch folder with the crashing input in place.
#
#   NOTEWARDEN_FUZZ_SECONDS   time per target (default 72: six minutes for the five)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${NOTEWARDEN_FUZZ_SECONDS:-72}
targets=(fuzz_log_playback fuzz_dispatch fuzz_lifecycle fuzz_smf_reader fuzz_log_commands)

cmake --preset fuzz
cmake --build --preset fuzz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/notewarden-fuzz.XXXXXX")
failed=()
summary=()
for target in "${targets[@]}"; do
    binary=build-fuzz/fuzz/$target
    work=$scratch/$target
    mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
    cp fuzz/corpus/"$target"/* "$work/corpus/"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$work/artifacts/")
    case $target in
        fuzz_log_playback) options+=(-dict=fuzz/log.dict -malloc_limit_mb=256) ;;
        fuzz_smf_reader) options+=(-dict=fuzz/midi.dict -malloc_limit_mb=64) ;;
        # The commands print for a person; the fuzzer's and the checkers' reports still come through.
        fuzz_log_commands) options+=(-dict=fuzz/log.dict -malloc_limit_mb=256 -close_fd_mask=3) ;;
        *) options+=(-malloc_limit_mb=256) ;;
    esac
    echo "== $target: fuzzing for ${seconds} s"
    status=0
    # The targets' scratch files go into the run's own folder.
    TMPDIR=$work/tmp "$binary" "${options[@]}" "$work/corpus" >"$work/log.txt" 2>&1 || status=$?
    done_line=$(grep -E '^Done [0-9]+ runs' "$work/log.txt" | tail -n 1 || true)
    cov_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log.txt" | tail -n 1 || true)
    echo "   ${done_line:-no final stats}"
    echo "   ${cov_line:-no coverage line}"
    summary+=("$target: ${done_line:-?} | $(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$cov_line" || echo 'cov: ?')")
    if [ "$status" -ne 0 ]; then
        echo "   FINDING (exit $status); log and input in $work"
        grep -E 'ERROR|expectation failed|SUMMARY|Test unit written' "$work/log.txt" | head -n 20 || true
        failed+=("$target")
        continue
    fi
    echo "== $target: replaying the committed corpus"
    if ! TMPDIR=$work/tmp "$binary" -timeout=10 -rss_limit_mb=2048 fuzz/corpus/"$target"/* >"$work/replay.txt" 2>&1; then
        echo "   FINDING in the committed corpus; log in $work/replay.txt"
        grep -E 'ERROR|expectation failed|SUMMARY|Running:' "$work/replay.txt" | tail -n 20 || true
        failed+=("$target (corpus)")
    fi
done

echo "== fuzz summary"
printf '   %s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzzing found problems in: ${failed[*]} (kept in $scratch)"
    exit 1
fi
rm -rf "$scratch"
echo "fuzzing found nothing"
