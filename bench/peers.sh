#!/usr/bin/env bash
# The tool end to end against peer converters, in paired runs (A B, B A, ...; the median of the
# pairwise ratios), on the first round's generated files and on the realistic ones (4 tracks),
# 1,000,000 and 10,000,000 messages:
#   ovhost log  IN.mid  OUT.txt   against  midicsv IN.mid OUT.csv
#   ovhost play OUT.txt BACK.mid  against  csvmidi OUT.csv BACK.mid
# and the growth of ovhost log's peak from 1M to 10M messages. These are the "first round" rows of
# bench/goals.sh, which this runs; it takes the same options (--quick for 1M only, --keep DIR).
# Installs midicsv when missing. Not run by CI.
#
#   bash bench/peers.sh
exec bash "$(dirname "$0")/goals.sh" --only '^first round' --no-baseline "$@"
