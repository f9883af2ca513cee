#!/usr/bin/python3
"""The CPU CineForm encoder against ffmpeg's CineForm decoder, run as an
outside program: cfenc_tool writes a MOV, ffmpeg decodes every frame without
a message, and its psnr filter compares the decode with the encoder's own
unpacked channels (cfenc_tool --planes).

usage: cfenc_ffmpeg.py real|testsrc2|patterns 444|422"""
import array
import math
import os
import re
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
TOOL = os.path.join(BIN, 'cfenc_tool')
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
REAL_DNG = testfiles.real_file('dng/real/ml_colorchart_1888x1182_14bit.dng', 3906864)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)
    return cond


def run(cmd, what, stdout=subprocess.PIPE):
    r = subprocess.run(cmd, stdout=stdout, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s' % (what, r.returncode, r.stderr.decode(errors='replace')))
    return r


class Coded:
    """One cfenc_tool run: a MOV and the encoder's unpacked channels."""

    def __init__(self, tmp, name, kind, size, level, source, keep_decode=False):
        self.kind, self.size = kind, size
        self.fmt = 'yuv422p10le' if kind == '422' else 'gbrp12le'
        self.name = '%s %s %s level %d' % (name, size, kind, level)
        base = os.path.join(tmp, str(len(os.listdir(tmp))))
        self.mov, self.planes, self.stats = base + '.mov', base + '.planes', base + '.psnr'
        self.decoded = base + '.dec' if keep_decode else None
        out = run([TOOL, '--' + kind, '--size', size, '--level', str(level), '--md5',
                   '-o', self.mov, '--planes', self.planes] + source, 'cfenc_tool ' + self.name).stdout
        lines = out.decode().splitlines()
        self.frames = len(lines)
        self.sample_bytes = sum(int(line.split()[1]) for line in lines)
        self.decodes = False
        self.psnr = 0.0

    def read_stats(self):
        """psnr writes one line per frame compared: every frame must be there;
        the PSNR of the mean squared error, as ffmpeg's summary gives it."""
        with open(self.stats) as f:
            mse = [float(re.search(r'mse_avg:([0-9.]+)', line).group(1)) for line in f]
        self.decodes = check(len(mse) == self.frames, '%s: %d frames compared, %d coded' %
                             (self.name, len(mse), self.frames))
        peak = (1 << (10 if self.kind == '422' else 12)) - 1
        mean = sum(mse) / len(mse) if mse else 0
        self.psnr = float('inf') if mean == 0 else 10 * math.log10(peak * peak / mean)

    def max_difference(self):
        a, b = array.array('H'), array.array('H')
        with open(self.decoded, 'rb') as f:
            a.frombytes(f.read())
        with open(self.planes, 'rb') as f:
            b.frombytes(f.read())
        check(len(a) == len(b), '%s: decoded %d samples, want %d' % (self.name, len(a), len(b)))
        return max(abs(x - y) for x, y in zip(a, b))


def decode_all(coded):
    """One ffmpeg run decodes every movie (any message fails the check) and
    compares each with its planes; psnr refuses a frame of another size."""
    cmd, graph, maps = ['ffmpeg', '-nostdin', '-v', 'error', '-y'], [], []
    for i, c in enumerate(coded):
        cmd += ['-i', c.mov, '-f', 'rawvideo', '-pix_fmt', c.fmt, '-s', c.size, '-i', c.planes]
        graph.append('[%d:v]format=%s,split[d%d][e%d];[d%d][%d:v]psnr=stats_file=%s[o%d]'
                     % (2 * i, c.fmt, i, i, i, 2 * i + 1, c.stats, i))
        maps += ['-map', '[o%d]' % i]
    cmd += ['-filter_complex', ';'.join(graph)] + maps + ['-f', 'null', '-']
    for i, c in enumerate(coded):
        cmd += ['-map', '[e%d]' % i] + (['-f', 'rawvideo', c.decoded] if c.decoded else ['-f', 'null', '-'])
    r = subprocess.run(cmd, capture_output=True, check=False)
    if check(r.returncode == 0 and not r.stderr,
             'ffmpeg: %d %s' % (r.returncode, r.stderr.decode(errors='replace'))):
        for c in coded:
            c.read_stats()


def levels_rise(tmp, name, size, source, kind):
    """Level 4 reaches 40 dB; PSNR and sample size rise from level 4 to 6."""
    coded = [Coded(tmp, name, kind, size, level, source) for level in (4, 6)]
    decode_all(coded)
    for c in coded:
        print('%s: %.2f dB, %d bytes' % (c.name, c.psnr, c.sample_bytes))
    if coded[0].decodes and coded[1].decodes:
        check(coded[0].psnr >= 40, '%s: %.2f dB' % (coded[0].name, coded[0].psnr))
        check(coded[1].psnr > coded[0].psnr and coded[1].sample_bytes > coded[0].sample_bytes,
              '%s %s: level 6 does not rise above level 4' % (name, kind))


def test_real(tmp, kind):
    """The colour chart developed by dcraw, cropped to 1728 x 1156: a width
    that is a multiple of 16 and a height that is not a multiple of 8 (every
    one of its 1156 rows must come back)."""
    tiff = os.path.join(tmp, 'real.tiff')
    rgb = os.path.join(tmp, 'real.rgb')
    with open(tiff, 'wb') as f:
        run(['dcraw', '-4', '-T', '-c', REAL_DNG], 'dcraw', stdout=f)
    run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-i', tiff, '-vf', 'crop=1728:1156:0:0',
         '-pix_fmt', 'rgb48le', '-f', 'rawvideo', rgb], 'ffmpeg crop')
    levels_rise(tmp, 'real', '1728x1156', ['--input', rgb], kind)


