#!/usr/bin/env bash
# Runs the Linux and the Windows ovhost (under wine) on the same inputs and checks that they write
# byte-identical logs and MIDI files. Needs build/ and build-windows/ built.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/example.mid "$work/"
cd "$work"

status=0
for options in "" "--sample-rate 44100 --block-sizes 64,100,256,17" "--sample-rate 96000 --block-size 1024"; do
    # shellcheck disable=SC2086
    "$OLDPWD/build/ovhost" log $options example.mid linux.txt
    # shellcheck disable=SC2086
    wine "$OLDPWD/build-windows/ovhost.exe" log $options example.mid windows.txt
    # shellcheck disable=SC2086
    "$OLDPWD/build/ovhost" play $options linux.txt linux.mid
    # shellcheck disable=SC2086
    wine "$OLDPWD/build-windows/ovhost.exe" play $options windows.txt windows.mid
    if cmp -s linux.txt windows.txt && cmp -s linux.mid windows.mid; then
        echo "same bytes on Linux and Windows: log and play ${options:-with the defaults}"
    else
        echo "DIFFERENT on Linux and Windows: log or play ${options:-with the defaults}"
        status=1
    fi
done
exit $status
