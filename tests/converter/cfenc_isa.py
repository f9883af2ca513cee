#!/usr/bin/python3
"""Every CineForm kernel set gives the same samples in a process of its own:
cfenc_tool --md5 under CFENC_ISA=ref, sse41 and avx2 (a set the processor
lacks falls back to a lower one) on the colour chart developed by dcraw,
ffmpeg's testsrc2, full-range noise and the 0/65535 checkerboard."""
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
TOOL = os.path.join(BIN, 'cfenc_tool')
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
REAL_DNG = testfiles.real_file('dng/real/ml_colorchart_1888x1182_14bit.dng', 3906864)


def run(cmd, what, env=None, stdout=subprocess.PIPE):
    r = subprocess.run(cmd, stdout=stdout, stderr=subprocess.PIPE, env=env, check=False)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s' % (what, r.returncode, r.stderr.decode(errors='replace')))
    return r.stdout


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        tiff, real, ts = (os.path.join(tmp, n) for n in ('real.tiff', 'real.rgb', 'ts.rgb'))
        with open(tiff, 'wb') as f:
            run(['dcraw', '-4', '-T', '-c', REAL_DNG], 'dcraw', stdout=f)
        run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-i', tiff, '-vf', 'crop=1728:1156:0:0',
             '-pix_fmt', 'rgb48le', '-f', 'rawvideo', real], 'ffmpeg crop')
        run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080',
             '-frames:v', '1', '-pix_fmt', 'rgb48le', '-f', 'rawvideo', ts], 'ffmpeg testsrc2')
        big = (('444', 4), ('422', 6))
        small = tuple((k, l) for k in ('444', '422') for l in (4, 5, 6))
        sources = [
            ('colour chart', ['--input', real, '--size', '1728x1156'], big),
            ('testsrc2', ['--input', ts, '--size', '1920x1080'], big),
            ('noise', ['--pattern', 'noise', '--frames', '2', '--size', '1008x40'], small),
            ('checker', ['--pattern', 'checker', '--value', '1', '--size', '784x30'], small),
        ]
        for name, args, configs in sources:
            for kind, level in configs:
                sums = {}
                for isa in ('ref', 'sse41', 'avx2'):
                    env = dict(os.environ, CFENC_ISA=isa)
                    sums[isa] = run([TOOL, '--' + kind, '--level', str(level), '--md5'] + args,
                                    'cfenc_tool', env=env)
                if len(set(sums.values())) != 1:
                    failures += 1
                    print('FAIL: %s %s level %d: %s' % (name, kind, level, sums))
    if failures:
        sys.exit('%d failure(s)' % failures)
    print('ok')


main()
