#!/usr/bin/python3
"""The card's output stage against the processor's and against independent
readers, through `vxdev resample` on a smooth 480 x 270 rgb48 picture (the
same picture as at any other size: one period of its waves spans hundreds
of pixels, so the figures do not depend on its size).

Groups (the first argument), run as separate tests:
  cpu-960-box, cpu-960-catrom, cpu-1280-box, cpu-1280-catrom: --gpu against
      the processor road at the 2:1 downscale (240 x 135; 960 x 540 of a
      1920 x 1080 picture) or the 1.5:1 one (320 x 180; 1280 x 720 of
      1920 x 1080) with the box or the Catmull-Rom filter, every output kind
      and three LUTs: pnmdiff max <= 2 codes; with the lens warp (kr1 -0.08,
      kt0 0.002) PSNR >= 60 dB.
  readers: ffmpeg's bicubic (B 0, C 0.5) and area scalers at 2:1 >= 45 dB
      (4-pixel border cut); PQ of a grey ramp against zscale (npl 203)
      within 2 codes; sdr of values up to 0.8 against the published BT.709
      OETF within 2 codes; sdr through a LUT against ffmpeg's tetrahedral
      lut3d of the card's own output without the LUT within 3 codes.
  outside: the LUT checks of all of the above with the real LUT kept outside
      the repository (skipped, naming it, when it is absent).
Without an OpenGL context the test is skipped (exit 77); a missing ffmpeg
(installed by scripts/install-deps) fails."""
import array
import math
import os
import re
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402

