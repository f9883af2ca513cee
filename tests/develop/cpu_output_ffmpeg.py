#!/usr/bin/python3
"""The resampling pass against ffmpeg's scaler, an independent implementation.

A smooth 3840x2160 rgb48 picture is scaled to 1920x1080 by `vxdev resample`
and by ffmpeg's swscale: Catmull-Rom against `flags=bicubic:param0=0:param1=0.5`
(B = 0, C = 0.5) and box against `flags=area`. The two must agree at a PSNR of
at least 45 dB (ffmpeg's psnr filter, 4 pixels cut on every side)."""
import array
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
W, H, OW, OH = 3840, 2160, 1920, 1080


def smooth_picture(path):
    """Red along x, green along y, blue along x + y: slow waves with detail
    of a few tens of pixels, within 0.1..0.9 of the range."""
    red = [int(65535 * (0.5 + 0.25 * math.sin(x / 23.0) + 0.15 * math.sin(x / 301.0))) for x in range(W)]
    green = [int(65535 * (0.5 + 0.3 * math.cos(y / 17.0) * math.cos(y / 211.0))) for y in range(H)]
    blue = [int(65535 * (0.5 + 0.35 * math.sin(t / 41.0))) for t in range(W + H)]
    row = array.array("H", [0]) * (W * 3)
    row[0::3] = array.array("H", red)
    with open(path, "wb") as f:
        for y in range(H):
            row[1::3] = array.array("H", [green[y]]) * W
            row[2::3] = array.array("H", blue[y:y + W])
            if sys.byteorder != "little":
                out = array.array("H", row)
                out.byteswap()
                f.write(out.tobytes())
            else:
                f.write(row.tobytes())


def psnrs(catrom, box, source):
    """PSNR of our Catmull-Rom and box pictures against ffmpeg's, in one run."""
    raw = ["-f", "rawvideo", "-pix_fmt", "rgb48le", "-s"]
    cut = "crop=iw-8:ih-8:4:4"
    graph = ("[2:v]split[s0][s1];"
             "[s0]scale=%d:%d:flags=bicubic:param0=0:param1=0.5,%s[c];[0:v]%s[a];[a][c]psnr[o0];"
             "[s1]scale=%d:%d:flags=area,%s[d];[1:v]%s[b];[b][d]psnr[o1]" % (OW, OH, cut, cut, OW, OH, cut, cut))
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner"] + raw + ["%dx%d" % (OW, OH), "-i", catrom] + raw +
                       ["%dx%d" % (OW, OH), "-i", box] + raw + ["%dx%d" % (W, H), "-i", source] +
                       ["-filter_complex", graph, "-map", "[o0]", "-f", "null", "-", "-map", "[o1]", "-f", "null",
                        "-"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    found = {}
    for m in re.finditer(rb"Parsed_psnr_(\d+).*average:([0-9.]+|inf)", r.stdout):
        found[int(m.group(1))] = float(m.group(2))
    values = [found[k] for k in sorted(found)]
    return values if len(values) == 2 else [None, None]


def main():
    tmp = tempfile.mkdtemp(prefix="vx-resample-")
    failures = []
    try:
        source = os.path.join(tmp, "in.rgb48")
        smooth_picture(source)
        outputs = []
        for name in ("catrom", "box"):
            ours = os.path.join(tmp, name + ".rgb48")
            outputs.append(ours)
            r = subprocess.run([os.path.join(BIN, "vxdev"), "resample", source, str(W), str(H), str(OW), str(OH),
                                ours, "--filter", name], stderr=subprocess.PIPE, check=False)
            if r.returncode != 0:
                failures.append("vxdev resample %s failed: %s" % (name, r.stderr.decode("utf-8", "replace")))
        if not failures:
            for name, p in zip(("Catmull-Rom", "box"), psnrs(outputs[0], outputs[1], source)):
                print("%s: PSNR against ffmpeg %s dB" % (name, p))
                if p is None or p < 45:
                    failures.append("%s: PSNR against ffmpeg %s dB" % (name, p))
    finally:
        shutil.rmtree(tmp)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
