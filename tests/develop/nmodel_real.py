#!/usr/bin/python3
"""The noise model on real noise: the colour-chart DNG packed by mkrawzip as a
one-frame clip; `vxdev nmodel --samples 1` gives a green variance
(slope / 1.2 x signal + intercept / 1.6) within 35 % of what this script
measures on the chart's grey patches from LibRaw's `unprocessed_raw` samples:
half the mean squared difference of same-colour horizontal neighbours (green
sites two columns apart), over black-subtracted, white-scaled values.

The chart is kept with the sources; a missing or short chart file, or a
missing unprocessed_raw (libraw-bin, installed by scripts/install-deps),
fails."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import pnm16  # noqa: E402
import testfiles  # noqa: E402

CHART = "dng/real/ml_colorchart_1888x1182_14bit.dng"
CHART_SIZE = 3906864
BLACK, WHITE = 2056.0, 15000.0
# Centres (full-sensor x, y) of the lower chart's grey row, and the half
# side of the square measured around each.
PATCHES = [(852, 956), (964, 956), (1074, 956), (1184, 956), (1297, 956), (1407, 956)]
HALF = 20


def measure(w, px, cx, cy):
    """Mean signal and noise variance (normalised) of the green sites."""
    values, diffs = [], []
    for y in range(cy - HALF, cy + HALF):
        # RGGB from an even origin: green at odd columns of even rows and
        # even columns of odd rows.
        x0 = cx - HALF + ((cx - HALF + y + 1) % 2)
        for x in range(x0, cx + HALF - 2, 2):
            a, b = px[y * w + x], px[y * w + x + 2]
            values.append(a)
            diffs.append(float(a) - float(b))
    mean = (sum(values) / len(values) - BLACK) / (WHITE - BLACK)
    var = sum(d * d for d in diffs) / len(diffs) / 2 / (WHITE - BLACK) ** 2
    return mean, var


def main():
    chart = testfiles.real_file(CHART, CHART_SIZE)
    testfiles.require_tools("unprocessed_raw")
    tmp = tempfile.mkdtemp(prefix="vx-nmodel-real-")
    dng = os.path.join(tmp, "chart.dng")
    shutil.copy(chart, dng)
    subprocess.run(["unprocessed_raw", dng], stdout=subprocess.DEVNULL, check=True)
    w, _, px = pnm16.read(dng + ".pgm")
    clip = os.path.join(tmp, "chart.zip")
    subprocess.run([os.path.join(BIN, "mkrawzip"), clip, "--frames", "1", "--first-dng", dng], check=True)
    r = subprocess.run([os.path.join(BIN, "vxdev"), "nmodel", clip, "--samples", "1"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=False)
    failures = []
    if r.returncode != 0:
        failures.append("vxdev nmodel failed: %s" % r.stderr.decode("utf-8", "replace").strip())
    else:
        module = json.loads(r.stdout)["module"][0]
        slope, intercept = module["slope"][1] / 1.2, module["intercept"][1] / 1.6
        for cx, cy in PATCHES:
            mean, var = measure(w, px, cx, cy)
            model = slope * mean + intercept
            ratio = model / var
            print("patch at %d,%d: signal %.4f, measured variance %.3g, model %.3g (x %.2f)" %
                  (cx, cy, mean, var, model, ratio))
            if not 0.65 <= ratio <= 1.35:
                failures.append("patch at %d,%d: the model's green variance is %.2f x the measured one" %
                                (cx, cy, ratio))
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d patches, %d failures" % (len(PATCHES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
