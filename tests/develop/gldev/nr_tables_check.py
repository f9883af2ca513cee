#!/usr/bin/python3
"""The noise reduction's host tables (`vxdev nrtables`) against an evaluation
of their formulas here, with the standard library only and our own copy of
the per-level coefficient table: the constants and level uniforms within
1e-6 relative, the visibility table within 1e-5 and inside [0, 1], the unclip
table's entry 0 at -4 (the root lies below the interval) and every other
entry solving mu Phi(mu) + phi(mu) = m within 1e-6."""
import json
import math
import os
import struct
import subprocess
import sys

BIN = os.environ["VX_BIN"]
failures = []

COEF = [
    [0.295773, 0.1163, 0.0357026, 0.00925972, 0.00237776, 0.000618735, 0.000160228],
    [0.0756044, 0.00138231, 4.55843e-05, 7.8704e-07, 1.27863e-08, 2.1671e-10, 4.0646e-12],
    [0.17011, 0.0031102, 0.000102565, 1.77084e-06, 2.87692e-08, 4.87598e-10, 9.14533e-12],
    [0.10484, 0.0109035, 0.00104468, 6.94483e-05, 4.45272e-06, 2.92421e-07, 1.93044e-08],
    [0.157261, 0.0163552, 0.00156702, 0.000104172, 6.67908e-06, 4.38631e-07, 2.89566e-08],
    [0.113407, 0.00207346, 6.83764e-05, 1.18056e-06, 1.91795e-08, 3.25066e-10, 6.0969e-12],
    [0.234836, 0.00601986, 8.71908e-05, 1.36222e-06, 2.17655e-08, 3.84571e-10, 8.01477e-12],
    [0.449895, 0.0806644, 0.0190236, 0.00471378, 0.00118573, 0.000303077, 7.98861e-05],
    [0.240731, 0.00281624, 7.50232e-05, 1.30395e-06, 2.13717e-08, 3.55603e-10, 6.70323e-12],
    [0.282661, 0.0160393, 0.000863766, 5.3325e-05, 3.3523e-06, 2.17209e-07, 1.41414e-08],
    [0.205739, 0.00268257, 3.42713e-05, 4.90137e-07, 7.58859e-09, 1.28449e-10, 2.22819e-12],
    [0.289487, 0.012322, 0.000847261, 5.3163e-05, 3.35405e-06, 2.14403e-07, 1.41088e-08],
    [0.160559, 0.0081575, 0.000109396, 1.77811e-06, 2.89525e-08, 4.81789e-10, 9.44471e-12],
    [0.0713596, 0.00362555, 4.86203e-05, 7.90269e-07, 1.28678e-08, 2.14128e-10, 4.19766e-12],
    [0.263559, 0.133723, 0.0356779, 0.00922437, 0.00234936, 0.000596489, 0.000149952],
    [0.107039, 0.00543833, 7.29305e-05, 1.1854e-06, 1.93017e-08, 3.21192e-10, 6.29648e-12],
    [0.139789, 0.0257459, 0.00159666, 0.000103936, 6.65613e-06, 4.21028e-07, 2.74978e-08],
    [0.0931929, 0.0171639, 0.00106444, 6.92906e-05, 4.43742e-06, 2.80686e-07, 1.83319e-08],
]
FLOOR = 1.1705361246558863e-7

# slopes R, G, B; intercept; multipliers R, G, B; exposure gain; strength
SETS = [
    ((2e-4, 3e-4, 1.6e-4), 2e-6, (2.0, 1.0, 1.5), 1.0, 0.5),
    ((1e-3, 8e-4, 1.2e-3), 1e-8, (1.8, 1.0, 2.2), 2.5, 1.5),
    ((5e-4, 4e-4, 6e-4), 5e-6, (1.2, 1.0, 1.4), 0.7, 1.0),
]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def srgb(x):
    x = min(max(x, 0.0), 1.0)
    return f32(12.92 * x) if x <= 0.0031308 else f32(1.055 * f32(x ** f32(0.41666666)) - 0.055)


def knee(v, top):
    k, room = f32(0.8), f32(0.19999999)
    if not v > k:
        return v
    if not top > 1:
        return min(v, 1.0)
    x = f32((v - k) / (top - k))
    if x >= 1:
        return 1.0
    e = f32((top - k) / room)
    return f32(k + room * f32(1 - f32(f32(1 - x) ** e)))


