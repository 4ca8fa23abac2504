#!/usr/bin/env bash
# Builds everything and runs the whole test suite: Linux first, then the Windows module and tools
# (cross-built with mingw-w64, run under wine) where the cross compiler and wine are present.
# NOTEWARDEN_SANITIZERS=1 adds the AddressSanitizer/UndefinedBehaviorSanitizer build (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --workflow --preset default
if [ "${NOTEWARDEN_SANITIZERS:-0}" = 1 ]; then
    cmake --workflow --preset asan
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    bash scripts/windows-deps.sh
    # A wine prefix of the build's own, made once before the tests start many wine processes.
    mkdir -p build-windows
    WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
        wineboot --init >/dev/null 2>&1 || true
    cmake --workflow --preset windows
    bash scripts/compare-platforms.sh
else
    echo "Windows suite SKIPPED: it needs Debian's g++-mingw-w64-x86-64 and wine" \
         "(bash scripts/install-deps.sh g++-mingw-w64-x86-64 wine installs them)."
fi
