#!/usr/bin/python3
"""`vxdev display --hdr pq` against ffmpeg's zscale, an independent PQ encoder.

Flat builder DNGs (identity ColorMatrix1, neutral 1 1 1, 12-bit, black 0)
develop to known grey linear values (the sample / 4095 times the exposure gain
of `vxdev color`; 0.25 to 2.0, below both knees). The test writes the same
values (in BT.2020, which keeps grey) as lin.pfm; zscale
(transferin=linear, transfer=smpte2084, npl=203) encodes them, and our PFM
must agree within 1e-3 in every pixel. ffprobe reads our PFM at the target
size. --hdr sdr writes a 16-bit PPM at the target size. Without an OpenGL
context the test is skipped (exit 77); without ffmpeg too."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
from script_run import BIN, SKIP, failures, report, run  # noqa: E402


def read_pfm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    w, h = (int(v) for v in parts[1].split())
    endian = "<" if float(parts[2]) < 0 else ">"
    return w, h, struct.unpack("%s%df" % (endian, w * h * 3), parts[3][:w * h * 12])


def write_pfm(path, w, h, value):
    with open(path, "wb") as f:
        f.write(b"PF\n%d %d\n-1.0\n" % (w, h))
        f.write(struct.pack("<%df" % (w * h * 3), *([value] * (w * h * 3))))


def main():
    if subprocess.run([os.path.join(BIN, "glcontext"), "hidden"], stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE).returncode != 0:
        print("no OpenGL context: skipped")
        return SKIP
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg or ffprobe not installed (scripts/install-deps installs them)")
        return 1
    tmp = tempfile.mkdtemp(prefix="vx_hdrdisp_")
    try:
        w, h = 64, 48
        for level in ("0.25", "0.5", "1.0", "2.0"):
            dng = os.path.join(tmp, "flat.dng")
            pgm = os.path.join(tmp, "flat.pgm")
            run([os.path.join(BIN, "dngbuild"), "--scene", "flat", "--size", "%dx%d" % (w, h), "--bits", "12",
                 "--black", "0", "--white", "4095", "--level", level, "--cm1", "1,0,0,0,1,0,0,0,1",
                 "--neutral", "1,1,1", "--pgm", pgm, dng])
            with open(pgm, "rb") as f:
                sample = struct.unpack(">H", f.read().split(b"\n", 3)[3][:2])[0]
            colour = json.loads(run([os.path.join(BIN, "vxdev"), "color", dng]).stdout)
            linear = min(sample / 4095.0, 1.0) * colour["exposure_gain"]
            ours = os.path.join(tmp, "ours.pfm")
            run([os.path.join(BIN, "vxdev"), "display", dng, ours, "--hdr", "pq"])
            lin = os.path.join(tmp, "lin.pfm")
            write_pfm(lin, w, h, linear)
            theirs = os.path.join(tmp, "theirs.pfm")
            run(["ffmpeg", "-v", "error", "-y", "-i", lin, "-vf",
                 "zscale=transferin=linear:transfer=smpte2084:npl=203,format=gbrpf32le", theirs])
            if failures:
                break
            probe = run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                         ours]).stdout.decode().strip()
            if probe != "%d,%d" % (w, h):
                failures.append("level %s: ffprobe reads %r" % (level, probe))
            a, b = read_pfm(ours), read_pfm(theirs)
            worst = max(abs(x - y) for x, y in zip(a[2], b[2])) if a[:2] == b[:2] else None
            print("linear %.5f: ours %.5f, zscale %.5f, worst %s" % (linear, a[2][0], b[2][0], worst))
            if worst is None or worst > 1e-3:
                failures.append("linear %.5f: differs from zscale by %s" % (linear, worst))
        sdr = os.path.join(tmp, "sdr.ppm")
        run([os.path.join(BIN, "vxdev"), "display", dng, sdr, "--hdr", "sdr", "--target", "40", "30"])
        with open(sdr, "rb") as f:
            head = f.read(20).split(b"\n")
        if head[:3] != [b"P6", b"40 30", b"65535"]:
            failures.append("SDR picture head %r" % head[:3])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return report(len(failures))


if __name__ == "__main__":
    sys.exit(main())
