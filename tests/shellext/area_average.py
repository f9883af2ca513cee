"""Area-average check of a reduced picture, in double precision.

usage: area_average.py IN.ppm OUT.ppm
Each output pixel (x, y) of OUT must be, channel by channel, within 1 of the
average of IN over [x*sx, (x+1)*sx) x [y*sy, (y+1)*sy), every source pixel
weighted by its overlap area (sx = in width / out width, sy likewise). Exit
status 0 when it is; otherwise 1 and the first pixel that is not.
Plain Python (no extra modules): the sums are separable, rows first.
"""
import math
import sys


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or int(fields[3]) != 255:
        sys.exit('%s: not an 8-bit P6 picture' % path)
    w, h = int(fields[1]), int(fields[2])
    pix = data[pos + 1:pos + 1 + w * h * 3]
    if len(pix) != w * h * 3:
        sys.exit('%s: short pixel data' % path)
    return w, h, pix


def weights(n_in, n_out):
    """For each output index: [(source index, overlap length), ...]."""
    s = n_in / n_out
    out = []
    for x in range(n_out):
        x0, x1 = x * s, (x + 1) * s
        row = []
        for i in range(max(0, math.floor(x0)), min(n_in, math.ceil(x1))):
            a = min(i + 1, x1) - max(i, x0)
            if a > 0:
                row.append((i, a))
        out.append(row)
    return out


def main():
    w, h, src = read_ppm(sys.argv[1])
    ow, oh, got = read_ppm(sys.argv[2])
    wx, wy = weights(w, ow), weights(h, oh)
    area = (w / ow) * (h / oh)
    # Rows first: every source row reduced to the output width.
    rows = []
    for j in range(h):
        base = j * w * 3
        r = []
        for taps in wx:
            acc = [0.0, 0.0, 0.0]
            for i, a in taps:
                k = base + i * 3
                acc[0] += src[k] * a
                acc[1] += src[k + 1] * a
                acc[2] += src[k + 2] * a
            r.append(acc)
        rows.append(r)
    worst = 0.0
    for y, taps in enumerate(wy):
        for x in range(ow):
            for c in range(3):
                v = sum(rows[j][x][c] * a for j, a in taps) / area
                have = got[(y * ow + x) * 3 + c]
                d = abs(have - v)
                worst = max(worst, d)
                if d > 1.0:
                    print('pixel %d,%d channel %d: %d, the area average is %.4f' % (x, y, c, have, v))
                    return 1
    print('largest difference %.4f' % worst)
    return 0


sys.exit(main())
