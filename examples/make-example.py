#!/usr/bin/env python3
"""Writes examples/example.mid: a short format-1 file with three tracks, notes, controllers,
pitch bend, a tempo change and a system-exclusive message, for the README's main command."""
import pathlib
import struct


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events):
    """events: (absolute tick, bytes) in order; returns an MTrk chunk with end of track."""
    data, now = b"", 0
    for tick, message in events:
        data += vlq(tick - now) + message
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


division = 480
tempo_track = [
    (0, b"\xff\x03\x07Example"),
    (0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")),       # 120 per minute
    (4 * division, b"\xff\x51\x03" + (400000).to_bytes(3, "big")),  # 150 per minute from bar 2
]
melody = [(0, b"\xf0\x05\x7e\x7f\x09\x01\xf7")]  # a system-exclusive message at the start
for i, note in enumerate([60, 62, 64, 65, 67, 69, 71, 72]):
    start = i * division
    melody += [(start, bytes([0x90, note, 100])), (start + division - 60, bytes([0x80, note, 0]))]
melody += [(0, b"\xb0\x07\x64"), (2 * division, b"\xb0\x0a\x20"), (6 * division, b"\xb0\x40\x7f"),
           (7 * division, b"\xb0\x40\x00")]
melody.sort(key=lambda event: event[0])
bass = []
for i, note in enumerate([36, 43, 41, 43]):
    start = i * 2 * division
    bass += [(start, bytes([0x91, note, 90])), (start + 2 * division - 1, bytes([0x91, note, 0]))]
for step in range(0, 17):
    value = step * 1024 if step < 16 else 16383
    bass.append((4 * division + step * 60, bytes([0xE1, value & 0x7F, value >> 7])))
bass.append((8 * division, b"\xc1\x05"))
bass.sort(key=lambda event: event[0])

header = b"MThd" + struct.pack(">IHHH", 6, 1, 3, division)
path = pathlib.Path(__file__).with_name("example.mid")
path.write_bytes(header + track(tempo_track) + track(melody) + track(bass))
print(f"wrote {path}")
