#!/usr/bin/python3
"""vxdev lutapply against ffmpeg's lut3d (tetrahedral) and lut1d filters on a
4096-pixel random rgb48 picture: every sample within 2/65535, for the real
unit-domain LUTs and a generated 33^3 one. The same runs under a
decimal-comma locale give the same bytes.

usage: lut_ffmpeg.py [outside]  (outside: only the real LUTs kept outside the
repository)"""
import os
import random
import struct
import subprocess
import sys
import tempfile

vxdev = os.path.join(os.environ['VX_BIN'], 'vxdev')
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
OUTSIDE = sys.argv[1:] == ['outside']
testfiles.require_locale('de_DE.UTF-8')
rng = random.Random(4096)
failures = 0


def fail(msg):
    global failures
    print(msg)
    failures += 1


def samples(path):
    with open(path, 'rb') as f:
        data = f.read()
    return struct.unpack('<%dH' % (len(data) // 2), data)


with tempfile.TemporaryDirectory() as tmp:
    # A smooth, clearly non-identity 33^3 table.
    gen = os.path.join(tmp, 'generated33.cube')
    with open(gen, 'w') as f:
        f.write('TITLE "generated"\nLUT_3D_SIZE 33\n')
        for b in range(33):
            for g in range(33):
                for r in range(33):
                    x, y, z = r / 32, g / 32, b / 32
                    f.write('%.6f %.6f %.6f\n' % (0.8 * x ** 0.8 + 0.2 * y, 0.9 * y ** 1.1 + 0.1 * z,
                                                  0.7 * z + 0.3 * x * y))
    if OUTSIDE:
        grayscale, original = testfiles.outside_files([('lut/obs/grayscale.cube', 972744),
                                                       ('lut/obs/original.cube', 840)])
        cases = [(grayscale, 'lut3d'), (original, 'lut1d')]
    else:
        cases = [(testfiles.real_file('lut/colour-science/iridas_Colour_Correct.cube', 1794), 'lut3d'),
                 (testfiles.real_file('lut/colour-science/iridas_Three_Dimensional_Table.cube', 70), 'lut3d'),
                 (testfiles.real_file('lut/colour-science/iridas_ACES_Proxy_10_to_ACES.cube', 723), 'lut1d'),
                 (gen, 'lut3d')]
    src = os.path.join(tmp, 'in.rgb48')
    pixels = [rng.randrange(65536) for _ in range(4096 * 3)]
    # Include the extremes of every channel.
    pixels[:12] = [0, 0, 0, 65535, 65535, 65535, 0, 65535, 0, 65535, 0, 32768]
    with open(src, 'wb') as f:
        f.write(struct.pack('<%dH' % len(pixels), *pixels))
    for lut, filt in cases:
        rel = os.path.basename(lut)
        ours = os.path.join(tmp, 'ours.rgb48')
        theirs = os.path.join(tmp, 'ffmpeg.rgb48')
        subprocess.run([vxdev, 'lutapply', lut, src, ours], check=True)
        interp = 'tetrahedral' if filt == 'lut3d' else 'linear'
        subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-f', 'rawvideo',
                        '-pix_fmt', 'rgb48le', '-s', '64x64', '-i', src,
                        '-vf', '%s=file=%s:interp=%s' % (filt, lut, interp),
                        '-f', 'rawvideo', '-pix_fmt', 'rgb48le', theirs], check=True)
        a, b = samples(ours), samples(theirs)
        if len(a) != len(b):
            fail('%s: %d samples against %d' % (rel, len(a), len(b)))
            continue
        worst = max(abs(x - y) for x, y in zip(a, b))
        if worst > 2:
            i = max(range(len(a)), key=lambda k: abs(a[k] - b[k]))
            fail('%s: differs by %d at sample %d (input %d): %d against %d'
                 % (os.path.basename(rel), worst, i, pixels[i], a[i], b[i]))
        # The same through a decimal-comma locale (the real 3D files).
        if filt == 'lut1d' or lut == gen:
            continue
        env = dict(os.environ, LC_ALL='de_DE.UTF-8')
        again = os.path.join(tmp, 'again.rgb48')
        subprocess.run([vxdev, 'lutapply', lut, src, again], check=True, env=env)
        if samples(again) != a:
            fail('%s: output changes under de_DE.UTF-8' % rel)
        dump_c = subprocess.run([vxdev, 'lut', lut], check=True, capture_output=True).stdout
        dump_de = subprocess.run([vxdev, 'lut', lut], check=True, capture_output=True, env=env).stdout
        if dump_c != dump_de:
            fail('%s: vxdev lut prints differently under de_DE.UTF-8' % rel)
sys.exit(1 if failures else 0)
