#!/usr/bin/env python3
"""Lens-warp coefficients of .lirvo frames, worked out on their own from the
rules (not from the C++ code), for the cases of lirvo_tags_values: prints one
line per case, "name v kr0 kr1 kr2 kr3 kt0 kt1 cx cy" (v = 0 for the
coefficient source, -1 when no zoom fitted). Run it to regenerate
warp_values.txt beside it."""
import math
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def fit_zoom(k, f, cx, cy, w, h):
    # k = [k1, k2, k3, p1, p2]; corners and edge midpoints of the frame.
    w1, h1 = w - 1, h - 1
    pts = [(0, 0), (w1, 0), (0, h1), (w1, h1), (w1 / 2, 0), (w1 / 2, h1), (0, h1 / 2), (w1, h1 / 2)]
    i = 0
    while True:
        v = 1 - 0.002 * i
        if not v > 0.5:
            return None
        ok = True
        for px, py in pts:
            x = (cx + v * (px - cx) - cx) / f
            y = (cy + v * (py - cy) - cy) / f
            r2 = x * x + y * y
            rad = 1 + k[0] * r2 + k[1] * r2 ** 2 + k[2] * r2 ** 3
            xd = x * rad + 2 * k[3] * x * y + k[4] * (r2 + 2 * x * x)
            yd = y * rad + k[3] * (r2 + 2 * y * y) + 2 * k[4] * x * y
            X, Y = cx + f * xd, cy + f * yd
            if not (0 <= X < w and 0 <= Y < h):
                ok = False
                break
        if ok:
            return v
        i += 1


def from_lens(intr, dist, w, h, cw, ch, aw):
    intr = [f32(x) for x in intr]
    dist = [f32(x) for x in dist]
    s = cw / aw
    cx, cy = intr[1] * s, intr[2] * s
    if cw < w or ch < h:
        cx -= int((cw - w) / 2)  # toward zero
        cy -= int((ch - h) / 2)
    f = intr[0] * s
    k1, k2, k3, p1, p2 = dist
    kr0 = 1.0
    v = fit_zoom(dist, f, cx, cy, w, h)
    if v is not None:
        kr0, k1, k2, k3, p1, p2 = v, k1 * v ** 3, k2 * v ** 5, k3 * v ** 7, p1 * v ** 2, p2 * v ** 2
    D2 = max(cx, w - cx) ** 2 + max(cy, h - cy) ** 2
    D = math.sqrt(D2)
    coef = [kr0, k1 * D2 / f ** 2, k2 * D2 ** 2 / f ** 4, k3 * D2 ** 3 / f ** 6, p1 * D / f, p2 * D / f]
    return (v if v is not None else -1), coef, f32(cx), f32(cy)


def from_coefficients(a, w, h, cw, ch):
    a = [f32(x) for x in a]
    if cw < w or ch < h:
        r = math.hypot(cw // 2, ch // 2) / math.hypot(w >> 1, h >> 1)
        a = [a[0] * r ** 2, a[1] * r ** 4, a[2] * r ** 6, a[3] * r ** 8, a[4] * r ** 2, a[5] * r ** 2]
    q = math.sqrt(2)
    return 0, [a[0] * q, a[1] * 2 * q, a[2] * 4 * q, a[3] * 8 * q, 2 * a[4], 2 * a[5]], float(w // 2), float(h // 2)


CASES = [
    ('lens_full', from_lens, ([1500, 2000, 1500, 0, 0], [0.1, -0.05, 0.01, 0.001, -0.0005], 4000, 3000, 4000, 3000, 4000)),
    ('lens_barrel', from_lens, ([1800, 1990, 1510, 0, 0], [-0.08, 0.02, 0, 0, 0], 4000, 3000, 4000, 3000, 4000)),
    ('lens_crop', from_lens, ([1500, 2016, 1126, 0, 0], [0.05, -0.01, 0.002, 0.0005, 0.0002], 4000, 3000, 4000, 2252, 4032)),
    ('lens_nofit', from_lens, ([100, 64, 32, 0, 0], [50, 0, 0, 0, 0], 128, 64, 128, 64, 128)),
    ('coef_full', from_coefficients, ([1.0, 0.1, -0.05, 0.01, 0.001, -0.002], 4000, 3000, 4000, 3000)),
    ('coef_crop', from_coefficients, ([1.0, 0.1, -0.05, 0.01, 0.001, -0.002], 4001, 3001, 3840, 2160)),
]

if __name__ == '__main__':
    for name, fn, args in CASES:
        v, coef, cx, cy = fn(*args)
        print(name, ' '.join(repr(float(x)) for x in [v] + coef + [cx, cy]))
