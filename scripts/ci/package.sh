#!/usr/bin/env bash
# The install tree, the packages and the runtime for module authors, end to end:
#   1. The Linux build installed into a fresh prefix; the example module (examples/transpose) built
#      out of tree against that prefix alone, checked as every module is checked, and run through
#      the installed ovhost: every note moved exactly, everything else unchanged, at the same samples.
#   2. The Debian package: its control fields and its files, the install tree's.
#   3. Where the cross compiler and wine are present: the same example built against the installed
#      Windows tree, checked and run under wine (its output the same bytes as on Linux), and the
#      zip unpacked into an empty folder with ovhost.exe info run there.
#   4. The Debian package installed with apt-get, then ovhost --version, info and log of the
#      bundled example from PATH in an empty folder, and man ovhost; removed again. This part
#      installs into the system, so it refuses (and fails) where the package is installed already,
#      where something else holds its files, or where it would pull in other packages; it always
#      removes what it installed.
# Uses build/ and build-windows/ as scripts/test.sh leaves them, building what is out of date.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
bash scripts/install-deps.sh dpkg-dev man-db python3 unzip

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
work=$(mktemp -d)
installed_package=0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
cleanup() {
    if [ "$installed_package" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -qq notewarden >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# Builds examples/transpose out of tree into $1 against the prefix $2, with the extra arguments.
build_example() {
    local folder=$1 prefix=$2
    shift 2
    cmake -S examples/transpose -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic" \
        "$@" >/dev/null
    cmake --build "$folder" >/dev/null
    grep -qx "ovm-runtime_DIR:PATH=$prefix/lib/cmake/ovm-runtime" "$folder/CMakeCache.txt" ||
        fail "the example in $folder did not use the runtime installed in $prefix"
}

# Checks that the log $2 is the log $1 with every note message moved by $3 semitones (dropped when
# it leaves 0..127) and every other record as it stands, at the same sample.
check_transposed() {
    python3 - "$@" <<'PYTHON'
import sys

def records(path):
    with open(path, newline="") as log:
        lines = log.read().split("\r\n")[3:]
    return [(int(line.split(",")[0]), bytes.fromhex(line.split(",")[1])) for line in lines if line]

original, moved, semitones = records(sys.argv[1]), records(sys.argv[2]), int(sys.argv[3])
expected, notes = [], 0
for sample, message in original:
    if len(message) == 3 and message[0] & 0xE0 == 0x80:
        notes += 1
        if not 0 <= message[1] + semitones <= 127:
            continue
        message = bytes([message[0], message[1] + semitones, message[2]])
    expected.append((sample, message))
if notes == 0:
    sys.exit("FAIL: the example holds no notes to move")
if moved != expected:
    first = next(i for i, pair in enumerate(zip(moved + [None] * len(expected), expected + [None] * len(moved)))
                 if pair[0] != pair[1])
    sys.exit(f"FAIL: record {first}: expected {expected[first:first + 1]}, got {moved[first:first + 1]}")
print(f"transposed by {semitones}: {notes} notes moved, {len(original) - notes} other messages unchanged, "
      f"every one at its sample")
PYTHON
}

# 1. The install tree, and the example built against it alone and run through the installed ovhost.
linux_tree() {
    echo "== install tree and the example module built against it (Linux)"
    prefix=$work/prefix
    cmake --install build --prefix "$prefix" >/dev/null
    (cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/install-list.txt"
    sed 's/^/  /' "$work/install-list.txt"
    build_example "$work/transpose" "$prefix"
    build/tests/module_conformance_tests --module "$work/transpose/Transpose.ovm" \
        --description examples/transpose/Transpose.xml --gtest_brief=1
    ovhost=$prefix/bin/ovhost
    "$ovhost" info --module "$work/transpose/Transpose.ovm"
    "$ovhost" process --module "$work/transpose/Transpose.ovm" --plugin "OV Transpose" --pin 0=5 \
        --block-sizes 64,100,256 examples/example.mid "$work/moved.mid"
    "$ovhost" log examples/example.mid "$work/original.txt"
    "$ovhost" log "$work/moved.mid" "$work/moved.txt"
    check_transposed "$work/original.txt" "$work/moved.txt" 5
}

# 2. The Debian package: its fields and files.
debian_package() {
    echo "== Debian package"
    cpack --config build/CPackConfig.cmake -G DEB -B "$work/deb" >/dev/null
    deb=$(echo "$work"/deb/notewarden_*.deb)
    [ -f "$deb" ] || fail "cpack made no notewarden_*.deb"
    echo "$(basename "$deb"):"
    dpkg-deb -I "$deb"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = notewarden ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
    [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
    [ -n "$(field Description | head -1)" ] && [ "$(field Description | wc -l)" -gt 1 ] ||
        fail "Description needs a summary and a long text"
    # What dpkg-shlibdeps found the binaries need, by package name: the package of every shared
    # library the tool and the module load (only the C library where they carry the C++ runtime).
    depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g')
    needed_packages=$(for binary in build/ovhost build/Notewarden.ovm; do
        ldd "$binary" | awk '/=>/ { print $3 } !/=>/ && $1 ~ /^\// { print $1 }'
    done | sort -u | while read -r library; do
        dpkg -S "$library" 2>/dev/null | sed -n '1s/:.*//p'
    done | sort -u)
    grep -qx libc6 <<<"$needed_packages" || fail "found no package of the C library among: $needed_packages"
    for needed in $needed_packages; do
        grep -qx "$needed" <<<"$depends" || fail "Depends lacks $needed: $(field Depends)"
    done
    # JACK's library is loaded by `ovhost live` alone, at run time: recommended, never a dependency.
    ! grep -q '^libjack' <<<"$needed_packages" || fail "ovhost links JACK's library: $needed_packages"
    ! grep -q '^libjack' <<<"$depends" || fail "Depends names JACK's library: $(field Depends)"
    [ "$(field Recommends)" = "libjack-jackd2-0 | libjack0" ] ||
        fail "Recommends: \"$(field Recommends)\", JACK's library (libjack-jackd2-0 | libjack0) is needed there"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >"$work/deb-list.txt"
    cmp -s "$work/deb-list.txt" "$work/install-list.txt" ||
        fail "the package's files differ from the install tree's: $(diff "$work/install-list.txt" "$work/deb-list.txt" | grep '^[<>]')"
}

# 3. The Windows tree, the example built against it, and the zip.
windows_tree() {
    echo "== Windows"
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
        echo "Windows part SKIPPED: it needs Debian's g++-mingw-w64-x86-64 and wine" \
            "(bash scripts/install-deps.sh g++-mingw-w64-x86-64 wine installs them)."
        return
    fi
    export WINEDEBUG=-all WINEPREFIX="$repo/build-windows/wine-prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
    bash scripts/windows-deps.sh
    cmake --preset windows >/dev/null
    cmake --build --preset windows >/dev/null
    windows_prefix=$work/windows-prefix
    cmake --install build-windows --prefix "$windows_prefix" >/dev/null
    build_example "$work/transpose-windows" "$windows_prefix" --toolchain "$repo/cmake/mingw-w64-x86_64.cmake"
    # Paths as a Windows program takes them: one starting with "/" would read as an option there.
    windows_path() { winepath -w "$1" 2>/dev/null; }
    windows_example=$(windows_path "$work/transpose-windows/Transpose.ovm")
    wine build-windows/tests/module_conformance_tests.exe --module "$windows_example" \
        --description examples/transpose/Transpose.xml --gtest_brief=1
    wine "$windows_prefix/bin/ovhost.exe" process --module "$windows_example" --plugin "OV Transpose" --pin 0=5 \
        --block-sizes 64,100,256 examples/example.mid "$(windows_path "$work/moved-windows.mid")"
    cmp -s "$work/moved.mid" "$work/moved-windows.mid" || fail "the example moves notes differently on Windows"
    echo "the example built for Windows moves the same notes to the same bytes"

    cpack --config build-windows/CPackConfig.cmake -G ZIP -B "$work/zip" >/dev/null
    zip=$(echo "$work"/zip/notewarden-*.zip)
    [ -f "$zip" ] || fail "cpack made no notewarden-*.zip"
    mkdir "$work/unzipped"
    unzip -q "$zip" -d "$work/unzipped"
    top=$work/unzipped/$(basename "$zip" .zip)
    (cd "$top" && find . -type f | sed 's|^\./||' | sort) >"$work/zip-list.txt"
    (cd "$windows_prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/windows-list.txt"
    cmp -s "$work/zip-list.txt" "$work/windows-list.txt" ||
        fail "the zip's files differ from the install tree's: $(diff "$work/windows-list.txt" "$work/zip-list.txt" | grep '^[<>]')"
    echo "$(basename "$zip"): $(wc -l <"$work/zip-list.txt") files, as the install tree"
    (cd "$top" && wine bin/ovhost.exe info >"$work/zip-info.txt") || fail "ovhost.exe info in the unpacked zip: $(cat "$work/zip-info.txt")"
    grep -q '^module: .*lib.notewarden.Notewarden\.ovm' "$work/zip-info.txt" || fail "ovhost.exe info: $(head -1 "$work/zip-info.txt")"
    echo "unpacked zip: ovhost.exe info finds $(head -1 "$work/zip-info.txt" | sed 's/^module: //')"
}

# 4. The package installed into this system, run from PATH and removed again: last, so that a
# refusal to touch the system hides none of the other checks.
package_round_trip() {
    echo "== Debian package installed, run and removed"
    if dpkg-query -W -f='${Status}' notewarden 2>/dev/null | grep -q "install ok installed"; then
        fail "REFUSED to install the package: notewarden $(dpkg-query -W -f='${Version}' notewarden) is installed" \
            "on this machine already; remove it, or run this elsewhere"
    fi
    for path in /usr/bin/ovhost /usr/lib/notewarden; do
        [ ! -e "$path" ] || fail "REFUSED to install the package: $path exists and belongs to no notewarden package"
    done
    [ -z "$sudo" ] || command -v sudo >/dev/null || fail "REFUSED to install the package: not root and no sudo"
    # Only the package itself is installed and removed again: what it depends on must be there already.
    others=$(apt-get install -s "$deb" 2>/dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx notewarden || true)
    [ -z "$others" ] || fail "REFUSED to install the package: it would also install $(echo $others); install those first"
    installed_package=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >/dev/null
    empty=$(mktemp -d -p "$work")
    (
        cd "$empty"
        [ "$(command -v ovhost)" = /usr/bin/ovhost ] || fail "ovhost on PATH is $(command -v ovhost)"
        ovhost --version | grep -qF "$version" || fail "ovhost --version says $(ovhost --version)"
        echo "ovhost --version: $(ovhost --version)"
        ovhost info >info.txt || fail "ovhost info: $(cat info.txt)"
        [ "$(head -1 info.txt)" = "module: /usr/lib/notewarden/Notewarden.ovm" ] || fail "ovhost info: $(head -1 info.txt)"
        ovhost log "$repo/examples/example.mid" example-log.txt
        cmp -s example-log.txt "$work/original.txt" || fail "the installed ovhost logs the example differently"
        echo "installed ovhost: info finds /usr/lib/notewarden/Notewarden.ovm; log of the example from an empty folder"
        [ -f /usr/share/man/man1/ovhost.1 ] || fail "the package holds no man page"
        MANWIDTH=80 man -P cat ovhost >man.txt 2>man-errors.txt || fail "man ovhost: $(cat man-errors.txt)"
        grep -q "ovhost" man.txt && [ ! -s man-errors.txt ] || fail "man ovhost renders badly: $(head -3 man-errors.txt)"
        echo "man ovhost: $(wc -l <man.txt) lines"
    ) || exit 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -qq notewarden >/dev/null
    installed_package=0
    [ ! -e /usr/bin/ovhost ] && [ ! -e /usr/lib/notewarden ] || fail "removing the package left its files"
    echo "package installed, run and removed"
}

linux_tree
debian_package
windows_tree
package_round_trip