SKIP = testfiles.SKIP
W, H = 480, 270
# The two downscales: 2:1 and 1.5:1.
HALF = (W // 2, H // 2)
TWO_THIRDS = (W * 2 // 3, H * 2 // 3)
OUTS = ["linear", "sdr", "hlg", "pq", "log:2", "log:6", "log:10"]
WARP = "1,-0.08,0,0,0.002,0"


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def write_rgb48(path, w, h, fn):
    a = array.array("H")
    for y in range(h):
        for x in range(w):
            a.extend(int(min(max(v, 0.0), 1.0) * 65535 + 0.5) for v in fn(x, y))
    if sys.byteorder != "little":
        a.byteswap()
    with open(path, "wb") as f:
        f.write(a.tobytes())


def read_rgb48(path):
    a = array.array("H")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    return a


def smooth(x, y):
    u, v = x / W, y / H
    return (0.5 + 0.45 * math.sin(2 * math.pi * (1.3 * u + 0.4 * v)),
            0.5 + 0.45 * math.cos(2 * math.pi * (0.7 * u - 1.1 * v)),
            u * v)


def write_lut33(path):
    n = 33
    with open(path, "w") as f:
        f.write("TITLE \"generated\"\nLUT_3D_SIZE 33\n")
        for b in range(n):
            for g in range(n):
                for r in range(n):
                    R, G, B = r / (n - 1), g / (n - 1), b / (n - 1)
                    f.write("%.6f %.6f %.6f\n" % (0.9 * R + 0.1 * G * G, 0.5 + 0.45 * math.sin(2.0 * G - 0.3 * B),
                                                 math.sqrt(0.7 * B + 0.3 * R * G)))


class Check:
    def __init__(self, tmp):
        self.tmp = tmp
        self.failures = 0
        self.cases = 0

    def path(self, name):
        return os.path.join(self.tmp, name)

    def resample(self, src, w, h, ow, oh, out, *opts):
        r = run([os.path.join(BIN, "vxdev"), "resample", src, str(w), str(h), str(ow), str(oh), out] + list(opts))
        if r.returncode != 0:
            raise RuntimeError("vxdev resample %s: %s" % (" ".join(opts), r.stderr.decode("utf-8", "replace")))

    def diff(self, a, b, w, h):
        r = run([os.path.join(BIN, "pnmdiff"), a, b, "--rgb48", str(w), str(h)])
        m = re.match(r"max=(\d+) differing=\d+ psnr=(\S+)", r.stdout.decode())
        if r.returncode != 0 or not m:
            raise RuntimeError("pnmdiff: %s" % r.stderr.decode("utf-8", "replace"))
        return int(m.group(1)), math.inf if m.group(2) == "inf" else float(m.group(2))

    def expect(self, ok, what):
        self.cases += 1
        if not ok:
            self.failures += 1
            print("FAIL %s" % what)


def gpu_available(c):
    src = c.path("tiny.rgb48")
    write_rgb48(src, 16, 16, lambda x, y: (x / 16, y / 16, 0.5))
    r = run([os.path.join(BIN, "vxdev"), "resample", src, "16", "16", "8", "8", c.path("tiny.out"), "--gpu"])
    if r.returncode != 0:
        print("skipped: %s" % r.stderr.decode("utf-8", "replace").strip())
        return False
    return True


def kept_luts(c):
    """The real LUT kept with the sources and a generated 33-point one."""
    gen = c.path("gen33.cube")
    write_lut33(gen)
    return [testfiles.real_file("lut/colour-science/iridas_Colour_Correct.cube", 1794), gen]


def outside_luts():
    """The real LUT kept outside the repository; the run is skipped, naming
    it, when it is absent."""
    return testfiles.outside_files([("lut/obs/grayscale.cube", 972744)])


def against_cpu(c, src, ow, oh, filters, luts, lut_only=False):
    for filt in filters:
        runs = [] if lut_only else [(["--out", o], 2, None) for o in OUTS]
        runs += [(["--out", "sdr", "--lut", lut], 2, None) for lut in luts]
        if not lut_only:
            runs += [(["--out", "sdr", "--warp", WARP], None, 60.0), (["--out", "log:2", "--warp", WARP], None, 60.0)]
        for opts, max_codes, min_psnr in runs:
            opts = ["--filter", filt] + opts
            cpu, gpu = c.path("cpu.rgb48"), c.path("gpu.rgb48")
            c.resample(src, W, H, ow, oh, cpu, *opts)
            c.resample(src, W, H, ow, oh, gpu, "--gpu", *opts)
            worst, psnr = c.diff(cpu, gpu, ow, oh)
            what = "%dx%d %s: max %d, %.2f dB" % (ow, oh, " ".join(os.path.basename(o) for o in opts), worst, psnr)
            c.expect(worst <= max_codes if max_codes is not None else psnr >= min_psnr, what)


def ffmpeg_psnr(a, b, w, h):
    """PSNR of two rgb48le pictures with a 4-pixel border cut."""
    crop = "crop=%d:%d:4:4" % (w - 8, h - 8)
    r = run(["ffmpeg", "-hide_banner", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", "%dx%d" % (w, h), "-i", a,
             "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", "%dx%d" % (w, h), "-i", b,
             "-lavfi", "[0]%s[a];[1]%s[b];[a][b]psnr" % (crop, crop), "-f", "null", "-"])
    m = re.search(r"average:(\S+)", r.stderr.decode("utf-8", "replace"))
    if not m:
        raise RuntimeError("ffmpeg psnr: %s" % r.stderr.decode("utf-8", "replace")[-400:])
    return math.inf if m.group(1) == "inf" else float(m.group(1))


def ffmpeg(src, w, h, vf, out):
    r = run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", "%dx%d" % (w, h),
             "-i", src, "-vf", vf, "-f", "rawvideo", "-pix_fmt", "rgb48le", out])
    if r.returncode != 0:
        raise RuntimeError("ffmpeg -vf %s: %s" % (vf, r.stderr.decode("utf-8", "replace")))