def expected(slopes, icpt, wb, gain, s):
    sl = [f32(v) for v in slopes]
    wb = [f32(v) for v in wb]
    gain = f32(gain)
    ic = [f32(icpt * 1.3), f32(icpt), f32(icpt * 1.3)]
    ic = [max(v, FLOOR) for v in ic]
    if s < 1:
        K, mix, mixc = 1.0, (1 - 0.57 ** s) / 0.43, (1 - 0.04 ** s) / 0.96
    else:
        K, mix, mixc = s, 1.0, 1.0
    a, b = sl[1] * wb[1], ic[1] * wb[1] ** 2
    out = {"k": K, "mix": mix, "mixc": mixc}
    out["vst"] = [a, b, b / 4, (b / 4 - b) / a]
    out["vst2"] = [2 / a, math.sqrt(b / 4), 2 * math.sqrt(b / 4) / a, 1 / math.sqrt(b / 4)]
    v = [sl[c] * wb[c] * 0.02 + wb[c] ** 2 * ic[c] for c in range(3)]
    w = [v[1] / v[0], 1.0, v[1] / v[2]]
    u = [x / sum(w) for x in w]
    out["w"] = u
    out["cs"] = a / b
    levels = []
    for n in range(7):
        kk = [8 * K if n == 0 else 4 * K, 0.02 if n >= 1 else 0.0,
              [1.5, 1.2, 1.0][n] * K if n <= 2 else 0.0,
              max(0.15, 1 - (1 - [0.6, 0.55, 0.6][n]) * K) if n <= 2 else 0.0]
        sy, sc = [0.0, 0.0], [0.0] * 4
        for c in range(3):
            k = [COEF[c * 6 + i][n] for i in range(6)]
            q = (k[0] * u[0] ** 2 + k[1] * u[1] ** 2 + k[2] * u[2] ** 2
                 + 2 * (k[3] * u[0] * u[1] + k[4] * u[0] * u[2] + k[5] * u[1] * u[2]))
            d1, d2 = k[0] + k[1] - 2 * k[3], k[2] + k[1] - 2 * k[5]
            ws, wi = wb[c] * sl[c], wb[c] ** 2 * ic[c]
            sy[0] += q * ws
            sy[1] += q * wi
            sc[0] += d2 * ws
            sc[1] += d2 * wi
            sc[2] += d1 * ws
            sc[3] += d1 * wi
        levels.append({"k": kk, "sy": [sy[0], sy[1], 0.0, 1 / 9], "sc": sc,
                       "vis": [-11.512925, 7.3647866, 1.0 if n == 1 else 0.0]})
    out["levels"] = levels
    xs = [400000 ** (i / 95) * 1e-5 for i in range(96)]

    def vst(x):
        t = a * x + b
        if t >= b / 4:
            return 2 / a * math.sqrt(t)
        return 2 / a * math.sqrt(b / 4) + (x - (b / 4 - b) / a) / math.sqrt(b / 4)

    V = [vst(x) for x in xs]
    D = [255 * srgb(knee(f32(x * gain), gain)) for x in xs]
    vis = []
    for i in range(96):
        if i == 0:
            d = (D[1] - D[0]) / (V[1] - V[0])
        elif i == 95:
            d = (D[95] - D[94]) / (V[95] - V[94])
        else:
            h1, h2 = V[i] - V[i - 1], V[i + 1] - V[i]
            d = (-h2 / (h1 * (h1 + h2)) * D[i - 1] + (h2 - h1) / (h1 * h2) * D[i]
                 + h1 / (h2 * (h1 + h2)) * D[i + 1])
        dev = math.sqrt((levels[0]["sy"][1] + levels[0]["sy"][0] * xs[i]) / (a * xs[i] + b))
        vis.append(min(max((abs(d) * dev * 0.88 - 3) / 9, 0.0), 1.0))
    out["visibility"] = vis
    return out


def close(name, got, want, rel):
    if isinstance(want, list):
        if len(got) != len(want):
            failures.append("%s: %d values, want %d" % (name, len(got), len(want)))
            return
        for i, (g, w) in enumerate(zip(got, want)):
            close("%s[%d]" % (name, i), g, w, rel)
        return
    if not math.isfinite(got) or abs(got - want) > rel * max(abs(want), 1e-30):
        failures.append("%s: %.9g, want %.9g" % (name, got, want))


def phi_eq(mu):
    return mu * 0.5 * (1 + math.erf(mu / math.sqrt(2))) + math.exp(-mu * mu / 2) / math.sqrt(2 * math.pi)


def main():
    for slopes, icpt, wb, gain, s in SETS:
        args = [os.path.join(BIN, "vxdev"), "nrtables", ",".join(map(repr, slopes)), repr(icpt),
                ",".join(map(repr, wb)), repr(gain), repr(s)]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            failures.append("%s: exit %d %s" % (args, r.returncode, r.stderr.decode(errors="replace")))
            continue
        got = json.loads(r.stdout)
        want = expected(slopes, icpt, wb, gain, s)
        tag = "set %s" % (slopes,)
        for key in ("vst", "vst2", "w", "cs", "k", "mix", "mixc"):
            close("%s %s" % (tag, key), got[key], want[key], 1e-6)
        for n in range(7):
            for key in ("k", "sy", "sc", "vis"):
                close("%s level %d %s" % (tag, n, key), got["levels"][n][key], want["levels"][n][key], 1e-6)
        vis = got["visibility"]
        for i, (g, w) in enumerate(zip(vis, want["visibility"])):
            if not 0 <= g <= 1 or abs(g - w) > 1e-5:
                failures.append("%s visibility[%d]: %.9g, want %.9g" % (tag, i, g, w))
        if not any(0 < v < 1 for v in vis):
            failures.append("%s: no visibility entry between 0 and 1" % tag)
        un = got["unclip"]
        if un[0] != -4:
            failures.append("%s unclip[0]: %r, want -4" % (tag, un[0]))
        for j in range(1, 128):
            m = 1.6 * j / 127
            if abs(phi_eq(un[j]) - m) > 1e-6:
                failures.append("%s unclip[%d]: %.9g gives %.9g, want %.9g" % (tag, j, un[j], phi_eq(un[j]), m))
    for f in failures[:40]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
