#!/usr/bin/env bash
# The main job on the bundled example: builds the module and ovhost, logs examples/example.mid
# through the logger, plays the log back through the playback plugin into a MIDI file, logs that
# again and compares the two logs, shows the first messages decoded, and draws the plot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

out=build/example
mkdir -p "$out"
build/ovhost log examples/example.mid "$out/example-log.txt"
build/ovhost play "$out/example-log.txt" "$out/example-played.mid"
build/ovhost log "$out/example-played.mid" "$out/example-replayed-log.txt"
build/ovhost diff "$out/example-log.txt" "$out/example-replayed-log.txt"
build/ovhost show --limit 20 "$out/example-log.txt"
build/ovhost plot "$out/example-log.txt" "$out/example-plot.svg" --compare "$out/example-replayed-log.txt"
echo
echo "outputs in $out/: the log, the MIDI file played back from it, the log of that file, and"
echo "the plot of the example (the log, with the replayed log drawn over it): $out/example-plot.svg,"
echo "open it in a browser"
