#!/usr/bin/python3
"""Coded clips from mklirvo, decoded by lirvo_dump, against the truth files.

  form CODER PREDICTOR WxH   --preset frames at that size: frame 2 decodes to
                             t/frame-2.pgm exactly, and ffprobe reads it as
                             16-bit gray of that size
  small GROUP                at the preset's small size, frames 1 and 3 of
                             every form and predictor (forms), table kinds 1
                             and 2 (kinds), or a shift, layout 3, 16 bits,
                             k = 15 and no CRCs (extra)
  damage                     a flipped slice byte gives status 1 to that slice
                             alone and --ref takes the reference's rows for
                             it; a cut inside the last frame's payload gives
                             its trailing slices status 2
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
MK = os.path.join(BIN, 'mklirvo')
DUMP = os.path.join(BIN, 'lirvo_dump')
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        print(' '.join(args), '->', r.returncode, r.stderr.strip())
    return r


def same_file(a, b):
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        return fa.read() == fb.read()


def make(tmp, name, *opts):
    path = os.path.join(tmp, name + '.lirvo')
    truth = os.path.join(tmp, name + '-t')
    r = run([MK, '--preset', 'frames', '--truth', truth] + list(opts) + [path])
    check(r.returncode == 0, '%s: mklirvo failed' % name)
    return path, truth


def decoded_equals_truth(tmp, path, truth, frame, label):
    out = os.path.join(tmp, 'f.pgm')
    r = run([DUMP, 'decode', path, str(frame), out])
    ok = r.returncode == 0 and same_file(out, os.path.join(truth, 'frame-%d.pgm' % frame))
    check(ok, '%s: frame %d differs from its truth' % (label, frame))
    return out


def case_form(tmp, coder, predictor, size):
    path, truth = make(tmp, 'x', '--size', size, '--frames', '3', '--coder', coder, '--predictor', predictor)
    out = decoded_equals_truth(tmp, path, truth, 2, '%s/%s' % (coder, predictor))
    if not shutil.which('ffprobe'):
        check(False, 'ffprobe missing')
        return
    r = run(['ffprobe', '-v', 'error', '-show_entries', 'stream=width,height,pix_fmt', '-of', 'json', out])
    s = json.loads(r.stdout)['streams'][0] if r.returncode == 0 else {}
    w, h = (int(x) for x in size.split('x'))
    check(s.get('width') == w and s.get('height') == h and s.get('pix_fmt', '').startswith('gray16'),
          'ffprobe sees %s' % s)


def small_variants(group):
    if group == 'forms':
        return [('%s-p%s' % (c, p), ['--coder', c, '--predictor', p])
                for c in ('packed', 'lanes', 'rice', 'split') for p in ('0', '1')]
    if group == 'kinds':
        return [('%s-kind%s' % (c, k), ['--coder', c, '--kind', k]) for k in ('1', '2') for c in ('packed', 'split')]
    return [('shift', ['--coder', 'lanes', '--shift', '3', '--bits', '14']),
            ('layout3', ['--coder', 'rice', '--layout', '3', '--parts', '0x20', '--boundary', '3']),
            ('bits16', ['--coder', 'rice', '--bits', '16', '--content', 'flat']),
            ('k15', ['--coder', 'packed', '--k', '15', '--bits', '10']),
            ('nocrc', ['--coder', 'split', '--no-slice-crc', '--size', '100x37', '--rows', '5'])]


def case_small(tmp, group):
    for name, opts in small_variants(group):
        path, truth = make(tmp, name, *opts)
        for frame in (1, 3):
            decoded_equals_truth(tmp, path, truth, frame, name)


def slice_states(path, frame):
    r = run([DUMP, 'slices', path, str(frame)])
    rows = [line.split() for line in r.stdout.splitlines() if line and not line.startswith('#')]
    return r.returncode, [(int(x[3]), int(x[4])) for x in rows]


def case_damage(tmp):
    path, truth = make(tmp, 'flip', '--coder', 'split', '--flip', 'slice:3:5')
    rc, states = slice_states(path, 3)
    check(rc == 0 and len(states) == 8, 'slices: %d, %s' % (rc, states))
    check([i for i, (crc, st) in enumerate(states) if crc != 0 or st != 0] == [5], 'states %s' % states)
    check(states[5] == (1, 1), 'slice 5: %s' % (states[5],))
    out = os.path.join(tmp, 'r.pgm')
    r = run([DUMP, 'decode', path, '3', out, '--ref', '2'])
    check(r.returncode == 0 and '1 bad, 1 substituted' in r.stdout, 'decode --ref: %s' % r.stdout.strip())
    with open(out, 'rb') as f:
        got = f.read()
    with open(os.path.join(truth, 'frame-3.pgm'), 'rb') as f:
        t3 = f.read()
    with open(os.path.join(truth, 'frame-2.pgm'), 'rb') as f:
        t2 = f.read()
    head = len(b'P5\n256 128\n65535\n')
    row = 256 * 2
    rows = range(5 * 16, 6 * 16)
    check(all(got[head + y * row:head + (y + 1) * row] == t2[head + y * row:head + (y + 1) * row] for y in rows),
          'slice 5 does not hold frame 2\'s rows')
    check(got[:head + 80 * row] == t3[:head + 80 * row] and got[head + 96 * row:] == t3[head + 96 * row:],
          'the other slices differ from frame 3')

    # A cut inside the last frame's fourth slice.
    path, truth = make(tmp, 'cut', '--coder', 'rice', '--no-preview')
    with open(path + '.manifest.json') as f:
        m = json.load(f)
    cut = m['frames'][-1]['slices'][4]['offset'] + 3
    path, truth = make(tmp, 'cut', '--coder', 'rice', '--no-preview', '--cut', str(cut))
    rc, states = slice_states(path, 3)
    check(rc == 0 and [s for _, s in states] == [0, 0, 0, 0, 2, 2, 2, 2], 'cut: %s' % states)
    check([c for c, _ in states] == [0, 0, 0, 0, 2, 2, 2, 2], 'cut, CRC states: %s' % states)
    decoded_equals_truth(tmp, path, truth, 2, 'cut')


def main(argv):
    with tempfile.TemporaryDirectory() as tmp:
        if len(argv) == 5 and argv[1] == 'form':
            case_form(tmp, argv[2], argv[3], argv[4])
        elif len(argv) == 3 and argv[1] == 'small' and argv[2] in ('forms', 'kinds', 'extra'):
            case_small(tmp, argv[2])
        elif len(argv) == 2 and argv[1] == 'damage':
            case_damage(tmp)
        else:
            print(__doc__)
            return 2
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