def readers(c, src):
    ours, theirs = c.path("ours.rgb48"), c.path("theirs.rgb48")
    for filt, flags in (("catrom", "bicubic:param0=0:param1=0.5"), ("box", "area")):
        c.resample(src, W, H, HALF[0], HALF[1], ours, "--gpu", "--filter", filt)
        ffmpeg(src, W, H, "scale=%d:%d:flags=%s" % (HALF[0], HALF[1], flags), theirs)
        psnr = ffmpeg_psnr(ours, theirs, HALF[0], HALF[1])
        c.expect(psnr >= 45, "%s against ffmpeg %s: %.2f dB" % (filt, flags, psnr))

    # PQ of a grey ramp 0..1 against zscale (1.0 is 203 cd/m2: 0.5807).
    ramp = c.path("ramp.rgb48")
    write_rgb48(ramp, 1024, 8, lambda x, y: (x / 1023,) * 3)
    c.resample(ramp, 1024, 8, 1024, 8, ours, "--gpu", "--out", "pq")
    ffmpeg(ramp, 1024, 8, "zscale=transferin=linear:transfer=smpte2084:npl=203,format=rgb48le", theirs)
    worst = c.diff(ours, theirs, 1024, 8)[0]
    top = read_rgb48(ours)[3 * 1023] / 65535
    c.expect(worst <= 2 and abs(top - 0.5807) < 1e-4, "PQ ramp against zscale: max %d, 1.0 -> %.5f" % (worst, top))

    # SDR of 0..0.8 against the published OETF (not zscale's bt709, the
    # display curve), and its three published points.
    write_rgb48(ramp, 1024, 8, lambda x, y: (0.8 * x / 1023,) * 3)
    c.resample(ramp, 1024, 8, 1024, 8, ours, "--gpu", "--out", "sdr")
    got = read_rgb48(ours)
    src_codes = read_rgb48(ramp)
    worst = 0
    for i in range(0, len(got), 3):
        v = src_codes[i] / 65535
        e = 4.5 * v if v < 0.018 else 1.099 * v ** 0.45 - 0.099
        worst = max(worst, abs(got[i] - e * 65535))
    c.expect(worst <= 2, "sdr ramp against the BT.709 OETF: max %.2f codes" % worst)
    points = c.path("points.rgb48")
    pts = (0.018, 0.18, 0.5)
    write_rgb48(points, 8, 8, lambda x, y: (pts[x % 3],) * 3)
    c.resample(points, 8, 8, 8, 8, ours, "--gpu", "--out", "sdr")
    got = read_rgb48(ours)
    for k, want in enumerate((0.0812, 0.4090, 0.7055)):
        c.expect(abs(got[3 * k] / 65535 - want) <= 2 / 65535 + 5e-5,
                 "sdr(%g) = %.5f, published %.4f" % (pts[k], got[3 * k] / 65535, want))

    readers_lut(c, src, kept_luts(c))


def readers_lut(c, src, luts):
    """Through a LUT: ffmpeg's tetrahedral lut3d of the card's own output."""
    ours, theirs = c.path("ours.rgb48"), c.path("theirs.rgb48")
    plain = c.path("plain.rgb48")
    c.resample(src, W, H, HALF[0], HALF[1], plain, "--gpu", "--out", "sdr")
    for lut in luts:
        c.resample(src, W, H, HALF[0], HALF[1], ours, "--gpu", "--out", "sdr", "--lut", lut)
        ffmpeg(plain, HALF[0], HALF[1], "lut3d=file=%s:interp=tetrahedral" % lut.replace(":", "\\:"), theirs)
        worst = c.diff(ours, theirs, HALF[0], HALF[1])[0]
        c.expect(worst <= 3, "sdr --lut %s against ffmpeg lut3d: max %d" % (os.path.basename(lut), worst))


def main():
    group = sys.argv[1] if len(sys.argv) > 1 else ""
    m = re.fullmatch(r"cpu-(960|1280)-(box|catrom)", group)
    if group not in ("readers", "outside") and not m:
        print("usage: gl_output_check.py cpu-960-box|cpu-960-catrom|cpu-1280-box|cpu-1280-catrom|readers|outside")
        return 2
    if group in ("readers", "outside"):
        testfiles.require_tools("ffmpeg")
    luts = outside_luts() if group == "outside" else None
    with tempfile.TemporaryDirectory(prefix="vx-gl-output-") as tmp:
        c = Check(tmp)
        if not gpu_available(c):
            return SKIP
        src = c.path("smooth.rgb48")
        write_rgb48(src, W, H, smooth)
        try:
            if group == "readers":
                readers(c, src)
            elif group == "outside":
                for ow, oh in (HALF, TWO_THIRDS):
                    against_cpu(c, src, ow, oh, ["box", "catrom"], luts, lut_only=True)
                readers_lut(c, src, luts)
            else:
                ow, oh = HALF if m.group(1) == "960" else TWO_THIRDS
                against_cpu(c, src, ow, oh, [m.group(2)], kept_luts(c))
        except RuntimeError as e:
            print("FAIL %s" % e)
            return 1
        print("%d cases, %d failures" % (c.cases, c.failures))
        return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
