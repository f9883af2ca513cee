#!/usr/bin/python3
"""The card's development against the processor's, through `vxdev develop`
with and without --gpu.

Builder DNGs with 16-bit samples, black 0, white 65535 and neutral 1 1 1 (Q is
exact on both roads and the colour matrix is the identity): the camera RGB
(`--stage cam`) files are identical (cmp) for all four demosaics, every CFA
phase and several scenes. With a real colour matrix (ColorMatrix1 and its D65
neutral), `--stage rgb` differs by at most 1 code (float rounding of the
matrix step).

The real colour-chart frame (14-bit, its own levels): `--stage cam` through
MHC and bilinear gives a PSNR of at least 60 dB against the processor
(`pnmdiff`; what remains comes from 1-code Q rounding).

A frame 7 photosites wide fails on the card as on the processor. Without an
OpenGL context the test is skipped (exit 77); the chart is kept with the
sources (tests/data/real), so its absence fails the test."""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402

BIN = os.environ["VX_BIN"]
SKIP = testfiles.SKIP
CM = "0.6461,-0.1164,-0.0857,-0.3825,1.1597,0.2534,-0.0416,0.154,0.6039"
CHART = ("dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864)
MODES = ("mhc", "ahd", "bil", "ahdm")
failures = []


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def develop(dng, out, *args):
    r = run([os.path.join(BIN, "vxdev"), "develop", dng] + list(args) + [out])
    if r.returncode != 0:
        failures.append("vxdev develop %s %s: %s" % (os.path.basename(dng), " ".join(args),
                                                     r.stderr.decode("utf-8", "replace").strip()))
        return False
    return True


def dngbuild(path, *args):
    subprocess.run([os.path.join(BIN, "dngbuild")] + list(args) + [path], check=True)


def pnmdiff(a, b):
    r = run([os.path.join(BIN, "pnmdiff"), a, b])
    m = re.match(rb"max=(\d+) differing=(\d+) psnr=(\S+)", r.stdout)
    return (int(m.group(1)), int(m.group(2)), float(m.group(3))) if r.returncode == 0 and m else None


def main():
    tmp = tempfile.mkdtemp(prefix="vx-gpu-cpu-")
    probe = os.path.join(tmp, "probe.dng")
    dngbuild(probe, "--scene", "flat", "--size", "16x16")
    r = run([os.path.join(BIN, "vxdev"), "develop", probe, "--gpu", "--demosaic", "mhc", "--stage", "cam",
             os.path.join(tmp, "probe.ppm")])
    if r.returncode != 0 and b"OpenGL" in r.stderr:
        print("skipped: %s" % r.stderr.decode("utf-8", "replace").strip())
        shutil.rmtree(tmp)
        return SKIP
    checked = 0
    gpu, cpu = os.path.join(tmp, "gpu.ppm"), os.path.join(tmp, "cpu.ppm")
    scenes = (("edges", "RGGB"), ("zone", "BGGR"), ("ramps", "GRBG"), ("bars", "GBRG"))
    for scene, cfa in scenes:
        name = "%s-%s" % (scene, cfa)
        dng = os.path.join(tmp, name + ".dng")
        dngbuild(dng, "--scene", scene, "--cfa", cfa, "--size", "160x96", "--bits", "16", "--black", "0",
                 "--white", "65535", "--neutral", "1,1,1")
        for mode in MODES:
            if develop(dng, gpu, "--gpu", "--demosaic", mode, "--stage", "cam") and \
                    develop(dng, cpu, "--demosaic", mode, "--stage", "cam"):
                if not filecmp.cmp(gpu, cpu, shallow=False):
                    failures.append("%s %s: camera RGB differs: %s" % (name, mode, pnmdiff(gpu, cpu)))
            checked += 1
        coloured = os.path.join(tmp, name + ".cm.dng")
        dngbuild(coloured, "--scene", scene, "--cfa", cfa, "--size", "160x96", "--bits", "16", "--black", "0",
                 "--white", "65535", "--cm1", CM, "--neutral", "d65")
        for mode in MODES:
            if develop(coloured, gpu, "--gpu", "--demosaic", mode, "--stage", "rgb") and \
                    develop(coloured, cpu, "--demosaic", mode, "--stage", "rgb"):
                d = pnmdiff(gpu, cpu)
                if d is None or d[0] > 1:
                    failures.append("%s %s: sRGB differs: %s" % (name, mode, d))
            checked += 1

    chart = testfiles.real_file(*CHART)
    for mode in ("mhc", "bil"):
        if develop(chart, gpu, "--gpu", "--demosaic", mode, "--stage", "cam") and \
                develop(chart, cpu, "--demosaic", mode, "--stage", "cam"):
            d = pnmdiff(gpu, cpu)
            print("colour chart %s: against the processor %s" % (mode, d))
            if d is None or d[2] < 60:
                failures.append("colour chart %s: camera RGB against the processor %s" % (mode, d))
        checked += 1

    narrow = os.path.join(tmp, "narrow.dng")
    dngbuild(narrow, "--scene", "ramps", "--size", "7x16", "--bits", "16", "--black", "0", "--white", "65535")
    for args in (["--gpu"], []):
        r = run([os.path.join(BIN, "vxdev"), "develop", narrow] + args +
                ["--demosaic", "mhc", "--stage", "cam", os.path.join(tmp, "narrow.ppm")])
        if r.returncode != 1:
            failures.append("7-wide frame %s: exit %d, %s" % (" ".join(args), r.returncode, r.stderr))
    checked += 1
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d developments, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
