#!/usr/bin/env bash
# Checks that the standalone converters write byte for byte what the tool writes, so that they are
# honest limits: log_yardstick against `ovhost log` and play_yardstick against `ovhost play`, on the
# realistic and the first round's generated files, the bundled example, small files made here for
# the corners of the format (SMPTE divisions, a tempo map spread over tracks, split, unterminated
# and escaped system exclusives, chunks that are no tracks, running status across them), several
# sample rates and block sizes, and logs with lines of every kind the reader accepts or passes over.
#
#   bash bench/check-yardsticks.sh     # builds the bench preset first; exit status 1 on a difference
#   OVHOST=other/ovhost bash bench/check-yardsticks.sh   # against another build of the tool
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
bench_build_all
work=$(mktemp -d "${TMPDIR:-/tmp}/notewarden-yardsticks.XXXXXX")
trap 'rm -rf "$work"' EXIT
ovhost=${OVHOST:-$bench_build/ovhost}
tools=$bench_tools
failures=0
checks=0

same() {
    local what=$1 a=$2 b=$3
    checks=$((checks + 1))
    if cmp -s "$a" "$b"; then
        echo "same: $what"
    else
        echo "DIFFERENT: $what ($(cmp "$a" "$b" 2>&1 | head -1))"
        failures=$((failures + 1))
    fi
}

# Logs `midi` both ways (OPTIONS go to both), compares, then plays the log back both ways at `rate`.
check_midi() {
    local name=$1 midi=$2 rate=$3
    shift 3
    "$ovhost" log -q --sample-rate "$rate" "$@" "$midi" "$work/$name.txt"
    "$tools/log_yardstick" --sample-rate "$rate" "$@" "$midi" "$work/$name-y.txt"
    same "log of $name at $rate Hz ${*:-}" "$work/$name.txt" "$work/$name-y.txt"
    check_log "$name" "$work/$name.txt" "$rate"
}

check_log() {
    local name=$1 log=$2 rate=$3
    "$ovhost" play -q --sample-rate "$rate" "$log" "$work/$name.mid"
    "$tools/play_yardstick" --sample-rate "$rate" "$log" "$work/$name-y.mid"
    same "play of $name at $rate Hz" "$work/$name.mid" "$work/$name-y.mid"
}

# Small MIDI files for the corners of the format, as bytes.
python3 - "$work" <<'EOF'
import struct, sys
out = sys.argv[1]

def number(value):
    bytes_ = [value & 0x7F]
    value >>= 7
    while value:
        bytes_.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(bytes_)

def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body

def track(events):
    return chunk(b"MTrk", b"".join(number(delta) + data for delta, data in events))

def write(name, fmt, division, chunks, declared=None):
    tracks = sum(1 for c in chunks if c[:4] == b"MTrk") if declared is None else declared
    with open(f"{out}/{name}.mid", "wb") as f:
        f.write(chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division)) + b"".join(chunks))

tempo = lambda us: b"\xff\x51\x03" + us.to_bytes(3, "big")
notes = [(7, b"\x90\x3c\x40"), (0, b"\x3e\x40"), (13, b"\x80\x3c\x00"), (5, b"\x3e\x00"), (1, b"\xc0\x05"), (3, b"\x07")]
corners = [
    (0, b"\xf0\x03\x41\x10\x42"), (0, b"\xf7\x02\x12\xf7"),             # split system exclusive
    (4, b"\xf0\x02\x43\x10"), (2, b"\xff\x01\x01x"), (1, b"\x91\x40\x7f"),  # unterminated, a meta ends it
    (3, b"\xf7\x02\xf3\x01"), (2, b"\xf7\x00"), (1, b"\xf0\x00"), (0, b"\xf7\x01\xf7"),  # escapes, an empty one
    (9, b"\xe0\x00\x40"), (0, b"\x7f\x7f"), (6, b"\xd2\x30"), (0, b"\x31"), (2, b"\xa3\x40\x10"),
]
# A tempo map spread over the tracks, changes at shared ticks, chunks that are no tracks between.
write("tempo-tracks", 1, 96, [
    track([(0, tempo(400000)), (50, tempo(612345)), (0, b"\x90\x30\x30"), (77, tempo(250000)), (0, b"\xff\x2f\x00")]),
    chunk(b"XFIH", b"\x01\x02\x03"),
    track(notes * 30 + [(0, tempo(1000000))] + notes * 30 + [(0, b"\xff\x2f\x00")]),
    track(corners * 5 + [(20, tempo(333333))] + notes * 10),
], declared=3)
for name, division in [("smpte-25", 0xE728), ("smpte-29", 0xE350), ("smpte-24", 0xE801), ("smpte-30", 0xE264)]:
    write(name, 1, division, [track(notes * 40 + corners), track([(0, tempo(123456))] + corners * 3 + notes * 40)])
