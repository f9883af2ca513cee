#!/usr/bin/python3
"""The card's unpack against dcraw, an independent reader.

`vxdev linearize --gpu F.dng q.pgm` (Q of the active area: black-subtracted,
scaled to white, white-balanced) against `dcraw -d -4 -r m0 m1 m2 m1 -c F.dng`
with m the multipliers of `vxdev color` (files whose smallest multiplier is
green's, so that dcraw's scaling by the smallest is none): `pnmdiff` max at
most 1 (dcraw truncates where the unpack rounds). The processor's
`vxdev linearize` gives the same within 1. A 2x2 frame is refused by both
roads. Without an OpenGL context the test is skipped (exit 77); a missing
dcraw fails it (scripts/install-deps installs it).

Usage: gl_unpack_dcraw.py [outside]  (outside: only the real files kept outside
the repository, skipped with a line naming each one when absent)."""
import json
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
OUTSIDE = sys.argv[1:] == ["outside"]
# (path, size) of the files kept with the sources.
FILES = [
    ("dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864),
    ("dng/derived/ml_crop_512x256_10bit_packed_1strip.dng", 164352),
    ("dng/derived/ml_crop_512x256_12bit_packed_bigendian_2strips.dng", 197134),
    ("dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng", 138808),
]
OUTSIDE_FILES = [("dng/real/emubayer_1024x1024_16bit_minimal.dng", 2097418)]
TOO_SMALL = ("dng/real/axiom_beta_2x2_12bit_framerate.dng", 582)


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def vxdev(*args):
    return run([os.path.join(BIN, "vxdev")] + list(args))


def pnmdiff(a, b):
    r = run([os.path.join(BIN, "pnmdiff"), a, b])
    m = re.match(rb"max=(\d+) differing=(\d+) psnr=(\S+)", r.stdout)
    return (int(m.group(1)), int(m.group(2)), m.group(3).decode()) if r.returncode == 0 and m else None


def main():
    testfiles.require_tools("dcraw")
    if OUTSIDE:
        paths = testfiles.outside_files(OUTSIDE_FILES + [TOO_SMALL])
        dngs, small = paths[:-1], paths[-1]
    else:
        dngs, small = [testfiles.real_file(rel, size) for rel, size in FILES], None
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
    for dng in dngs:
        name = os.path.basename(dng)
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
    if small:
        for args in (["--gpu"], []):
            r = vxdev("linearize", small, os.path.join(tmp, "small.pgm"), *args)
            if r.returncode != 1 or b"cannot be linearised" not in r.stderr:
                failures.append("2x2 frame %s: exit %d, %s" % (" ".join(args), r.returncode, r.stderr))
        checked += 1
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d files, %d failures" % (checked, len(failures)))
    if failures:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
