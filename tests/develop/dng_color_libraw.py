#!/usr/bin/python3
"""The colour model against LibRaw's own: for the real colour-chart frame and
builder DNGs with one ColorMatrix1 (both byte orders), `vxdev color --white
<D65>` must print raw-identify's "Camera2RGB matrix" (within 5e-4 per element)
and multipliers proportional to its "Derived D65 multipliers" (within 1e-3);
without a white, multipliers proportional to its "As shot" coefficients."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402
failures = []

# Builder profiles: (name, ColorMatrix1, AsShotNeutral, preset, extra options).
PROFILES = [
    ("camera", None, None, "cfa12", []),
    ("warm", "0.8,-0.25,-0.06,-0.4,1.25,0.17,-0.08,0.2,0.7", "0.62,1,0.41", "cfa10", ["--cfa", "BGGR"]),
    ("strong", "1.1,-0.5,0.05,-0.3,1.4,-0.05,-0.02,0.35,0.45", "0.45,1,0.9", "cfa8", ["--cfa", "GBRG"]),
]


def numbers(text):
    return [float(v) for v in text.split()]


def libraw(path):
    out = subprocess.run(["raw-identify", "-v", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         check=False).stdout.decode("utf-8", "replace")
    m = re.search(r"Camera2RGB matrix[^\n]*\n([^\n]+)\n([^\n]+)\n([^\n]+)\n", out)
    d65 = re.search(r"Derived D65 multipliers:\s*([^\n]+)", out)
    shot = re.search(r"As shot\s+([-0-9.e ]+?)\s{2,}", out)
    if not m or not d65 or not shot:
        return None
    return {"matrix": numbers(m.group(1)) + numbers(m.group(2)) + numbers(m.group(3)),
            "d65": numbers(d65.group(1))[:3], "shot": numbers(shot.group(1))[:3]}


def vxdev(path, white):
    args = [os.path.join(BIN, "vxdev"), "color", path] + (["--white", white] if white else [])
    return json.loads(subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout)


def proportional(name, got, want, tol):
    g = [v / got[1] for v in got]
    w = [v / want[1] for v in want]
    if any(abs(a - b) > tol * abs(b) for a, b in zip(g, w)):
        failures.append("%s: multipliers %s not proportional to %s" % (name, got, want))


def check(name, path):
    ref = libraw(path)
    if ref is None:
        failures.append("%s: raw-identify gave no colour data" % name)
        return
    d65 = vxdev(path, "0.3127,0.3290")
    for i, (a, b) in enumerate(zip(d65["matrix"], ref["matrix"])):
        if abs(a - b) > 5e-4:
            failures.append("%s: matrix[%d] %.6f, LibRaw %.4f" % (name, i, a, b))
    proportional(name + " (D65)", d65["wb_mul"], ref["d65"], 1e-3)
    proportional(name + " (as shot)", vxdev(path, None)["wb_mul"], ref["shot"], 1e-3)


def main():
    tmp = tempfile.mkdtemp(prefix="vx-color-")
    checked = 0
    check("colour chart", testfiles.real_file("dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864))
    checked += 1
    for name, cm, neutral, preset, extra in PROFILES:
        for be in (False, True):
            dng = os.path.join(tmp, "%s%s.dng" % (name, "-be" if be else ""))
            args = [os.path.join(BIN, "dngbuild"), "--preset", preset] + extra
            if cm:
                args += ["--cm1", cm, "--neutral", neutral]
            subprocess.run(args + (["--be"] if be else []) + [dng], check=True)
            check(os.path.basename(dng), dng)
            checked += 1
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d files, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
