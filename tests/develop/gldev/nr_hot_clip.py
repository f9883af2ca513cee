#!/usr/bin/python3
"""`vxdev clip --hot on` on a noise clip with planted hot photosites
(`noisegen`, 640x480, hot in 12 of 16 frames, excess 0.2, signals 0.01 to
0.25 and 1 stop darker, so that no planted photosite clips): frame 5 developed
with the repair differs from the noise-free twin's frame 5 around every
planted position by no more than the noise (RMS over the 3x3 pixels and
three channels within 3 local noise deviations); without the repair each
planted photosite stands out by 10 deviations or more. The same on the
processor (`--cpu --hot on`). Without an OpenGL context the test is skipped
(exit 77)."""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import pnm16  # noqa: E402

from script_run import BIN, SKIP, failures, report, run  # noqa: E402


def develop(clip, out, opts):
    os.makedirs(out, exist_ok=True)
    run([os.path.join(BIN, "vxdev"), "clip", clip, out, "--frames", "5-5", "--multiple", "1,1", "--ev", "-1"] + opts)
    p = os.path.join(out, "frame-000005.ppm")
    return pnm16.read(p) if os.path.exists(p) else None


def column_sigma(noisy, clean, w, h, skip):
    """Per column and channel, the noise deviation of noisy - clean from the
    median absolute difference over the column's rows (planted
    neighbourhoods left out)."""
    sig = [[0.0] * 3 for _ in range(w)]
    for x in range(w):
        for c in range(3):
            d = sorted(abs(noisy[(y * w + x) * 3 + c] - clean[(y * w + x) * 3 + c])
                       for y in range(h) if (x, y) not in skip)
            sig[x][c] = max(1.4826 * d[len(d) // 2], 1.0)
    return sig


def check(tag, repaired, plain, clean, w, h, hot):
    skip = set()
    for x, y in hot:
        for dy in range(-3, 4):
            for dx in range(-3, 4):
                skip.add((x + dx, y + dy))
    sig = column_sigma(plain, clean, w, h, skip)
    worst_in, least_out = 0.0, float("inf")
    for x, y in hot:
        se, n = 0.0, 0
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                xx, yy = x + dx, y + dy
                for c in range(3):
                    i = (yy * w + xx) * 3 + c
                    se += ((repaired[i] - clean[i]) / sig[xx][c]) ** 2
                    n += 1
        rms = math.sqrt(se / n)
        worst_in = max(worst_in, rms)
        out = max(abs(plain[(y * w + x) * 3 + c] - clean[(y * w + x) * 3 + c]) / sig[x][c] for c in range(3))
        least_out = min(least_out, out)
        if rms > 3:
            failures.append("%s: (%d, %d) repaired differs by %.2f deviations (RMS)" % (tag, x, y, rms))
        if out < 10:
            failures.append("%s: (%d, %d) unrepaired stands out by only %.2f deviations" % (tag, x, y, out))
    print("%s: repaired at most %.2f deviations (RMS), unrepaired at least %.1f" % (tag, worst_in, least_out))


def main():
    probe = subprocess.run([os.path.join(BIN, "glcontext"), "hidden"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        print("no OpenGL context: %s" % probe.stderr.decode(errors="replace").strip())
        return SKIP
    tmp = tempfile.mkdtemp(prefix="nr_hot_clip")
    try:
        base = os.path.join(tmp, "n")
        run([os.path.join(BIN, "noisegen"), base, "--size", "640x480", "--frames", "16", "--hot", "40",
             "--excess", "0.2", "--range", "0.01,0.25"])
        if failures:
            return 1
        with open(base + ".truth.json") as f:
            truth = json.load(f)
        hot = [tuple(p) for p in truth["hot"]]
        for tag, road in (("card", []), ("processor", ["--cpu"])):
            clean = develop(base + "-clean.zip", os.path.join(tmp, tag + "-clean"), road)
            repaired = develop(base + ".zip", os.path.join(tmp, tag + "-hot"), road + ["--hot", "on"])
            plain = develop(base + ".zip", os.path.join(tmp, tag + "-plain"), road)
            if not (clean and repaired and plain):
                failures.append("%s: a picture is missing" % tag)
                continue
            w, h, _ = clean
            if (repaired[0], repaired[1]) != (w, h) or (w, h) != (truth["width"], truth["height"]):
                failures.append("%s: picture size %dx%d" % (tag, w, h))
                continue
            check(tag, repaired[2], plain[2], clean[2], w, h, hot)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
