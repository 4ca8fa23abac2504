#!/usr/bin/env bash
# Puts in .deps/windows/ what the Windows build needs beyond the cross compiler: pugixml's sources
# from Debian's source package (Debian ships the library for Linux only) and the headers of CLI11
# and nlohmann/json.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=.deps/windows
mkdir -p "$deps/include"
[ -e "$deps/include/CLI" ] || ln -s /usr/include/CLI "$deps/include/CLI"
[ -e "$deps/include/nlohmann" ] || ln -s /usr/include/nlohmann "$deps/include/nlohmann"
[ -f "$deps/pugixml-src/src/pugixml.cpp" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! apt-get source --print-uris pugixml >/dev/null 2>&1; then
    # Source packages come from the same archive as the binary ones.
    $sudo tee /etc/apt/sources.list.d/notewarden-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -qq
fi
work=$(mktemp -d)
(cd "$work" && apt-get source --download-only pugixml >/dev/null 2>&1)
mkdir -p "$deps/pugixml-src"
tar -xzf "$work"/pugixml_*.orig.tar.gz -C "$deps/pugixml-src" --strip-components=1
rm -rf "$work"
