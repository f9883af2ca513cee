#!/usr/bin/python3
"""The card's unpack against dcraw, an independent reader.

`vxdev linearize --gpu F.dng q.pgm` (Q of the active area: black-subtracted,
scaled to white, white-balanced) against `dcraw -d -4 -r m0 m1 m2 m1 -c F.dng`
with m the multipliers of `vxdev color` (files whose smallest multiplier is
green's, so that dcraw's scaling by the smallest is none): `pnmdiff` max at
most 1 (dcraw truncates where the unpack rounds). The processor's
`vxdev linearize` gives the same within 1. A 2x2 frame is refused by both
roads. Files of the shared test data that are absent are named and skipped;
without dcraw or an OpenGL context the test is skipped (exit 77)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
DATA = os.environ["VX_TESTDATA"]
SKIP = 77
FILES = [
    "dng/real/ml_colorchart_1888x1182_14bit.dng",
    "dng/derived/ml_crop_512x256_10bit_packed_1strip.dng",
    "dng/derived/ml_crop_512x256_12bit_packed_bigendian_2strips.dng",
    "dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng",
    "dng/real/emubayer_1024x1024_16bit_minimal.dng",
]
TOO_SMALL = "dng/real/axiom_beta_2x2_12bit_framerate.dng"


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def vxdev(*args):
    return run([os.path.join(BIN, "vxdev")] + list(args))


def pnmdiff(a, b):
    r = run([os.path.join(BIN, "pnmdiff"), a, b])
    m = re.match(rb"max=(\d+) differing=(\d+) psnr=(\S+)", r.stdout)
    return (int(m.group(1)), int(m.group(2)), m.group(3).decode()) if r.returncode == 0 and m else None


def main():
    if not shutil.which("dcraw"):
        print("skipped: dcraw is not installed (scripts/install-deps installs it)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="vx-gl-dcraw-")
    failures = []
    # A builder frame first: without an OpenGL context there is nothing to check.
    probe = os.path.join(tmp, "probe.dng")
    subprocess.run([os.path.join(BIN, "dngbuild"), "--scene", "ramps", "--size", "64x48", probe], check=True)
    r = vxdev("linearize", "--gpu", probe, os.path.join(tmp, "probe.pgm"))
    if r.returncode != 0 and b"OpenGL" in r.stderr:
        print("skipped: %s" % r.stderr.decode("utf-8", "replace").strip())
        shutil.rmtree(tmp)
        return SKIP
    checked = 0
    for rel in FILES:
        dng = os.path.join(DATA, rel)
        if not os.path.exists(dng):
            print("skipped: %s not found" % dng)
            continue
        name = os.path.basename(rel)
        colour = json.loads(vxdev("color", dng).stdout)
        m = colour["wb_mul"]
        if min(m) != m[1]:
            failures.append("%s: the smallest multiplier is not green's (%s)" % (name, m))
            continue
        gpu, cpu, ref = (os.path.join(tmp, name + s) for s in (".gpu.pgm", ".cpu.pgm", ".dcraw.pgm"))
        for args, out in ((["--gpu"], gpu), ([], cpu)):
            r = vxdev("linearize", dng, out, *args)
            if r.returncode != 0:
                failures.append("%s: vxdev linearize %s failed: %s" % (name, " ".join(args),
                                                                       r.stderr.decode("utf-8", "replace").strip()))
        mul = ["%.9g" % v for v in m]
        with open(ref, "wb") as f:
            f.write(run(["dcraw", "-d", "-4", "-r", mul[0], mul[1], mul[2], mul[1], "-c", dng]).stdout)
        against_dcraw, against_cpu = pnmdiff(gpu, ref), pnmdiff(gpu, cpu)
        print("%s: against dcraw %s, against the processor %s" % (name, against_dcraw, against_cpu))
        if against_dcraw is None or against_dcraw[0] > 1:
            failures.append("%s: GPU Q differs from dcraw: %s" % (name, against_dcraw))
        if against_cpu is None or against_cpu[0] > 1:
            failures.append("%s: GPU Q differs from the processor's: %s" % (name, against_cpu))
        checked += 1
    small = os.path.join(DATA, TOO_SMALL)
    if os.path.exists(small):
        for args in (["--gpu"], []):
            r = vxdev("linearize", small, os.path.join(tmp, "small.pgm"), *args)
            if r.returncode != 1 or b"cannot be linearised" not in r.stderr:
                failures.append("2x2 frame %s: exit %d, %s" % (" ".join(args), r.returncode, r.stderr))
        checked += 1
    else:
        print("skipped: %s not found" % small)
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d files, %d failures" % (checked, len(failures)))
    if failures:
        return 1
    return 0 if checked else SKIP


if __name__ == "__main__":
    sys.exit(main())
