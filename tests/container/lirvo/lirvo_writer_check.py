#!/usr/bin/python3
"""mklirvo against the independent walker: the clean clip passes every check
with all ten tags; each damage option shows in the walker exactly as the
manifest records it; equal options and seed give equal bytes; sound goes
through unchanged."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
SRC = os.environ['VX_SRC']
MK = os.path.join(BIN, 'mklirvo')
WALK = [sys.executable, os.path.join(SRC, 'tools', 'lirvo_walk.py')]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def mk(tmp, name, *args):
    path = os.path.join(tmp, name)
    subprocess.run([MK, *args, path], check=True)
    with open(path + '.manifest.json') as f:
        return path, json.load(f)


def walk(path, *opts):
    r = subprocess.run(WALK + list(opts) + [path], capture_output=True, text=True)
    return r.returncode, r.stdout


def walk_json(path):
    rc, out = walk(path, '--json')
    return rc, json.loads(out)


def clean_part(tmp):
    # The clean clip.
    clean, man = mk(tmp, 'a.lirvo', '--preset', 'clean')
    rc, out = walk(clean)
    check(rc == 0 and out.rstrip().endswith('\n0 errors'), 'clean: walker exit %d, tail %r' % (rc, out[-40:]))
    rc, rep = walk_json(clean)
    check(rep['tags'] == sorted(['VXPH', 'VXRL', 'VXRF', 'VXPM', 'VXPB', 'VXPA', 'VXPG', 'VXPI', 'VXPX', 'VXPE']),
          'clean: tags %s' % rep['tags'])
    check([c['offset'] for c in rep['chunks']] == [c['offset'] for c in man['chunks']], 'clean: chunk offsets')
    check(rep['slicesChecked'] == sum(len(f['slices']) for f in man['frames']) > 0, 'clean: slices checked')
    check(rep['trailer']['flagsWord'] == 3, 'clean: trailer flags')
    od = subprocess.run(['od', '-A', 'd', '-t', 'x1', '-j', '40', '-N', '8', clean], capture_output=True,
                        text=True).stdout
    check('89 4c 49 52 56 4f 0d 0a' in od, 'signature at 40: %r' % od)

    # Same options and seed: same bytes; another seed: other bytes.
    again, _ = mk(tmp, 'b.lirvo', '--preset', 'clean')
    other, _ = mk(tmp, 'c.lirvo', '--preset', 'clean', '--seed', '2')
    check(subprocess.run(['cmp', '-s', clean, again]).returncode == 0, 'same seed gives the same bytes')
    check(subprocess.run(['cmp', '-s', clean, other]).returncode != 0, 'another seed gives other bytes')

def damage_part(tmp):
    clean, man = mk(tmp, 'a.lirvo', '--preset', 'clean')
    # Damage: the walker's damage list equals what the manifest records.
    def damage_of(path):
        rc, rep = walk_json(path)
        return rc, [(d['kind'], d['offset']) for d in rep['damage']], rep

    chunks = man['chunks']
    frames = man['frames']
    cases = [
        ('cut inside a chunk', ['--cut', 'c40'],
         lambda m: [('partial', m['damage'][0]['offset'])]),
        ('cut inside a frame', ['--cut-frame', '7'],
         lambda m: [('partial', m['chunks'][m['frames'][7]['chunk']]['offset'])]),
        ('flipped head byte', ['--flip-head', '33'],
         lambda m: [('crc', m['chunks'][33]['offset'])]),
        ('flipped payload byte', ['--flip-payload', '3:2:5'],
         lambda m: [('crc', m['chunks'][3]['offset'])]),
        ('flipped slice byte', ['--flip-slice', '4:2:17'],
         lambda m: [('slice', m['chunks'][m['frames'][4]['chunk']]['offset'])]),
        ('overwritten head', ['--overwrite', 'c12:40:0'],
         lambda m: [('garbage', m['chunks'][12]['offset'])]),
        ('junk of 13 bytes', ['--junk', 'c20:13'],
         lambda m: [('garbage', m['damage'][0]['offset'])] +
                   [('misplaced', c['offset']) for c in m['chunks'] if c['offset'] > m['damage'][0]['offset']]),
    ]
    for name, opts, expect in cases:
        path, m = mk(tmp, 'd.lirvo', '--preset', 'clean', *opts)
        check(len(m['damage']) == 1, '%s: manifest damage %s' % (name, m['damage']))
        rc, got, rep = damage_of(path)
        want = expect(m)
        check(rc == 1 and got == want, '%s: walker %s, manifest says %s' % (name, got, want))
        if name == 'flipped slice byte':
            check(rep['damage'][0]['slice'] == 2, 'slice index')

    path, m = mk(tmp, 'f.lirvo', '--preset', 'foreign')
    rc, got, rep = damage_of(path)
    check(m['damage'][0]['kind'] == 'foreign' and len(rep['recordingIds']) == 2 and not rep['headerAt0'],
          'foreign: ids %s, header at 0 %s' % (rep['recordingIds'], rep['headerAt0']))
    check(got == [('foreign', 0)], 'foreign: damage %s' % got)

def layout_part(tmp):
    # Layout variants the manifest records show up as structure errors.
    for preset, kind in (('overlap', 'cover'), ('loopchain', 'chain')):
        path, m = mk(tmp, preset + '.lirvo', '--preset', preset)
        rc, rep = walk_json(path)
        kinds = set(e['kind'] for e in rep['structure'])
        check(rep['damage'] == [] and kinds == {kind}, '%s: structure kinds %s' % (preset, kinds))
    path, m = mk(tmp, 'o.lirvo', '--preset', 'clean', '--end-index-omit-header')
    rc, rep = walk_json(path)
    check([(e['kind'], e['offset']) for e in rep['structure']] == [('endindex', 0)],
          'omitted header: %s' % rep['structure'])

def sound_part(tmp):
    # Sound passes unchanged.
    if shutil.which('sox'):
        raw = os.path.join(tmp, 's.raw')
        subprocess.run(['sox', '-n', '-r', '48000', '-b', '16', '-c', '2', '-e', 'signed', '-t', 'raw', raw,
                        'synth', '1', 'sine', '440'], check=True)
        x, m = mk(tmp, 'x.lirvo', '--audio', '48000:2:1:' + raw)
        w = os.path.join(tmp, 'w.raw')
        rc, out = walk(x, '--audio-out', w)
        check(rc == 0, 'sound clip walks clean')
        check(subprocess.run(['cmp', w, raw]).returncode == 0, 'sound comes back unchanged')
    else:
        print('sox missing: sound round trip not run')
        failures.append('sox missing')

PARTS = {'clean': clean_part, 'damage': damage_part, 'layout': layout_part, 'sound': sound_part}
with tempfile.TemporaryDirectory() as tmp:
    for name in (sys.argv[1:] or PARTS):
        PARTS[name](tmp)
sys.exit(1 if failures else 0)
