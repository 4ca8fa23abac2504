#!/usr/bin/env bash
# Set-up of the real-file test: fetches Debian packages that ship MIDI files with `apt-get download`
# (no installation, no root needed) into CACHE/debs, unpacks each with `dpkg-deb -x` into
# CACHE/root/PACKAGE, and lists their MIDI files in CACHE/files.txt as "PACKAGE<TAB>PATH" lines.
# Packages already in the cache are not fetched again. When a package cannot be fetched (no
# network, or no package lists: apt-get update), it says so and goes on: the test then skips that
# package, naming this script. Nothing is written outside CACHE.
#
#   tests/debian/fetch-midi-files.sh CACHE PACKAGE...
set -uo pipefail
cache=$1
shift
mkdir -p "$cache/debs" "$cache/root"

for tool in apt-get dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "fetch-midi-files: no $tool here, so no Debian MIDI files: the real-file test skips"
        : >"$cache/files.txt"
        exit 0
    fi
done

fetched=()
missing=()
for package in "$@"; do
    deb=$(ls "$cache/debs/${package}"_*.deb 2>/dev/null | head -n 1)
    if [ -z "$deb" ]; then
        # apt's own messages go to a log: as root it warns that it downloads unsandboxed.
        (cd "$cache/debs" && apt-get download -q "$package" >>"$cache/apt.log" 2>&1)
        deb=$(ls "$cache/debs/${package}"_*.deb 2>/dev/null | head -n 1)
    fi
    if [ -z "$deb" ]; then
        missing+=("$package")
        continue
    fi
    if [ ! -e "$cache/root/$package/.unpacked" ]; then
        rm -rf "${cache:?}/root/$package"
        if ! dpkg-deb -x "$deb" "$cache/root/$package"; then
            missing+=("$package")
            continue
        fi
        : >"$cache/root/$package/.unpacked"
    fi
    fetched+=("$package")
done

: >"$cache/files.txt.new"
for package in "${fetched[@]}"; do
    find "$cache/root/$package" -type f \( -iname '*.mid' -o -iname '*.midi' -o -iname '*.kar' -o -iname '*.rmi' \) |
        LC_ALL=C sort | sed "s|^|$package\t|" >>"$cache/files.txt.new"
done
mv "$cache/files.txt.new" "$cache/files.txt"

echo "fetch-midi-files: $(wc -l <"$cache/files.txt") MIDI files from ${#fetched[@]} packages in $cache"
if [ ${#missing[@]} -ne 0 ]; then
    echo "fetch-midi-files: could not fetch ${missing[*]} (no network, or apt's package lists missing:" \
         "apt-get update); see $cache/apt.log. The real-file test skips them."
fi
exit 0
