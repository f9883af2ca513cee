#!/usr/bin/python3
"""The importer's pixel layouts against a reference written from the formulas
alone: a 1280x8 frame (its first row every combination of the sample values
0, 1, 15, 16, 4095, 4096, 65534 and 65535 over the three channels, the other
rows a gradient) goes through `imp_convert` as BGRA 16-bit (kind 1), BGRA
8-bit (kind 2), UYVY (kind 5) and v210 (kind 6); each output must equal the
reference byte for byte, at 1, 3 and 16 strips."""
import os
import struct
import subprocess
import sys
import tempfile

IMP = os.path.join(os.environ['VX_BIN'], 'imp_convert')
W, H = 1280, 8
CORNERS = [0, 1, 15, 16, 4095, 4096, 65534, 65535]


def source():
    px = []
    for y in range(H):
        row = []
        for x in range(W):
            if y == 0 and x < 512:
                row.append((CORNERS[x % 8], CORNERS[x // 8 % 8], CORNERS[x // 64]))
            else:
                row.append((x * 65535 // (W - 1), y * 65535 // (H - 1), (x * 37 + y * 4099) % 65536))
        px.append(row)
    return px


def luma(r, g, b):
    return (13933 * r + 46871 * g + 4732 * b + 32768) >> 16


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def kind1(px):
    t = lambda v: (v * 32768 + 32767) // 65535
    return b''.join(b''.join(struct.pack('<4H', t(b), t(g), t(r), 32768) for r, g, b in row)
                    for row in reversed(px))


def kind2(px):
    t = lambda v: (v * 255 + 32767) // 65535
    return b''.join(bytes(v for r, g, b in row for v in (t(b), t(g), t(r), 255)) for row in reversed(px))


def kind5(px):
    out = bytearray()
    for row in px:
        for k in range(0, len(row) - 1, 2):
            a = [v >> 4 for v in row[k]]
            b = [v >> 4 for v in row[k + 1]]
            m = [(p + q + 1) >> 1 for p, q in zip(a, b)]
            y0 = (luma(*a) * 219 + 65520 + 2047) // 4095
            y1 = (luma(*b) * 219 + 65520 + 2047) // 4095
            ym = luma(*m)
            u = clamp(((m[2] - ym) * 30911 + 134742016) >> 20, 0, 255)
            v = clamp(((m[0] - ym) * 36423 + 134742016) >> 20, 0, 255)
            out += bytes((u, y0, v, y1))
    return bytes(out)


def kind6(px):
    out = bytearray()
    for row in px:
        w = len(row)
        groups = (w + 47) // 48 * 8
        for k in range(groups):
            x0 = 6 * k
            if x0 > w - 1:
                out += bytes(16)
                continue
            p = [row[min(x0 + i, w - 1)] for i in range(6)]
            y = [clamp((luma(*q) * 876 + 4194240 + 32767) // 65535, 4, 1019) for q in p]
            cb, cr = [], []
            for i in range(3):
                m = [(s + t + 1) >> 1 for s, t in zip(p[2 * i], p[2 * i + 1])]
                ym = luma(*m)
                cb.append(clamp(((m[2] - ym) * 7726 + 537395200) >> 20, 4, 1019))
                cr.append(clamp(((m[0] - ym) * 9104 + 537395200) >> 20, 4, 1019))
            words = (cb[0] | y[0] << 10 | cr[0] << 20, y[1] | cb[1] << 10 | y[2] << 20,
                     cr[1] | y[3] << 10 | cb[2] << 20, y[4] | cr[2] << 10 | y[5] << 20)
            out += struct.pack('<4I', *words)
    return bytes(out)


def main():
    px = source()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'src.rgb48')
        with open(src, 'wb') as f:
            f.write(b''.join(struct.pack('<3H', *p) for row in px for p in row))
        for kind, ref in ((1, kind1), (2, kind2), (5, kind5), (6, kind6)):
            want = ref(px)
            for strips in (1, 3, 16):
                out = os.path.join(tmp, 'out%d_%d' % (kind, strips))
                p = subprocess.run([IMP, src, '%dx%d' % (W, H), '--kind', str(kind), '--strips', str(strips), out],
                                   capture_output=True)
                if p.returncode != 0:
                    failures.append('kind %d: exit %d: %s' % (kind, p.returncode, p.stderr.decode(errors='replace')))
                    continue
                got = open(out, 'rb').read()
                if got != want:
                    at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
                    failures.append('kind %d, %d strips: %d bytes against %d, first difference at byte %s' %
                                    (kind, strips, len(got), len(want), at))
    for f in failures:
        print('FAIL: ' + f)
    if failures:
        sys.exit(1)
    print('kinds 1, 2, 5 and 6 equal the reference')


main()
