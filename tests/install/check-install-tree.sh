#!/usr/bin/env bash
# Installs the build into a fresh folder and checks the tree: exactly the files of the expected list
# (so no test binary and nothing left over), none of them naming the build folder, and, where the
# tool runs here, the installed ovhost finding its installed module from an empty working folder.
#
#   check-install-tree.sh BUILD EXPECTED-LIST [--exe=SUFFIX] [--libdir=DIR] [--config=NAME]
#                         [--with=TAG]... [--run]
set -euo pipefail
build=$(cd "$1" && pwd -P)
expected=$2
shift 2
exe="" libdir=lib config="" run=0 tags=()
for argument in "$@"; do
    case $argument in
        --exe=*) exe=${argument#*=} ;;
        --libdir=*) libdir=${argument#*=} ;;
        --config=*) config=$(echo "${argument#*=}" | tr '[:upper:]' '[:lower:]') ;;
        --with=*) tags+=("${argument#*=}") ;;
        --run) run=1 ;;
        "") ;;
        *) echo "check-install-tree: unknown argument $argument" >&2; exit 2 ;;
    esac
done

[ -n "$config" ] || config=noconfig

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

want=$(grep -v '^#' "$expected" | while read -r tag path; do
    if [ -z "$path" ]; then
        path=$tag
    else
        case " ${tags[*]:-} " in *" ${tag//[\[\]]/} "*) ;; *) continue ;; esac
    fi
    path=${path//@EXE@/$exe}
    path=${path//@LIBDIR@/$libdir}
    echo "${path//@CONFIG@/$config}"
done | sort)
have=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
status=0
if [ "$want" != "$have" ]; then
    echo "FAIL: the install tree differs from $expected (- expected, + installed):"
    diff <(echo "$want") <(echo "$have") | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
    status=1
fi
if named=$(grep -rlF "$build" "$prefix"); then
    echo "FAIL: installed files naming the build folder $build:"
    echo "$named" | sed "s|^$prefix/|  |"
    status=1
fi
if [ "$run" = 1 ]; then
    empty=$(mktemp -d -p "$prefix")
    if ! out=$(cd "$empty" && "$prefix/bin/ovhost$exe" info 2>&1) ||
        [ "$(echo "$out" | head -1)" != "module: $prefix/lib/notewarden/Notewarden.ovm" ]; then
        echo "FAIL: the installed ovhost does not find the installed module:"
        echo "$out" | head -3
        status=1
    fi
fi
[ $status = 0 ] && echo "install tree: $(echo "$have" | wc -l) files as expected"
exit $status
