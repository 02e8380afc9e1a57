#!/usr/bin/env python3
# Synthesises the about dialog's sound, sounds/about.wav: a soft three-note
# bell chime, 24-bit mono at 16,000 samples per second, laid out exactly as
# the about dialog's stored sound is described:
#   RIFF size 351,137 (file 351,145 bytes); "fmt " chunk of 18 bytes (PCM,
#   1 channel, 16,000 Hz, 48,000 bytes/s, block align 3, 24 bits, extra 0);
#   "data" chunk of 348,351 bytes (116,117 frames) with no pad byte; then a
#   "LIST" INFO chunk and a "bext" chunk of metadata up to the end.
# Standard library only. Run from this folder.
import math
import struct

RATE = 16000
FRAMES = 116117            # 348,351 bytes of 24-bit samples
FILE_SIZE = 351145
NOTES = [(0.00, 1046.50), (0.32, 1318.51), (0.64, 1567.98), (1.60, 2093.00)]
PARTIALS = [(1.0, 1.0, 1.6), (2.76, 0.35, 0.9), (5.40, 0.12, 0.45)]  # ratio, level, decay (s)


def sample(t):
    v = 0.0
    for start, freq in NOTES:
        dt = t - start
        if dt < 0:
            continue
        attack = min(1.0, dt / 0.004)  # a soft strike, no click
        for ratio, level, decay in PARTIALS:
            v += attack * level * math.exp(-dt / decay) * math.sin(2 * math.pi * freq * ratio * dt)
    fade = min(1.0, (FRAMES / RATE - t) / 0.25)  # the tail fades to silence
    return 0.22 * v * max(0.0, fade)


data = bytearray()
for n in range(FRAMES):
    s = int(round(max(-1.0, min(1.0, sample(n / RATE))) * 8388607))
    data += struct.pack('<i', s)[:3]
assert len(data) == 348351

info = b''
for key, text in ((b'INAM', b'Ve-VARezuroz chime'), (b'ISFT', b'make_chime.py'),
                  (b'ICMT', b'Synthesised three-note bell chime.')):
    body = text + b'\x00'
    if len(body) % 2:
        body += b'\x00'
    info += key + struct.pack('<I', len(body)) + body
list_chunk = b'LIST' + struct.pack('<I', 4 + len(info)) + b'INFO' + info

head = (b'RIFF' + struct.pack('<I', FILE_SIZE - 8) + b'WAVE' +
        b'fmt ' + struct.pack('<IHHIIHHH', 18, 1, 1, RATE, RATE * 3, 3, 24, 0) +
        b'data' + struct.pack('<I', len(data)))
used = len(head) + len(data) + len(list_chunk) + 8
bext_size = FILE_SIZE - used
bext = bytearray(bext_size)  # broadcast extension: description, originator, ...
desc = b'Ve-VARezuroz about dialog chime'
bext[:len(desc)] = desc
orig = b'Ve-VARezuroz'
bext[256:256 + len(orig)] = orig
out = head + bytes(data) + list_chunk + b'bext' + struct.pack('<I', bext_size) + bytes(bext)
assert len(out) == FILE_SIZE, len(out)
with open('sounds/about.wav', 'wb') as f:
    f.write(out)