write("format-0", 0, 480, [track([(0, tempo(500000))] + notes * 20 + corners + [(100000, b"\x90\x40\x40")])])
write("slow-ticks", 1, 1, [track([(0, tempo(0xFFFFFF))] + notes * 5), track(notes * 5)])
EOF

"$tools/generate_realistic_midi" "$work/real-4.mid" 200000 --tracks 4
"$tools/generate_realistic_midi" "$work/real-16.mid" 200000 --tracks 16 --seed 7
"$tools/generate_realistic_midi" "$work/small.mid" 3000
"$tools/generate_midi" "$work/plain.mid" 200000

check_midi real-4 "$work/real-4.mid" 48000
check_midi real-16 "$work/real-16.mid" 48000
check_midi real-16-blocks "$work/real-16.mid" 48000 --block-sizes 64,100,256
check_midi plain "$work/plain.mid" 48000
check_midi example examples/example.mid 48000
for rate in 44100 96000 22050 32000 192000 8000 44101; do
    check_midi "small-$rate" "$work/small.mid" "$rate" --block-size 128
done
for name in tempo-tracks smpte-25 smpte-29 smpte-24 smpte-30 format-0 slow-ticks; do
    check_midi "$name" "$work/$name.mid" 48000
    check_midi "$name-44k" "$work/$name.mid" 44100 --block-size 64
done

# Logs with every kind of line: the writer's, other layouts of a record, lines that are none, time
# going back and wrapping, a last line without its line end. (Not a step back of 2^31 samples or
# more, which the converter reads as the tool's log reader does, not as the playback plugin does.)
"$tools/log_variant" jitter 3 "$work/real-4.txt" "$work/jitter.txt"
check_log jitter "$work/jitter.txt" 48000
"$tools/log_variant" shift 2000000000 "$work/real-4.txt" "$work/shifted.txt" # 10-digit times
check_log shifted "$work/shifted.txt" 48000
{
    printf 'Orvalis MIDI Event log\r\nSamplerate:48000.000000\r\nBlock Size:256\r\n'
    printf '     100, 90 3c 64 \r\n'
    printf '\r\n   \t \r\n'
    printf '200,90 3D 7f\n'
    printf '  +250 ,  0x90 0X3e 0x7F   \r\n'
    printf '260, 9 3 a\r\n'
    printf 'not a record\r\n'
    printf '270, 90 3c 64 zz\r\n'
    printf '280, 900 3c\r\n'
    printf '2147483648, 90 3c 64 \r\n'
    printf '150, 80 3c 00 \r\n'
    printf '     -40, 80 3d 00 \r\n'
    printf '300, \r\n'
    printf '310,\r\n'
    printf '00000000000320, f0 7e 7f 09 01 f7 \r\n'
    printf '330, f0 01 02 \r\n'
    printf '340, f8 \r\n'
    printf '350, 80 \r\n'
    printf '360, 90 80 40 \r\n'
    printf '%s, 90 3c 64 \r\n' 2147483000 -2147483000 -2147483648 2147483600 # across the wrap and back
    printf '400000000, 80 3c 00'
} >"$work/odd.txt"
check_log odd "$work/odd.txt" 48000
check_log odd-44k "$work/odd.txt" 44100

echo "$((checks - failures)) of $checks outputs the same"
[ "$failures" -eq 0 ]
