# What goals.sh and peers.sh share, sourced by them: building, paired rows, and the table.
#
# A row runs two commands in pairs (bench/PairedRuns.cpp) and records the median ratio A / B with
# its quartiles, each side's median wall time and peak, and whether the target holds:
#
#   row LABEL A_NAME B_NAME TARGET PAIRS [--same FILE_A FILE_B] [--no-sync] [paired_runs options] A... -- B...
#
# TARGET is "<= 1.2", ">= 6", "" (reported only) and so on. With --same, the row also checks that
# the two commands wrote the same bytes (for the converters that are limits only when they do), and
# removes each file before every run of its command. Every run starts with the system's written data on disk
# (paired_runs --sync), so that none pays for writing back another's output, unless --no-sync
# (for runs of milliseconds, which a sync just before slows by more than they write).
# After a row, row_a_kib and row_b_kib hold the peaks and row_a_s the median time of A.
#
# Rows whose label does not match $only (an extended regular expression, empty for all) are
# skipped. Progress goes to standard error; print_table writes the table to standard output.

# The machine is shared: builds run at most 6 jobs unless told otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=$bench_root/build-bench
bench_tools=$bench_build/bench
only=${only:-}
table_rows=()
goals_total=0
goals_missed=0
row_a_kib=0
row_b_kib=0
row_a_s=0
row_verdict=""

# Builds everything of the bench preset (the tool, the module, the benchmarks and bench/'s tools).
bench_build_all() {
    if [ ! -f "$bench_build/CMakeCache.txt" ]; then (cd "$bench_root" && cmake --preset bench >/dev/null); fi
    (cd "$bench_root" && cmake --build --preset bench >/dev/null)
}

# Whether `value` meets `target` ("<= 1.2", "< 1024", ">= 6"); an empty target is always met.
meets() {
    local value=$1 target=$2
    [ -n "$target" ] || return 0
    awk -v v="$value" -v op="${target%% *}" -v t="${target#* }" 'BEGIN {
        if (op == "<=") exit !(v <= t); if (op == "<") exit !(v < t)
        if (op == ">=") exit !(v >= t); if (op == ">") exit !(v > t); exit 1 }'
}

# The command that repeats the rows matching `regex` (default: the row LABEL alone), for the
# table's last column: regular-expression characters of the label stand for themselves as ".".
repeat_command() {
    local regex=${2:-}
    if [ -z "$regex" ]; then
        regex="^$(sed "s/[][(){}.*+?^\$|\\']/./g" <<<"$1")\$"
    fi
    echo "\`bash bench/goals.sh --only '$regex'\`"
}

# Appends a row to the table: LABEL A B A_TIME B_TIME RATIO A_PEAK B_PEAK TARGET VERDICT [REGEX],
# and the command that repeats it (REGEX: the rows it needs, when not its label alone).
add_row() {
    local line="|" cell
    for cell in "${@:1:10}"; do line+=" $cell |"; done
    line+=" $(repeat_command "$1" "${11:-}") |"
    table_rows+=("$line")
}

# Sets row_verdict for `value` against `target`, counting the goals.
verdict() {
    local value=$1 target=$2
    row_verdict=""
    [ -n "$target" ] || return 0
    goals_total=$((goals_total + 1))
    if meets "$value" "$target"; then
        row_verdict=yes
    else
        goals_missed=$((goals_missed + 1))
        row_verdict="**no**"
    fi
}

selected() { [ -z "$only" ] || grep -Eq -- "$only" <<<"$1"; }

kib_to_mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

row() {
    local label=$1 a_name=$2 b_name=$3 target=$4 pairs=$5
    shift 5
    row_a_kib="" row_b_kib="" row_a_s=""
    selected "$label" || return 0
    local same_a="" same_b="" options=(--machine --pairs "$pairs") sync=--sync
    if [ "${1:-}" = --same ]; then
        same_a=$2 same_b=$3
        options+=(--clear-a "$same_a" --clear-b "$same_b")
        shift 3
    fi
    if [ "${1:-}" = --no-sync ]; then
        sync=""
        shift
    fi
    [ -z "$sync" ] || options+=("$sync")
    echo "bench: $label" >&2
    local line
    if ! line=$("$bench_tools/paired_runs" "${options[@]}" "$@"); then
        goals_missed=$((goals_missed + 1))
        goals_total=$((goals_total + 1))
        add_row "$label" "$a_name" "$b_name" "" "" "(a run failed)" "" "" "$target" "**failed**"
        return 0
    fi
    local -A r=()
    local pair
    for pair in $line; do r[${pair%%=*}]=${pair#*=}; done
    row_a_kib=${r[a_kib]}
    row_b_kib=${r[b_kib]}
    row_a_s=${r[a_s]}
    local ratio shown
    ratio=${r[ratio]}
    shown=$(awk -v m="$ratio" -v a="${r[ratio_q1]}" -v b="${r[ratio_q3]}" \
        'BEGIN {printf "%.3f (%.3f–%.3f)", m, a, b}')
    verdict "$ratio" "$target"
    local result=$row_verdict
    if [ -n "$same_a" ] && ! cmp -s "$same_a" "$same_b"; then
        if [ -z "$target" ]; then
            goals_total=$((goals_total + 1))
            goals_missed=$((goals_missed + 1))
        elif [ "$result" = yes ]; then
            goals_missed=$((goals_missed + 1))
        fi
        result="**outputs differ**"
    fi
    add_row "$label" "$a_name" "$b_name" "${r[a_s]}" "${r[b_s]}" "$shown" \
        "$(kib_to_mib "${r[a_kib]}")" "$(kib_to_mib "${r[b_kib]}")" "$target" "$result"
}

# A row of one measured value (a peak, a growth) against its target; nothing when it was not
# measured (its row failed or was not selected). REGEX selects the rows it comes from and itself.
value_row() {
    local label=$1 value=$2 target=$3 regex=$4
    selected "$label" && [ -n "$value" ] || return 0
    verdict "$value" "$target"
    add_row "$label" "" "" "" "" "$value" "" "" "$target" "$row_verdict" "$regex"
}

print_table() {
    echo "| row | A | B | A s | B s | A/B median (quartiles) | A peak MiB | B peak MiB | target | met | repeat with |"
    echo "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | --- | --- | --- |"
    printf '%s\n' "${table_rows[@]}"
    echo
    echo "$((goals_total - goals_missed)) of $goals_total goals met"
}
