#!/usr/bin/python3
"""The card's demosaics against dcraw, an independent implementation, through
`vxdev develop --gpu`.

Bilinear: 16-bit builder DNGs in every CFA phase (black 0, white 65535, a
ColorMatrix1 with AsShotNeutral = its D65 response, scene values below 45% of
the range): `--stage rgb --ev 0` equals `dcraw -4 -q 0 -o 1 -w -b 2 -c`
within 12 codes on every pixel at least 2 px from the border (dcraw's borders
are its own), the bound of the processor's road: dcraw truncates where the
development rounds, and the colour matrix (rows of up to 2.9 in absolute
sum) and the gain of 2 turn its 1-2 code differences into up to 10.

AHD: `--demosaic ahd --stage cam` of the real colour-chart frame against
`dcraw -4 -q 3 -o 0 -w -c` gives a PSNR of at least 40 dB (ffmpeg's psnr
filter, 8 px cropped on every side).

Without dcraw, ffmpeg or an OpenGL context the test is skipped (exit 77); an
absent chart file is named and skipped."""
import array
import operator
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
DATA = os.environ["VX_TESTDATA"]
SKIP = 77
CM = "0.6461,-0.1164,-0.0857,-0.3825,1.1597,0.2534,-0.0416,0.154,0.6039"
CHART = "dng/real/ml_colorchart_1888x1182_14bit.dng"
failures = []


def ppm(data):
    parts = data.split(b"\n", 3)
    if len(parts) != 4 or parts[0] != b"P6":
        return None
    w, h = (int(v) for v in parts[1].split())
    px = array.array("H")
    px.frombytes(parts[3][:w * h * 6])
    if sys.byteorder == "little":
        px.byteswap()
    return w, h, px


def worst_difference(a, b, border):
    w, h, pa = a
    w2, h2, pb = b
    if (w, h) != (w2, h2):
        return None
    worst = 0
    for y in range(border, h - border):
        s, e = (y * w + border) * 3, (y * w + w - border) * 3
        worst = max(worst, max(map(abs, map(operator.sub, pa[s:e], pb[s:e]))))
    return worst


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def gpu_develop(dng, out, *args):
    r = run([os.path.join(BIN, "vxdev"), "develop", dng, "--gpu"] + list(args) + [out])
    if r.returncode != 0:
        failures.append("vxdev develop --gpu %s: %s" % (" ".join(args), r.stderr.decode("utf-8", "replace").strip()))
        return None
    with open(out, "rb") as f:
        return ppm(f.read())


def psnr(a_path, b_path):
    graph = "[0:v]crop=iw-16:ih-16:8:8[a];[1:v]crop=iw-16:ih-16:8:8[b];[a][b]psnr"
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", a_path, "-i", b_path, "-lavfi", graph, "-f",
                        "null", "-"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    m = re.search(rb"average:([0-9.]+|inf)", r.stdout)
    return float(m.group(1)) if m else None


def main():
    for tool in ("dcraw", "ffmpeg"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/install-deps installs it)" % tool)
            return SKIP
    tmp = tempfile.mkdtemp(prefix="vx-gpu-dcraw-")
    checked = 0
    for scene, cfa in (("ramps", "RGGB"), ("zone", "BGGR"), ("smooth", "GRBG"), ("edges", "GBRG")):
        name = "%s-%s" % (scene, cfa)
        dng = os.path.join(tmp, name + ".dng")
        subprocess.run([os.path.join(BIN, "dngbuild"), "--scene", scene, "--cfa", cfa, "--size", "320x240",
                        "--bits", "16", "--black", "0", "--white", "65535", "--level", "0.45", "--cm1", CM,
                        "--neutral", "d65", dng], check=True)
        out = os.path.join(tmp, name + ".rgb.ppm")
        r = run([os.path.join(BIN, "vxdev"), "develop", dng, "--gpu", "--demosaic", "bil", "--stage", "rgb",
                 "--ev", "0", out])
        if checked == 0 and r.returncode != 0 and b"OpenGL" in r.stderr:
            print("skipped: %s" % r.stderr.decode("utf-8", "replace").strip())
            shutil.rmtree(tmp)
            return SKIP
        ours = gpu_develop(dng, out, "--demosaic", "bil", "--stage", "rgb", "--ev", "0")
        theirs = ppm(run(["dcraw", "-4", "-q", "0", "-o", "1", "-w", "-b", "2", "-c", dng]).stdout)
        d = worst_difference(ours, theirs, 2) if ours and theirs else None
        print("%s: bilinear sRGB against dcraw, at most %s codes apart" % (name, d))
        if d is None or d > 12:
            failures.append("%s: sRGB differs from dcraw by %s codes" % (name, d))
        checked += 1

    chart = os.path.join(DATA, CHART)
    if os.path.exists(chart):
        ours = os.path.join(tmp, "ahd.ppm")
        theirs = os.path.join(tmp, "dcraw-ahd.ppm")
        gpu_develop(chart, ours, "--demosaic", "ahd", "--stage", "cam")
        with open(theirs, "wb") as f:
            f.write(run(["dcraw", "-4", "-q", "3", "-o", "0", "-w", "-c", chart]).stdout)
        p = psnr(ours, theirs)
        print("colour chart: AHD PSNR against dcraw %s dB" % p)
        if p is None or p < 40:
            failures.append("colour chart: AHD PSNR against dcraw %s dB" % p)
        checked += 1
    else:
        print("skipped: %s not found" % chart)
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d frames, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
