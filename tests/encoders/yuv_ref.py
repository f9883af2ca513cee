#!/usr/bin/python3
"""Independent reference for tools/yuvconv: the BT.709 / BT.2020 / BT.2100
formulas in float64 (studio-range quantisation, HLG OETF, PQ inverse EOTF),
the soft knee, .cube LUTs (1D linear, 3D tetrahedral) and the 4:2:0 chroma
filter ([1 2 1] across, two rows, chroma left-co-sited), compared code by
code with the tool's output on ramps, colour bars and noise.

usage: yuv_ref.py nv12_sdr | p010_sdr | hlg | pq | pq_lut:NAME.cube
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

BIN = os.environ.get("VX_BIN", "")
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402

YUVCONV = os.path.join(BIN, "yuvconv")

# Frame sizes: one with an odd height.
SIZES = [(96, 54), (62, 35)]
PATTERNS = ["bars", "ramp", "noise"]
INPUT_PEAK = 4.0  # linear; the float patterns reach 6, past the knee end
OUTPUT_PEAK = 1000.0
# The test LUTs kept with the sources, by size.
LUT_SIZES = {"iridas_1d.cube": 137, "iridas_3d.cube": 180, "resolve_1d3d.cube": 479}

# BT.2100 constants.
PQ_M1, PQ_M2 = 2610 / 16384, 2523 / 4096 * 128
PQ_C1, PQ_C2, PQ_C3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
HLG_A = 0.17883277
HLG_B = 1 - 4 * HLG_A
HLG_C = 0.5 - HLG_A * np.log(4 * HLG_A)


def parse_cube(path):
    lut = {"n1": 0, "n3": 0, "min1": [0.0] * 3, "max1": [1.0] * 3, "min3": [0.0] * 3, "max3": [1.0] * 3}
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            key = words[0]
            if key == "TITLE":
                continue
            if key == "LUT_1D_SIZE":
                lut["n1"] = int(words[1])
            elif key == "LUT_3D_SIZE":
                lut["n3"] = int(words[1])
            elif key == "DOMAIN_MIN":
                lut["min1"] = lut["min3"] = [float(w) for w in words[1:4]]
            elif key == "DOMAIN_MAX":
                lut["max1"] = lut["max3"] = [float(w) for w in words[1:4]]
            elif key == "LUT_1D_INPUT_RANGE":
                lut["min1"] = [float(words[1])] * 3
                lut["max1"] = [float(words[2])] * 3
            elif key == "LUT_3D_INPUT_RANGE":
                lut["min3"] = [float(words[1])] * 3
                lut["max3"] = [float(words[2])] * 3
            else:
                rows.append([float(w) for w in words[:3]])
    rows = np.array(rows, dtype=np.float64)
    lut["t1"] = rows[: lut["n1"]]
    lut["t3"] = rows[lut["n1"]:]
    assert len(lut["t3"]) == lut["n3"] ** 3
    return lut


def axis(v, lo, hi, n):
    """Index of the lower table entry and the fraction towards the next."""
    pos = (np.nan_to_num(v, nan=lo) - lo) / (hi - lo) * (n - 1)
    pos = np.clip(pos, 0, n - 1)
    i = np.minimum(np.floor(pos).astype(np.int64), n - 2)
    return i, pos - i


def apply_lut(lut, c):
    c = c.copy()
    if lut["n1"] >= 2:
        t = lut["t1"]
        for k in range(3):
            i, f = axis(c[..., k], lut["min1"][k], lut["max1"][k], lut["n1"])
            c[..., k] = t[i, k] + (t[i + 1, k] - t[i, k]) * f
    if lut["n3"] >= 2:
        n = lut["n3"]
        t = lut["t3"]
        ir, fr = axis(c[..., 0], lut["min3"][0], lut["max3"][0], n)
        ig, fg = axis(c[..., 1], lut["min3"][1], lut["max3"][1], n)
        ib, fb = axis(c[..., 2], lut["min3"][2], lut["max3"][2], n)

        def corner(dr, dg, db):
            return t[(ir + dr) + n * ((ig + dg) + n * (ib + db))]

        # Tetrahedral interpolation: walk from the lower corner to the upper
        # one along the axes in the order of falling fractions.
        fr3, fg3, fb3 = fr[..., None], fg[..., None], fb[..., None]
        c000, c111 = corner(0, 0, 0), corner(1, 1, 1)
        out = np.zeros(c.shape)
        cases = [
            ((fr >= fg) & (fg >= fb), (1, 0, 0), (1, 1, 0), fr3, fg3, fb3),
            ((fr >= fb) & (fb > fg), (1, 0, 0), (1, 0, 1), fr3, fb3, fg3),
            ((fb > fr) & (fr >= fg), (0, 0, 1), (1, 0, 1), fb3, fr3, fg3),
            ((fb > fg) & (fg > fr), (0, 0, 1), (0, 1, 1), fb3, fg3, fr3),
            ((fg > fb) & (fb >= fr), (0, 1, 0), (0, 1, 1), fg3, fb3, fr3),
            ((fg > fr) & (fr > fb), (0, 1, 0), (1, 1, 0), fg3, fr3, fb3),
        ]
        done = np.zeros(fr.shape, dtype=bool)
        for mask, a, b, f1, f2, f3 in cases:
            m = mask & ~done
            ca, cb = corner(*a), corner(*b)
            v = c000 * (1 - f1) + ca * (f1 - f2) + cb * (f2 - f3) + c111 * f3
            out[m] = v[m]
            done |= m
        assert done.all()
        c = out
    return np.clip(np.nan_to_num(c, nan=0.0), 0.0, 1.0)


def pq_oetf(nits):
    y = np.clip(nits / 10000.0, 0, None)
    p = y ** PQ_M1
    return ((PQ_C1 + PQ_C2 * p) / (1 + PQ_C3 * p)) ** PQ_M2


def pq_eotf(e):
    p = e ** (1 / PQ_M2)
    return 10000.0 * (np.maximum(p - PQ_C1, 0) / (PQ_C2 - PQ_C3 * p)) ** (1 / PQ_M1)


def hlg_oetf(e):
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(e <= 1 / 12, np.sqrt(3 * e), HLG_A * np.log(np.maximum(12 * e - HLG_B, 1e-12)) + HLG_C)


class Params:
    def __init__(self, ten_bit, bt2020, transfer, lut=None):
        self.ten_bit = ten_bit
        self.kr, self.kb = (0.2627, 0.0593) if bt2020 else (0.2126, 0.0722)
        self.kg = 1 - self.kr - self.kb
        self.y_off, self.y_span = (64, 876) if ten_bit else (16, 219)
        self.c_off, self.c_span = (512, 896) if ten_bit else (128, 224)
        self.max_code = 1023 if ten_bit else 255
        self.transfer = transfer
        self.peak = OUTPUT_PEAK
        self.scale = 0.2647 if transfer == "hlg" else 203.0 / self.peak
        self.knee_start = 0.75 if transfer == "hlg" else 0.6
        self.knee_end = INPUT_PEAK * self.scale
        self.lut = lut


def knee(p, v):
    v = np.where(v > 0, v * p.scale, 0.0)
    v = np.nan_to_num(v, nan=0.0, posinf=np.inf)
    ks, ke = p.knee_start, p.knee_end
    if ke <= 1:
        return np.where(v <= ks, v, np.minimum(v, 1.0))
    t = (v - ks) / (ke - ks)
    k = (ke - ks) / (1 - ks)
    with np.errstate(invalid="ignore"):
        curve = ks + (1 - ks) * (1 - np.clip(1 - t, 0, 1) ** k)
    return np.where(v <= ks, v, np.where(t >= 1, 1.0, curve))


def develop(p, rgb):
    """Per pixel: coded R'G'B' and, for PQ, the light in cd/m2."""
    if p.transfer == "sdr":
        return rgb / 65535.0, None
    lin = knee(p, rgb)
    coded = hlg_oetf(lin) if p.transfer == "hlg" else pq_oetf(lin * p.peak)
    light = None
    if p.lut is not None:
        coded = apply_lut(p.lut, coded)
        if p.transfer == "pq":
            light = pq_eotf(coded.max(axis=-1))
    elif p.transfer == "pq":
        light = lin.max(axis=-1) * p.peak
    return coded, light


