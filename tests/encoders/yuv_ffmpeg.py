#!/usr/bin/python3
"""tools/yuvconv's SDR output read by ffmpeg: an RGB48 colour-bar frame
converted to NV12 or P010, turned back into RGB48 by ffmpeg (BT.709, studio
range), matches the input at 40 dB PSNR or better inside the bars (at a bar
edge the two colours share their chroma, so no 4:2:0 round trip can keep a
full-saturation edge); and ffmpeg's own RGB48 -> Y'CbCr conversion gives
luma within 1 of ours beyond swscale's own error on white, which is measured
in the same run (its RGB48 input path takes 65280 as full scale: white comes
out 236 or 943 instead of 235 or 940). Chroma is filtered differently by
swscale and is not compared.

usage: yuv_ffmpeg.py nv12 | p010le
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

BIN = os.environ.get("VX_BIN", "")
W, H = 256, 144


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr[-2000:]}")


def main(fmt):
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        print("ffmpeg not installed (scripts/install-deps installs it)")
        return 1
    ten_bit = fmt == "p010le"
    size = f"{W}x{H}"
    with tempfile.TemporaryDirectory() as tmp:
        src, ours = os.path.join(tmp, "bars.rgb48"), os.path.join(tmp, "ours.yuv")
        back, theirs = os.path.join(tmp, "back.rgb48"), os.path.join(tmp, "theirs.yuv")
        yuvconv = os.path.join(BIN, "yuvconv")
        run([yuvconv, "--size", size, "--pattern", "bars", src])
        run([yuvconv, "--size", size] + (["--ten-bit"] if ten_bit else []) + [src, ours])
        quiet = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
        # Without a stated matrix swscale would read the frame as BT.601.
        run(quiet + ["-f", "rawvideo", "-pix_fmt", fmt, "-s", size, "-i", ours,
                     "-vf", "scale=in_color_matrix=bt709:in_range=tv",
                     "-f", "rawvideo", "-pix_fmt", "rgb48le", back])
        run(quiet + ["-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", size, "-i", src,
                     "-vf", "scale=out_color_matrix=bt709:out_range=tv",
                     "-f", "rawvideo", "-pix_fmt", fmt, theirs])
        # swscale's error on a white frame, whose codes are exact (235, 940).
        white, white_yuv = os.path.join(tmp, "white.rgb48"), os.path.join(tmp, "white.yuv")
        run([yuvconv, "--size", size, "--pattern", "flat:65535", white])
        run(quiet + ["-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", size, "-i", white,
                     "-vf", "scale=out_color_matrix=bt709:out_range=tv",
                     "-f", "rawvideo", "-pix_fmt", fmt, white_yuv])
        a = np.fromfile(src, dtype="<u2").astype(np.float64).reshape(H, W, 3)
        b = np.fromfile(back, dtype="<u2").astype(np.float64)
        assert b.size == W * H * 3, "ffmpeg returned a frame of another size"
        b = b.reshape(H, W, 3)

        def psnr(x, y):
            mse = np.mean((x - y) ** 2)
            return math.inf if mse == 0 else 10 * math.log10(65535.0 ** 2 / mse)

        bar = W // 8
        inside = [x for x in range(W) if min(x % bar, bar - 1 - x % bar) >= 2]
        psnr_all, psnr_inside = psnr(a, b), psnr(a[:, inside], b[:, inside])

        def luma(path):
            y = np.fromfile(path, dtype="<u2" if ten_bit else np.uint8)[: W * H].astype(np.int64)
            return y >> 6 if ten_bit else y

        white_code = 940 if ten_bit else 235
        sws_error = int(np.abs(luma(white_yuv) - white_code).max())
        dy = int(np.abs(luma(ours) - luma(theirs)).max())
        print(f"{fmt}: PSNR after ffmpeg's conversion back {psnr_inside:.2f} dB inside the bars "
              f"({psnr_all:.2f} dB with the edges); luma max diff {dy} against ffmpeg, "
              f"whose own error on white is {sws_error}")
        return 0 if psnr_inside >= 40 and dy <= 1 + sws_error else 1


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("nv12", "p010le"):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
