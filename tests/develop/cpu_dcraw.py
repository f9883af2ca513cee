#!/usr/bin/python3
"""The processor demosaics against dcraw, an independent implementation.

Bilinear: 640x480 12-bit builder DNGs in every CFA phase (black 256, white
4095, a ColorMatrix1 with AsShotNeutral = its D65 response, scene values below
45% of the range): `vxdev develop --demosaic bil --stage cam` equals
`dcraw -4 -q 0 -o 0 -r m0 m1 m2 m1 -c` (m = the multipliers of `vxdev color`)
within 2 codes, and `--stage rgb --ev 0` equals `dcraw -4 -q 0 -o 1 -w -b 2 -c`
within 12 codes, on every pixel at least 2 px from the border. (dcraw
truncates where the development rounds; the colour matrix and the gain of 2
turn its 2-code differences into up to 11.)

AHD: `--demosaic ahd --stage cam` against `dcraw -4 -q 3 -o 0 -w -c` gives a
PSNR of at least 40 dB (ffmpeg's psnr filter, 8 px cropped on every side) on
the builder's edge scene and on the real colour-chart frame.

With --gpu the same checks run on `vxdev develop --gpu` (the graphics card's
unpack and demosaic); without an OpenGL context the test is then skipped
(exit 77)."""
import json
import operator
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import pnm16  # noqa: E402
import testfiles  # noqa: E402

SKIP = testfiles.SKIP
GPU = ["--gpu"] if "--gpu" in sys.argv[1:] else []
CM = "0.6461,-0.1164,-0.0857,-0.3825,1.1597,0.2534,-0.0416,0.154,0.6039"
failures = []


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
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0:
        failures.append("%s failed: %s" % (" ".join(args[:3]), r.stderr.decode("utf-8", "replace").strip()))
    return r.stdout


def vxdev_develop(dng, out, *args):
    run([os.path.join(BIN, "vxdev"), "develop", dng] + GPU + list(args) + [out])
    with open(out, "rb") as f:
        return pnm16.parse(f.read())


def psnr(a_path, b_path):
    graph = "[0:v]crop=iw-16:ih-16:8:8[a];[1:v]crop=iw-16:ih-16:8:8[b];[a][b]psnr"
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", a_path, "-i", b_path, "-lavfi", graph, "-f",
                        "null", "-"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    m = re.search(rb"average:([0-9.]+|inf)", r.stdout)
    return float(m.group(1)) if m else None


def main():
    testfiles.require_tools("dcraw", "ffmpeg")
    tmp = tempfile.mkdtemp(prefix="vx-dcraw-")
    checked = 0
    if GPU:
        probe = os.path.join(tmp, "probe.dng")
        subprocess.run([os.path.join(BIN, "dngbuild"), "--scene", "flat", "--size", "16x16", probe], check=True)
        r = subprocess.run([os.path.join(BIN, "vxdev"), "develop", probe, "--gpu", "--demosaic", "mhc", "--stage",
                            "cam", os.path.join(tmp, "probe.ppm")], stderr=subprocess.PIPE, check=False)
        if r.returncode != 0 and b"OpenGL" in r.stderr:
            print("skipped: %s" % r.stderr.decode("utf-8", "replace").strip())
            shutil.rmtree(tmp)
            return SKIP
    for scene, cfa in (("ramps", "RGGB"), ("zone", "BGGR"), ("smooth", "GRBG"), ("edges", "GBRG")):
        name = "%s-%s" % (scene, cfa)
        dng = os.path.join(tmp, name + ".dng")
        subprocess.run([os.path.join(BIN, "dngbuild"), "--scene", scene, "--cfa", cfa, "--size", "640x480",
                        "--bits", "12", "--black", "256", "--white", "4095", "--level", "0.45", "--cm1", CM,
                        "--neutral", "d65", dng], check=True)
        colour = json.loads(run([os.path.join(BIN, "vxdev"), "color", dng]))
        m = ["%.9g" % v for v in colour["wb_mul"]]
        ours = vxdev_develop(dng, os.path.join(tmp, name + ".cam.ppm"), "--demosaic", "bil", "--stage", "cam")
        theirs = pnm16.parse(run(["dcraw", "-4", "-q", "0", "-o", "0", "-r", m[0], m[1], m[2], m[1], "-c", dng]))
        d = worst_difference(ours, theirs, 2) if ours and theirs else None
        if d is None or d > 2:
            failures.append("%s: camera RGB differs from dcraw by %s codes" % (name, d))
        ours = vxdev_develop(dng, os.path.join(tmp, name + ".rgb.ppm"), "--demosaic", "bil", "--stage", "rgb",
                             "--ev", "0")
        theirs = pnm16.parse(run(["dcraw", "-4", "-q", "0", "-o", "1", "-w", "-b", "2", "-c", dng]))
        d = worst_difference(ours, theirs, 2) if ours and theirs else None
        if d is None or d > 12:
            failures.append("%s: sRGB differs from dcraw by %s codes" % (name, d))
        checked += 1

    edges = os.path.join(tmp, "edges.dng")
    subprocess.run([os.path.join(BIN, "dngbuild"), "--scene", "edges", "--cfa", "RGGB", "--size", "640x480",
                    "--cm1", CM, "--neutral", "d65", edges], check=True)
    for name, dng in (("edge scene", edges),
                      ("colour chart", testfiles.real_file("dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864))):
        ours = os.path.join(tmp, "ahd.ppm")
        theirs = os.path.join(tmp, "dcraw-ahd.ppm")
        vxdev_develop(dng, ours, "--demosaic", "ahd", "--stage", "cam")
        with open(theirs, "wb") as f:
            f.write(run(["dcraw", "-4", "-q", "3", "-o", "0", "-w", "-c", dng]))
        p = psnr(ours, theirs)
        if p is None or p < 40:
            failures.append("%s: AHD PSNR against dcraw %s dB" % (name, p))
        else:
            print("%s: AHD PSNR against dcraw %.1f dB" % (name, p))
        checked += 1
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d frames, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
