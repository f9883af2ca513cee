#!/usr/bin/python3
"""Frame positions rebuilt from TimeCodes against exiftool: a 60-frame clip
(file numbers 0..59) whose TimeCodes skip 3 frames after frame 40, stored,
DEFLATE and ZSTD. The open notices the disagreement and rebuilds the
positions from the TimeCodes; after clipdump's --fill-timecodes every
frame's position must be the HH:MM:SS:FF that exiftool reads from the
frame's own DNG (unzip -d, or zip_dump raw | zstd -d), counted at 30 fps.
With flag 0x2 the compressed frames stay unknown and the fill fails.
A take across midnight (TimeCodes from 23:59:59:20, starting again at
00:00:00:00) keeps its 30 slots in clipdump's grid timeline, with and
without a frame index; with 3 frames skipped after midnight the positions
are exiftool's TimeCodes counted on past midnight, 33 slots."""
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, check=False, **kw)
    if r.returncode != 0:
        print('command failed:', ' '.join(cmd), r.stderr.decode(errors='replace'))
    return r


def dump(zpath, flags=0, extra=()):
    r = run([os.path.join(BIN, 'clipdump'), zpath, '--flags', str(flags), '--fill-timecodes', '--frames'] +
            list(extra))
    fields, frames = {}, {}
    for line in r.stdout.decode().splitlines():
        if line.startswith('frame='):
            f = dict(kv.split('=', 1) for kv in line.split(' '))
            frames[f['name']] = f
        else:
            k, _, v = line.partition('=')
            fields[k] = v
    return fields, frames


def exif_timecodes(folder):
    """{file name: frame count at 30 fps} from one exiftool run."""
    r = run(['exiftool', '-q', '-s3', '-f', '-FileName', '-TimeCodes', folder])
    lines = r.stdout.decode().split('\n')
    out = {}
    for name, tc in zip(lines[0::2], lines[1::2]):
        # HH:MM:SS.FF (exiftool's form) or HH:MM:SS:FF
        hh, mm, rest = tc.split(':', 2)
        ss, ff = rest.replace(':', '.').split('.')[:2]
        out[name] = ((int(hh) * 60 + int(mm)) * 60 + int(ss)) * 30 + int(ff)
    return out


with tempfile.TemporaryDirectory() as tmp:
    for method in ('store', 'deflate', 'zstd'):
        z = os.path.join(tmp, method + '.zip')
        check(run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '60', '--fps-tag', '30/1',
                   '--timecode', '01:00:00:00', '--tc-jump', '41:3', '--method', method]).returncode == 0,
              'mkrawzip ' + method)
        fields, frames = dump(z)
        check(fields.get('positions_from_tc') == '1', '%s: positions_from_tc %s' % (method, fields.get('positions_from_tc')))
        check(fields.get('tc_agree') == '0', '%s: tc_agree' % method)
        check(fields.get('fill') == '0', '%s: fill %s' % (method, fields.get('fill')))
        out = os.path.join(tmp, method)
        os.mkdir(out)
        if method == 'zstd':
            for name in frames:
                raw = run([os.path.join(BIN, 'zip_dump'), 'raw', z, name]).stdout
                data = run(['zstd', '-d', '-c'], input=raw).stdout
                with open(os.path.join(out, name), 'wb') as fh:
                    fh.write(data)
        else:
            run(['unzip', '-q', '-o', z, '-d', out])
        tcs = exif_timecodes(out)
        check(len(tcs) == 60 and len(frames) == 60, '%s: 60 frames (%d, %d)' % (method, len(tcs), len(frames)))
        for name, f in frames.items():
            check(int(f['position']) == tcs.get(name, -1),
                  '%s %s: position %s, exiftool %s' % (method, name, f['position'], tcs.get(name)))
        if method != 'store':
            fields, frames = dump(z, 2)
            check(fields.get('fill') == '-1', '%s flag 2: fill %s' % (method, fields.get('fill')))

    # Across midnight. A day is 2,592,000 frames at 30 fps; before the day
    # was taken into account the grid timeline spanned about that many slots.
    DAY = 30 * 86400
    FIRST = (23 * 3600 + 59 * 60 + 59) * 30 + 20
    cases = [
        ('midnight', [], {'tc_agree': '1', 'positions_from_tc': '0', 'timeline.slots': '30'}),
        ('midnight-index', ['--index-gen', '--tc-mark', '1:%d' % FIRST],
         {'index_state': '1', 'timeline.slots': '30'}),
        ('midnight-skip', ['--tc-jump', '20:3'],
         {'tc_agree': '0', 'positions_from_tc': '1', 'fill': '0', 'timeline.slots': '33'}),
    ]
    for name, opts, want in cases:
        z = os.path.join(tmp, name + '.zip')
        check(run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '30', '--fps-tag', '30/1',
                   '--timecode', '23:59:59:20', '--wav', '48000'] + opts).returncode == 0, 'mkrawzip ' + name)
        fields, frames = dump(z, extra=['--timeline', 'grid'])
        for k, v in want.items():
            check(fields.get(k) == v, '%s: %s %s, want %s' % (name, k, fields.get(k), v))
        if name != 'midnight-skip':
            continue
        out = os.path.join(tmp, name)
        os.mkdir(out)
        run(['unzip', '-q', '-o', z, '*.dng', '-d', out])
        tcs = exif_timecodes(out)
        check(len(tcs) == 30 and len(frames) == 30, '%s: 30 frames (%d, %d)' % (name, len(tcs), len(frames)))
        for fname, f in frames.items():
            tc = tcs.get(fname, -1)
            want_pos = tc + DAY if 0 <= tc < FIRST - DAY // 2 else tc
            check(int(f['position']) == want_pos,
                  '%s %s: position %s, exiftool %s' % (name, fname, f['position'], tc))

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