def test_testsrc2(tmp, kind):
    """ffmpeg's testsrc2 at 1920 x 1080 (two frames), and for 4:4:4 at
    136 x 24, whose coarsest bands are 17 columns wide."""
    rgb = os.path.join(tmp, 'ts.rgb')
    run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080',
         '-frames:v', '2', '-pix_fmt', 'rgb48le', '-f', 'rawvideo', rgb], 'ffmpeg testsrc2')
    levels_rise(tmp, 'testsrc2', '1920x1080', ['--input', rgb], kind)
    if kind == '444':
        small = os.path.join(tmp, 'small.rgb')
        run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=136x24',
             '-frames:v', '1', '-pix_fmt', 'rgb48le', '-f', 'rawvideo', small], 'ffmpeg testsrc2')
        c = Coded(tmp, 'testsrc2', kind, '136x24', 4, ['--input', small])
        decode_all([c])
        check(not c.decodes or c.psnr >= 40, '%s: %.2f dB' % (c.name, c.psnr))


def test_patterns(tmp, kind):
    """Seeded noise over the whole range still reaches 40 dB at level 4; a
    flat frame comes back within 2 codes; the checkerboard of 0 and 65535 and
    the zone plate, which drive the filters into their clamps, decode."""
    noise = Coded(tmp, 'noise', kind, '640x360', 4, ['--pattern', 'noise', '--frames', '2'])
    flats = [Coded(tmp, 'flat ' + v, kind, '256x40', 4, ['--pattern', 'flat', '--value', v], True)
             for v in ('0', '4660', '32768', '65535')]
    clamps = [Coded(tmp, p, kind, '512x200', level, ['--pattern', p, '--value', cell])
              for level in (4, 6) for p, cell in (('checker', '1'), ('checker', '5'), ('zone', '0'))]
    decode_all([noise] + flats + clamps)
    check(not noise.decodes or noise.psnr >= 40, '%s: %.2f dB' % (noise.name, noise.psnr))
    for c in flats:
        if c.decodes:
            d = c.max_difference()
            check(d <= 2, '%s: a sample is off by %d codes' % (c.name, d))


TESTS = {'real': test_real, 'testsrc2': test_testsrc2, 'patterns': test_patterns}

if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in TESTS or sys.argv[2] not in ('444', '422'):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        TESTS[sys.argv[1]](tmp, sys.argv[2])
    if failures:
        sys.exit('%d failure(s)' % len(failures))
    print('ok')
