#!/usr/bin/env bash
# Builds the module and the stand-in host, then runs the main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/ovhost ] && [ -f examples/example.mid ]; then
    out=build/example
    mkdir -p "$out"
    build/ovhost log examples/example.mid "$out/example-log.txt"
    build/ovhost play "$out/example-log.txt" "$out/example-played.mid"
    build/ovhost log "$out/example-played.mid" "$out/example-replayed-log.txt"
    build/ovhost diff "$out/example-log.txt" "$out/example-replayed-log.txt"
    build/ovhost show "$out/example-log.txt" | head -n 25
    build/ovhost plot "$out/example-log.txt" "$out/example-plot.svg" --compare "$out/example-replayed-log.txt"
    echo "outputs in $out/"
    echo "plot of the example (the log, with the replayed log drawn over it): $out/example-plot.svg, open it in a browser"
else
    build/tests/module_tests --gtest_filter='EventLogFile.*'
fi
