#!/usr/bin/python3
"""Quick 8-bit pictures against dcraw's half-size development, an independent
implementation.

Builder DNGs (12-bit packed in several strips, every CFA phase, black 256,
white 4095, AsShotNeutral = the D65 response of ColorMatrix1, scene values
below 40% of the range, lower for saturated colours, so that no channel
reaches the highlight knee after the colour matrix and the gain of 2): `vxdev thumb
F.dng W/2 H/2` equals `dcraw -h -W -b 2 -o 1 -w -c F.dng` (half size, no
auto-brightening, the developer's gain of 2, sRGB primaries, camera white
balance, BT.709 curve, greens averaged) within 2 codes on every pixel. Also
with the rows split over 3 threads."""
import os
import subprocess
import sys
import tempfile
import shutil

BIN = os.environ["VX_BIN"]
CM = "0.6461,-0.1164,-0.0857,-0.3825,1.1597,0.2534,-0.0416,0.154,0.6039"


def ppm8(data):
    parts = data.split(b"\n", 3)
    if len(parts) != 4 or parts[0] != b"P6" or parts[2] != b"255":
        return None
    w, h = (int(v) for v in parts[1].split())
    return w, h, parts[3][:w * h * 3]


def main():
    tmp = tempfile.mkdtemp(prefix="vx-thumb-")
    failures = []
    checked = 0
    try:
        for scene, cfa, size, strip, level in (("smooth", "RGGB", "640x480", 50, "0.38"),
                                               ("ramps", "BGGR", "512x384", 64, "0.2"),
                                               ("edges", "GRBG", "480x320", 33, "0.25"),
                                               ("bars", "GBRG", "320x240", 7, "0.25"),
                                               ("zone", "BGGR", "400x300", 16, "0.3")):
            name = "%s-%s" % (scene, cfa)
            dng = os.path.join(tmp, name + ".dng")
            subprocess.run([os.path.join(BIN, "dngbuild"), "--scene", scene, "--cfa", cfa, "--size", size, "--bits",
                            "12", "--rows-per-strip", str(strip), "--black", "256", "--white", "4095", "--level",
                            level, "--cm1", CM, "--neutral", "d65", dng], check=True)
            w, h = (int(v) for v in size.split("x"))
            theirs = subprocess.run(["dcraw", "-h", "-W", "-b", "2", "-o", "1", "-w", "-c", dng],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            ref = ppm8(theirs.stdout)
            for threads in ("1", "3"):
                out = os.path.join(tmp, name + ".ppm")
                r = subprocess.run([os.path.join(BIN, "vxdev"), "thumb", dng, str(w // 2), str(h // 2), out,
                                    "--threads", threads], stderr=subprocess.PIPE, check=False)
                if r.returncode != 0:
                    failures.append("%s: vxdev thumb failed: %s" % (name, r.stderr.decode("utf-8", "replace")))
                    continue
                with open(out, "rb") as f:
                    ours = ppm8(f.read())
                if not ours or not ref or ours[:2] != ref[:2]:
                    failures.append("%s: sizes differ (%s, dcraw %s)" % (name, ours and ours[:2], ref and ref[:2]))
                    continue
                worst = max(abs(a - b) for a, b in zip(ours[2], ref[2]))
                if worst > 2:
                    failures.append("%s (%s threads): differs from dcraw by %d codes" % (name, threads, worst))
                checked += 1
    finally:
        shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d thumbnails, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
