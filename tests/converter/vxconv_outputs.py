#!/usr/bin/python3
"""Where a movie run's output meets its inputs or an earlier movie.

- inputs: a movie name that reaches the clip (the clip named NAME.mov, a
  symbolic link or a hard link to it in the output folder) or the --lut file,
  on the CineForm and the H.264 road: exit 1 with one "output" error, and the
  clip and the LUT byte-identical.

Usage: vxconv_outputs.py CASE"""
import hashlib
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conv_script import check, failures, mklirvo, one_error, testfiles  # noqa: E402

testfiles.require_tools('ffprobe', 'ffmpeg', 'jq')

def sha(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def clip(path, frames=6):
    return mklirvo(path, '--frames', str(frames), '--size', '320x180', '--fps', '30', '--audio-gen', '48000:2:1')


def case_inputs(tmp):
    src = clip(os.path.join(tmp, 'src.lirvo'))
    lut_text = '# identity\nLUT_3D_SIZE 2\n' + ''.join(
        '%d %d %d\n' % (r, g, b) for b in (0, 1) for g in (0, 1) for r in (0, 1))

    def same_name(d):
        c = os.path.join(d, 'take.mov')
        shutil.copy(src, c)
        return c, [c, '-o', d, '--name', 'take'], c

    def symlink(d):
        c = os.path.join(d, 'take.lirvo')
        shutil.copy(src, c)
        os.makedirs(os.path.join(d, 'out'))
        os.symlink('../take.lirvo', os.path.join(d, 'out', 'take.mov'))
        return c, [c, '-o', os.path.join(d, 'out')], c

    def hard_link(d):
        c = os.path.join(d, 'take.lirvo')
        shutil.copy(src, c)
        os.makedirs(os.path.join(d, 'out'))
        os.link(c, os.path.join(d, 'out', 'take.mov'))
        return c, [c, '-o', os.path.join(d, 'out')], c

    def lut(d):
        c = os.path.join(d, 'take.lirvo')
        shutil.copy(src, c)
        cube = os.path.join(d, 'take.mov')
        with open(cube, 'w') as f:
            f.write(lut_text)
        return c, [c, '-o', d, '--lut', cube], cube

    detail = {'lut': 'the output file is the LUT'}
    for label, make in (('same name', same_name), ('symlink', symlink), ('hard link', hard_link), ('lut', lut)):
        for road in ([], ['--h264']):
            d = os.path.join(tmp, '%s%s' % (label.replace(' ', '_'), '_'.join(road)))
            os.makedirs(d)
            c, args, victim = make(d)
            before = {p: sha(p) for p in (c, victim)}
            one_error(args + road + ['--cpu'], 'output', detail.get(label, 'the output file is the input clip'))
            for p, h in before.items():
                check(os.path.exists(p) and sha(p) == h,
                      '%s %s: %s changed (%d bytes now)' % (label, road, os.path.basename(p),
                                                             os.path.getsize(p) if os.path.exists(p) else -1))


CASES = {'inputs': case_inputs}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as d:
        CASES[sys.argv[1]](d)
    if failures:
        sys.exit('%d failure(s)' % len(failures))
    print('ok')
