#!/usr/bin/python3
"""`vxdev clip --nr 100` on a noise clip (`noisegen`, 640x512, the noise model
estimated from the clip itself): ffprobe reads the pictures as 16-bit RGB
(rgb48) at the output size, and ffmpeg's psnr filter finds them closer to the
noise-free twin's development than the plain development by 2 dB or more, and
ssim no further. Without an OpenGL context the test is skipped (exit 77); so
it is without ffmpeg/ffprobe."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
from script_run import BIN, SKIP, failures, report, run  # noqa: E402


def develop(clip, out, opts):
    os.makedirs(out, exist_ok=True)
    run([os.path.join(BIN, "vxdev"), "clip", clip, out, "--frames", "2-3", "--multiple", "1,1"] + opts)
    return [os.path.join(out, "frame-%06d.ppm" % i) for i in (2, 3)]


def compare(kind, a, b):
    """ffmpeg's psnr (average, dB) or ssim (All) of picture a against b."""
    r = run(["ffmpeg", "-v", "info", "-nostdin", "-i", a, "-i", b, "-lavfi", kind, "-f", "null", "-"])
    text = r.stderr.decode(errors="replace")
    m = re.search(r"average:([0-9.]+|inf)", text) if kind == "psnr" else re.search(r"All:([0-9.]+)", text)
    if not m:
        failures.append("no %s figure for %s" % (kind, a))
        return 0.0
    return float(m.group(1)) if m.group(1) != "inf" else 200.0


def main():
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            print("%s is not installed: skipped" % tool)
            return SKIP
    probe = subprocess.run([os.path.join(BIN, "glcontext"), "hidden"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        print("no OpenGL context: %s" % probe.stderr.decode(errors="replace").strip())
        return SKIP
    tmp = tempfile.mkdtemp(prefix="nr_clip")
    try:
        base = os.path.join(tmp, "n")
        # About 16 codes of noise on mid-grey in the plain development.
        run([os.path.join(BIN, "noisegen"), base, "--size", "640x512", "--frames", "8", "--hot", "0",
             "--slope", "0.0108,0.0072,0.00576", "--intercept", "0.000072", "--range", "0.02,0.6"])
        if failures:
            return 1
        clean = develop(base + "-clean.zip", os.path.join(tmp, "clean"), [])
        plain = develop(base + ".zip", os.path.join(tmp, "plain"), [])
        nr = develop(base + ".zip", os.path.join(tmp, "nr"), ["--nr", "100"])
        for c, p, d in zip(clean, plain, nr):
            if not all(os.path.exists(x) for x in (c, p, d)):
                failures.append("a picture is missing: %s" % d)
                continue
            r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height,pix_fmt", "-of", "csv=p=0", d])
            fields = r.stdout.decode().strip().split(",")
            if len(fields) != 3 or fields[0] != "640" or fields[1] != "512" or not fields[2].startswith("rgb48"):
                failures.append("%s: ffprobe reads %s" % (d, ",".join(fields)))
            p0, p1 = compare("psnr", p, c), compare("psnr", d, c)
            s0, s1 = compare("ssim", p, c), compare("ssim", d, c)
            print("%s: PSNR %.2f -> %.2f dB, SSIM %.4f -> %.4f" % (os.path.basename(d), p0, p1, s0, s1))
            if p1 < p0 + 2:
                failures.append("%s: PSNR %.2f against the plain %.2f" % (d, p1, p0))
            if s1 < s0:
                failures.append("%s: SSIM %.4f against the plain %.4f" % (d, s1, s0))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
