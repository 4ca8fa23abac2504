#!/usr/bin/env bash
# Lists the longest function definitions under the given folders (default: the module's), longest
# first, as "lines  file:first-last  scope::name", from universal-ctags' start and end lines.
# Lambdas count as part of the function that holds them.
#
#   scripts/function-lengths.sh [-n COUNT] [--over LINES] [FOLDER...]
#
# With --over, prints only the functions longer than LINES and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

count=10
over=""
while [ $# -gt 0 ]; do
    case $1 in
        -n) count=$2; shift 2 ;;
        --over) over=$2; shift 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || set -- entry runtime pins eventlog platform
if ! ctags --version 2>/dev/null | grep -q "Universal Ctags"; then
    echo "function-lengths: needs universal-ctags (apt-get install universal-ctags)" >&2
    exit 2
fi

lengths=$(ctags -x --_xformat="%{line} %{end} %{scope} %N %F" --kinds-C++=f --fields=+ne \
    --languages=C++ --langmap=C++:+.h -R "$@" |
    awk '$2 != "" { scope = NF == 5 ? $3 "::" : ""; name = NF == 5 ? $4 : $3; file = $NF;
                    printf "%5d  %s:%d-%d  %s%s\n", $2 - $1 + 1, file, $1, $2, scope, name }' |
    sed 's/__anon[0-9a-f]*:://' | sort -k1,1nr -k2,2)

if [ -n "$over" ]; then
    long=$(awk -v limit="$over" '$1 > limit' <<<"$lengths")
    if [ -n "$long" ]; then
        echo "functions over $over lines:"
        echo "$long"
        exit 1
    fi
    echo "no function over $over lines in: $*"
    exit 0
fi
head -n "$count" <<<"$lengths"
