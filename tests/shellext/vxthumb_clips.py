"""Clips and helpers shared by the vxthumb script tests.

make_clips(folder) writes, with the project's writers and cjpeg:
  lirvo     a 1600x900 .lirvo with a 640x360 embedded JPEG
  rawzip    a RAW-ZIP whose first entry is the real colour-chart DNG
  holiday   a real ZIP of two text files made with zip, named holiday.zip
  short     a 63-byte file named short.lirvo
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402

BIN = os.environ['VX_BIN']


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def must(cmd, **kw):
    r = run(cmd, **kw)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s' % (' '.join(cmd), r.returncode, r.stderr.strip()))
    return r


def write_ppm(path, w, h):
    """A picture whose red rises to the right and green downwards."""
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            rows += bytes((255 * x // (w - 1), 255 * y // (h - 1), 96))
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + rows)


def make_clips(folder):
    testfiles.require_tools('cjpeg', 'zip', 'identify', 'convert')
    dng = testfiles.real_file('dng/real/ml_colorchart_1888x1182_14bit.dng', 3906864)
    c = {name: os.path.join(folder, f) for name, f in (
        ('lirvo', 'demo.lirvo'), ('rawzip', 'chart.orvistudio.zip'), ('holiday', 'holiday.zip'),
        ('short', 'short.lirvo'))}
    ppm, jpg = os.path.join(folder, 'p.ppm'), os.path.join(folder, 'p.jpg')
    write_ppm(ppm, 640, 360)
    must(['cjpeg', '-quality', '90', '-outfile', jpg, ppm])
    must([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '4', '--size', '1600x900',
          '--full-area', '--preview', jpg, '--no-manifest', c['lirvo']])
    must([os.path.join(BIN, 'mkrawzip'), c['rawzip'], '--frames', '2', '--first-dng', dng,
          '--pattern', 'clip/%06lld.dng'])
    for name in ('a.txt', 'b.txt'):
        with open(os.path.join(folder, name), 'w') as f:
            f.write('holiday notes\n' * 20)
    must(['zip', '-q', '-j', c['holiday'], os.path.join(folder, 'a.txt'), os.path.join(folder, 'b.txt')])
    with open(c['short'], 'wb') as f:
        f.write(b'x' * 63)
    return c


def size_of(png):
    """(width, height) of a picture as identify reads it."""
    r = must(['identify', '-format', '%w %h', png])
    w, h = r.stdout.split()
    return int(w), int(h)


def rgba_of(png):
    """The picture's pixels as 8-bit RGBA bytes."""
    return subprocess.run(['convert', png, '-depth', '8', 'rgba:-'], capture_output=True, check=True).stdout
