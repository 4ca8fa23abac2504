#!/usr/bin/env bash
# Prints the include graph between the top-level folders and fails when two of them include each
# other, directly or round a chain: folders depend one way.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh python3
python3 scripts/include-graph.py
