#!/usr/bin/python3
"""fsrc_read on writer clips: every clean frame's PGM equals the writer's own
record of the samples it coded (cmp), with slice CRCs on and off, several
code forms and table kinds, frames with damaged slices and a file cut inside
its last frame; --all prints one JSON line per frame with the counts."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


CLIPS = [
    # name, mklirvo options, damaged frames: bad slice count
    ('rice', ['--frames', '3'], {}),
    ('nocrc', ['--frames', '4', '--no-slice-crc', '--coder', 'split'], {}),
    ('packed-kind2', ['--frames', '4', '--coder', 'packed', '--predictor', '0', '--kind', '2'], {}),
    ('lanes-kind1', ['--frames', '4', '--coder', 'lanes', '--kind', '1', '--bits', '10'], {}),
    ('damaged', ['--frames', '4', '--flip-slice', '2:1', '--flip-slice', '2:4', '--flip-slice', '0:7'],
     {0: 1, 2: 2}),
]


def main():
    tmp = tempfile.mkdtemp(prefix='vx-fsrc-')
    try:
        return compare(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def compare(tmp):
    compared = 0
    for name, opts, damaged in CLIPS:
        path = os.path.join(tmp, name + '.lirvo')
        truth = os.path.join(tmp, name + '-t')
        r = run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--truth', truth, '--no-manifest'] + opts
                + [path])
        if r.returncode != 0:
            check(False, '%s: mklirvo: %s' % (name, r.stderr.strip()))
            continue
        crc = 2 if '--no-slice-crc' in opts else 1
        r = run([os.path.join(BIN, 'fsrc_read'), path, '--all'])
        lines = [json.loads(x) for x in r.stdout.splitlines()]
        frames = len([f for f in os.listdir(truth) if f.endswith('.pgm')])
        check(r.returncode == 0 and len(lines) == frames, '%s: --all gave %d, %d lines' % (name, r.returncode,
                                                                                          len(lines)))
        for i, line in enumerate(lines):
            bad = damaged.get(i, 0)
            # A damaged frame read after a clean one is repaired from it.
            want = {'index': i, 'slot': i, 'bad': bad, 'substituted': bad if i > 0 else 0, 'missing': 0, 'crc': crc}
            got = {k: line.get(k) for k in want}
            check(got == want and abs(line.get('time', -1) - i / 30.0) < 1e-6, '%s: %s' % (name, line))
        for i in range(frames):
            if i in damaged:
                continue
            out = os.path.join(tmp, 'o.pgm')
            r = run([os.path.join(BIN, 'fsrc_read'), path, '--frame', str(i), '--pgm', out])
            c = run(['cmp', out, os.path.join(truth, 'frame-%d.pgm' % i)]) if r.returncode == 0 else r
            check(c.returncode == 0, '%s: frame %d: %s%s' % (name, i, r.stderr.strip(), c.stdout.strip()))
            compared += 1

    # A file cut inside its last frame: the last frame misses slices and
    # takes them from the frame before; a read past the end fails.
    path = os.path.join(tmp, 'cut.lirvo')
    r = run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '3', '--no-trailer', '--no-end-index',
             '--no-index', '--no-preview', '--no-manifest', path])
    size = os.path.getsize(path)
    os.truncate(path, size - 2000)
    r = run([os.path.join(BIN, 'fsrc_read'), path, '--all'])
    lines = [json.loads(x) for x in r.stdout.splitlines()]
    check(r.returncode == 0 and len(lines) == 3 and lines[2]['missing'] > 0 and
          lines[2]['substituted'] == lines[2]['missing'], 'cut: %s' % lines)
    r = run([os.path.join(BIN, 'fsrc_read'), path, '--frame', '3'])
    check(r.returncode == 1 and json.loads(r.stdout) == {'index': 3, 'error': 'frame 3 missing'},
          'past the end: %s' % r.stdout)

    print('%d frames compared, %d failures' % (compared, len(failures)))
    return 1 if failures else 0


sys.exit(main())