def quantise(x, span, off, max_code):
    return np.clip(np.floor(x * span + off + 0.5), 0, max_code).astype(np.int64)


def reference(p, rgb):
    """Expected luma (h x w) and chroma (ceil(h/2) x w/2 x 2) codes, light."""
    h, w, _ = rgb.shape
    c, light = develop(p, rgb.astype(np.float64))
    y = p.kr * c[..., 0] + p.kg * c[..., 1] + p.kb * c[..., 2]
    cb = (c[..., 2] - y) * 0.5 / (1 - p.kb)
    cr = (c[..., 0] - y) * 0.5 / (1 - p.kr)
    luma = quantise(y, p.y_span, p.y_off, p.max_code)
    # Row pairs; an odd last row pairs with itself.
    rows_a = np.arange(0, h, 2)
    rows_b = np.minimum(rows_a + 1, h - 1)
    x = np.arange(0, w, 2)
    xl = np.maximum(x - 1, 0)
    chroma = np.zeros((len(rows_a), w // 2, 2), dtype=np.int64)
    for k, d in enumerate((cb, cr)):
        s = np.zeros((len(rows_a), len(x)))
        for rows in (rows_a, rows_b):
            r = d[rows]
            s += r[:, xl] + 2 * r[:, x] + r[:, x + 1]
        chroma[..., k] = quantise(s / 8, p.c_span, p.c_off, p.max_code)
    return luma, chroma, light


def read_output(path, p, w, h):
    raw = np.fromfile(path, dtype="<u2" if p.ten_bit else np.uint8).astype(np.int64)
    ch = (h + 1) // 2
    assert raw.size == w * (h + ch), f"output holds {raw.size} samples, not {w * (h + ch)}"
    if p.ten_bit:
        assert not (raw & 63).any(), "P010 samples with low bits set"
        raw >>= 6
    return raw[: w * h].reshape(h, w), raw[w * h:].reshape(ch, w // 2, 2)


def run(args):
    r = subprocess.run([YUVCONV] + args, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"yuvconv {' '.join(args)} failed: {r.stderr}")
    return r.stdout


def check(case):
    lut_name = None
    if case.startswith("pq_lut:"):
        lut_name = case.split(":", 1)[1]
        transfer = "pq"
    else:
        transfer = {"nv12_sdr": "sdr", "p010_sdr": "sdr", "hlg": "hlg", "pq": "pq"}[case]
    ten_bit = case != "nv12_sdr"
    hdr = transfer != "sdr"
    lut = None
    args = []
    if lut_name:
        lut_path = testfiles.real_file("lut/opencolorio/" + lut_name, LUT_SIZES[lut_name])
        lut = parse_cube(lut_path)
        args += ["--lut", lut_path]
    p = Params(ten_bit, hdr, transfer, lut)
    if ten_bit:
        args.append("--ten-bit")
    if hdr:
        args += ["--float", "--bt2020", "--" + transfer, "--input-peak", str(INPUT_PEAK), "--peak", str(OUTPUT_PEAK)]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for (w, h) in SIZES:
            for pattern in PATTERNS:
                src = os.path.join(tmp, f"{pattern}.in")
                out = os.path.join(tmp, f"{pattern}.yuv")
                run(["--size", f"{w}x{h}", "--pattern", pattern] + (["--float"] if hdr else []) + [src])
                stdout = run(["--size", f"{w}x{h}"] + args + [src, out])
                rgb = np.fromfile(src, dtype="<f4" if hdr else "<u2").reshape(h, w, 3)
                luma, chroma, light = reference(p, rgb)
                got_luma, got_chroma = read_output(out, p, w, h)
                dl = np.abs(got_luma - luma).max()
                dc = np.abs(got_chroma - chroma).max()
                line = f"{case} {pattern} {w}x{h}: luma max diff {dl}, chroma max diff {dc}"
                if transfer == "pq":
                    words = stdout.split()
                    got_max, got_avg = float(words[2]), float(words[4])
                    ref_max, ref_avg = light.max(), light.mean()
                    line += f", light max {got_max:.3f}/{ref_max:.3f} average {got_avg:.3f}/{ref_avg:.3f}"
                    if abs(got_max - ref_max) > 1e-3 * ref_max + 0.01 or abs(got_avg - ref_avg) > 1e-3 * ref_avg + 0.01:
                        line += "  <- light differs"
                        failures += 1
                if dl > 1 or dc > 1:
                    line += "  <- codes differ by more than 1"
                    failures += 1
                print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1]))
