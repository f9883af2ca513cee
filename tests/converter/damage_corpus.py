#!/usr/bin/python3
"""Seeded mutations of three small clips (two .lirvo recordings of our writer,
mklirvo, and a RAW-ZIP archive of mkrawzip) through vxconv --info and
vxconv --cdng, each run under a time limit.

Every run must end by itself within the limit with an exit code of at most
3, print only JSON lines, and leave nothing outside its output folder. For
damage that stays inside one frame's payload (bits flipped in a .lirvo
frame's slice data or in a RAW-ZIP frame's samples), every frame must still be
exported: the report counts the clip's frames and every slot.

Usage: damage_corpus.py FIRST COUNT (seeds FIRST .. FIRST + COUNT - 1; the
seed also picks the clip)."""
import json
import os
import random
import subprocess
import sys
import tempfile
import zipfile

BIN = os.environ['VX_BIN']
LIMIT_SEC = 60
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def make_clips(tmp):
    """[(path, kind, frame count, payload ranges per frame)]."""
    clips = []
    for name, more in (('a.lirvo', []), ('b.lirvo', ['--audio-gen', '48000:2:1', '--gyro-every', '2'])):
        path = os.path.join(tmp, name)
        subprocess.run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '6', '--size', '64x32',
                        '--rows', '8'] + more + [path], check=True, capture_output=True)
        m = json.load(open(path + '.manifest.json'))
        os.unlink(path + '.manifest.json')
        payload = []
        for fr in m['frames']:
            payload.append([(sl['offset'], sl['offset'] + sl['size']) for sl in fr['slices'] if sl['size'] > 0])
        clips.append((path, 'lirvo', len(m['frames']), payload))
    path = os.path.join(tmp, 'c.zip')
    subprocess.run([os.path.join(BIN, 'mkrawzip'), path, '--frames', '6', '--wav', '4800'], check=True,
                   capture_output=True)
    payload = []
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            if i.filename.endswith('.dng'):
                at = i.header_offset + 30 + len(i.filename.encode()) + len(i.extra)
                # The samples sit at the end of the writer's DNGs.
                payload.append([(at + i.compress_size - 64, at + i.compress_size)])
    clips.append((path, 'zip', len(payload), payload))
    return clips


def mutate(data, rng, payload):
    """(mutated bytes, frame whose payload alone was touched or None, what)."""
    b = bytearray(data)
    kind = rng.randrange(8)
    if kind == 0:
        frame = rng.randrange(len(payload))
        ranges = payload[frame]
        if ranges:
            lo, hi = ranges[rng.randrange(len(ranges))]
            for _ in range(rng.randint(1, 8)):
                b[rng.randrange(lo, hi)] ^= 1 << rng.randrange(8)
            return bytes(b), frame, 'payload bits of frame %d' % frame
    if kind <= 1:
        for _ in range(rng.randint(1, 16)):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        return bytes(b), None, 'bits flipped'
    at = rng.randrange(len(b))
    n = rng.choice([1, 7, 8, 64, 4096, 20000])
    if kind == 2:
        return bytes(b[:at] + bytes(rng.randrange(256) for _ in range(n)) + b[at:]), None, 'insert %d at %d' % (n, at)
    if kind == 3:
        return bytes(b[:at] + b[at + n:]), None, 'delete %d at %d' % (n, at)
    if kind == 4:
        return bytes(b[:at]), None, 'cut at %d' % at
    if kind == 5:
        for i in range(at, min(at + n, len(b))):
            b[i] = 0
        return bytes(b), None, 'zero %d at %d' % (n, at)
    if kind == 6:
        src = rng.randrange(len(b))
        return bytes(b[:at] + b[src:src + n] + b[at:]), None, 'copy %d from %d to %d' % (n, src, at)
    src = rng.randrange(len(b))
    n = min(n, len(b) - max(at, src))
    piece_a, piece_b = b[at:at + n], b[src:src + n]
    if abs(at - src) >= n:
        b[at:at + n], b[src:src + n] = piece_b, piece_a
    return bytes(b), None, 'swap %d at %d and %d' % (n, at, src)


def run(args, tmp, what):
    try:
        r = subprocess.run([os.path.join(BIN, 'vxconv')] + args, capture_output=True, timeout=LIMIT_SEC, cwd=tmp)
    except subprocess.TimeoutExpired:
        check(False, '%s: no end within %d s' % (what, LIMIT_SEC))
        return None, []
    check(0 <= r.returncode <= 3, '%s: exit %d %s' % (what, r.returncode, r.stderr[-300:]))
    evs = []
    for line in r.stdout.decode(errors='replace').splitlines():
        try:
            evs.append(json.loads(line))
        except ValueError:
            check(False, '%s: not a JSON line %r' % (what, line[:120]))
    return r.returncode, evs


def main():
    first, count = int(sys.argv[1]), int(sys.argv[2])
    with tempfile.TemporaryDirectory() as tmp:
        clips = make_clips(tmp)
        originals = [open(c[0], 'rb').read() for c in clips]
        for seed in range(first, first + count):
            rng = random.Random(seed)
            ci = seed % len(clips)
            path, kind, frames, payload = clips[ci]
            data, frame, what = mutate(originals[ci], rng, payload)
            work = os.path.join(tmp, 'w%d' % seed)
            os.makedirs(work)
            clip = os.path.join(work, 'm.' + ('lirvo' if kind == 'lirvo' else 'zip'))
            open(clip, 'wb').write(data)
            label = 'seed %d (%s, %s)' % (seed, os.path.basename(path), what)
            run([clip, '--info'], work, label + ' --info')
            code, evs = run([clip, '-o', os.path.join(work, 'out'), '--cdng'], work, label + ' --cdng')
            left = sorted(set(os.listdir(work)) - {'m.lirvo', 'm.zip', 'out'})
            check(not left, '%s: files outside the output folder: %s' % (label, left))
            if frame is not None:
                res = ([e for e in evs if e.get('ev') in ('done', 'error')] or [{}])[-1].get('result', {})
                check(code == 0 and res.get('frames') == frames and res.get('slots') == frames,
                      '%s: frames %s slots %s of %d (exit %s)' % (label, res.get('frames'), res.get('slots'),
                                                                  frames, code))
            subprocess.run(['rm', '-rf', work], check=False)
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('ok: seeds %d..%d' % (first, first + count - 1))
    return 0


sys.exit(main())
