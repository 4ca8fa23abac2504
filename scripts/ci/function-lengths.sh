#!/usr/bin/env bash
# No function of the module's code, the stand-in host or the shared test support is longer than 80 lines; prints
# the longest ones either way.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh universal-ctags
folders=(entry runtime pins eventlog platform host tests/support)
bash scripts/function-lengths.sh -n 5 "${folders[@]}"
bash scripts/function-lengths.sh --over 80 "${folders[@]}"
