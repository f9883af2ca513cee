#!/usr/bin/python3
"""The importer's layouts read by an independent reader: a 1280x720 gradient
from `imp_convert --gradient` converted to UYVY (kind 5), v210 (kind 6),
BGRA 8-bit (kind 2, bottom-up) and BGRA 16-bit (kind 1, bottom-up, values
0..32768, doubled here to full range), each decoded by ffmpeg to a 16-bit PNG
(Rec.709 video range for the Y'CbCr kinds) whose PSNR against the RGB48
source, also read by ffmpeg, must be at least 45 dB."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

IMP = os.path.join(os.environ['VX_BIN'], 'imp_convert')
W, H = 1280, 720
MIN_DB = 45.0
YUV_IN = 'scale=in_color_matrix=bt709:in_range=tv,'
CASES = [
    # kind, ffmpeg input options, filter before the PNG
    (5, ['-f', 'rawvideo', '-pix_fmt', 'uyvy422', '-s', '%dx%d' % (W, H)], YUV_IN),
    (6, ['-f', 'v210', '-video_size', '%dx%d' % (W, H)], YUV_IN),
    (2, ['-f', 'rawvideo', '-pix_fmt', 'bgra', '-s', '%dx%d' % (W, H)], 'vflip,'),
    (1, ['-f', 'rawvideo', '-pix_fmt', 'bgra64le', '-s', '%dx%d' % (W, H)], 'vflip,'),
]


def doubled(data):
    """Little-endian 16-bit values v as min(2 v, 65535), on the whole buffer
    as one integer: a value with its top bit set becomes 0xFFFF, the others
    move up one bit inside their own 16 bits."""
    x = int.from_bytes(data, 'little')
    top = x & int.from_bytes(b'\x00\x80' * (len(data) // 2), 'little')
    full = (top << 1) - (top >> 15)
    return (((x & ~full) << 1) | full).to_bytes(len(data), 'little')


def run(cmd):
    p = subprocess.run(cmd, capture_output=True)
    if p.returncode != 0:
        sys.exit('%s failed (%d): %s' % (' '.join(cmd), p.returncode, p.stderr.decode(errors='replace')[-2000:]))
    return p.stderr.decode(errors='replace')


def main():
    ffmpeg = shutil.which('ffmpeg')
    if not ffmpeg:
        print('ffmpeg not installed (scripts/install-deps installs it)')
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'src.rgb48')
        run([IMP, '--gradient', '%dx%d' % (W, H), src])
        for kind, opts, vf in CASES:
            out = os.path.join(tmp, 'k%d.raw' % kind)
            run([IMP, src, '%dx%d' % (W, H), '--kind', str(kind), out])
            if kind == 1:
                # 0..32768 to 0..65535: doubled, 65536 held at 65535.
                data = open(out, 'rb').read()
                open(out, 'wb').write(doubled(data))
            png = os.path.join(tmp, 'k%d.png' % kind)
            run([ffmpeg, '-v', 'error', '-y'] + opts + ['-i', out, '-frames:v', '1', '-vf',
                                                        vf + 'format=rgb48be', png])
            log = run([ffmpeg, '-v', 'info', '-nostats', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'rgb48le', '-s',
                       '%dx%d' % (W, H), '-i', src, '-lavfi',
                       '[0:v]format=rgb48le[a];[1:v]format=rgb48le[b];[a][b]psnr', '-f', 'null', '-'])
            m = re.search(r'PSNR r:\S+ g:\S+ b:\S+ average:(\S+)', log)
            if not m:
                failures.append('kind %d: no PSNR in the ffmpeg log' % kind)
                continue
            db = float('inf') if m.group(1) == 'inf' else float(m.group(1))
            print('kind %d: %.2f dB' % (kind, db))
            if db < MIN_DB:
                failures.append('kind %d: %.2f dB, below %.0f' % (kind, db, MIN_DB))
    for f in failures:
        print('FAIL: ' + f)
    return 1 if failures else 0


sys.exit(main())
