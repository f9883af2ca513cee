#!/usr/bin/python3
"""Sound and IMU samples of .lirvo clips through lirvo_dump, against sox and
the writer's manifest.

  sox:     sox-made sine (16-bit, 24-bit, float) written with a 100-frame gap
           reads back equal to sox's own padding of the same sound; likewise
           with chunks written out of order;
  wav:     the PCM of every real WAV file (extracted by sox) comes back byte
           for byte;
  presets: `sound` lists two formats and the short chunk, its total ignores
           the chunk at another rate and that chunk's span reads as zeros;
           `gyro` gives every whole type-1 record of 32 bytes or more in time
           order and nothing of the others.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
MK = os.path.join(BIN, 'mklirvo')
DUMP = os.path.join(BIN, 'lirvo_dump')
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def same_file(a, b):
    with open(a, 'rb') as f, open(b, 'rb') as g:
        return f.read() == g.read()


def mk(tmp, name, *args):
    path = os.path.join(tmp, name)
    subprocess.run([MK, *args, path], check=True)
    with open(path + '.manifest.json') as f:
        return path, json.load(f)


# (sox encoding options, sample format code)
KINDS = [(['-b', '16', '-e', 'signed'], 1), (['-b', '24', '-e', 'signed'], 2),
         (['-b', '32', '-e', 'floating-point'], 4)]


def sox_part(tmp):
    for enc, fmt in KINDS:
        raw = os.path.join(tmp, 's%d.raw' % fmt)
        exp = os.path.join(tmp, 'e%d.raw' % fmt)
        subprocess.run(['sox', '-n', '-r', '48000', *enc, '-c', '2', '-t', 'raw', raw, 'synth', '1', 'sine', '440'],
                       check=True, capture_output=True)
        subprocess.run(['sox', '-t', 'raw', '-r', '48000', *enc, '-c', '2', raw, '-t', 'raw', exp,
                        'pad', '100s@4800s'], check=True, capture_output=True)
        for extra in ([], ['--audio-swap', '2,4,7,20']):
            g, _ = mk(tmp, 'g.lirvo', '--audio', '48000:2:%d:%s' % (fmt, raw), '--audio-gap', '100@4800', *extra)
            out = os.path.join(tmp, 'o.raw')
            r = run([DUMP, 'audio', g, out])
            what = 'format %d%s' % (fmt, ' out of order' if extra else '')
            check(r.returncode == 0, '%s: lirvo_dump audio exit %d' % (what, r.returncode))
            check(same_file(out, exp), '%s: sound differs from sox padding' % what)


def wav_part(tmp):
    wavs = testfiles.real_files('wav', '.wav', 6)
    for w in wavs:
        info = {}
        for key in ('r', 'c', 'b', 'e'):
            info[key] = run(['soxi', '-' + key, w], text=True).stdout.strip()
        bits, enc = int(info['b']), info['e']
        fmt = 4 if 'Floating' in enc else {16: 1, 24: 2, 32: 3}.get(bits)
        if fmt is None:
            check(False, '%s: unexpected encoding %s %s' % (w, bits, enc))
            continue
        raw = os.path.join(tmp, 'w.raw')
        subprocess.run(['sox', w, '-t', 'raw', raw], check=True, capture_output=True)
        x, _ = mk(tmp, 'w.lirvo', '--audio', '%s:%s:%d:%s' % (info['r'], info['c'], fmt, raw))
        out = os.path.join(tmp, 'wo.raw')
        r = run([DUMP, 'audio', x, out])
        check(r.returncode == 0 and same_file(out, raw), '%s: PCM does not come back unchanged' % os.path.basename(w))


def sample_bytes(fmt):
    return {1: 2, 2: 3, 3: 4, 4: 4}.get(fmt, 0)


def presets_part(tmp):
    # Sound: two formats, the short chunk listed, the odd chunk silent.
    x, m = mk(tmp, 'snd.lirvo', '--preset', 'sound')
    f = json.loads(run([DUMP, 'audio-formats', x], text=True).stdout)
    snd = m['sound']
    first = snd[0]
    triple = lambda s: (s['rate'], s['channels'], s['format'])
    check(len(f['formats']) == 2 and len({triple(s) for s in snd}) == 2, 'sound: formats %s' % f['formats'])
    short = [i for i, s in enumerate(snd)
             if s['payloadBytes'] != s['frames'] * s['channels'] * sample_bytes(s['format'])]
    check(f['mismatchedSequences'] == short and short, 'sound: mismatched %s, manifest %s' %
          (f['mismatchedSequences'], short))
    ends = [s['first'] + s['frames'] for s in snd if triple(s) == triple(first)]
    check(f['totalSampleFrames'] == max(ends) - first['first'], 'sound: total %d' % f['totalSampleFrames'])
    odd = [s for s in snd if triple(s) != triple(first)]
    check(len(odd) == 1, 'sound: one chunk at another rate')
    bpf = first['channels'] * sample_bytes(first['format'])
    for s, silent in ((odd[0], True), (snd[snd.index(odd[0]) - 1], False)):
        out = os.path.join(tmp, 'span.raw')
        run([DUMP, 'audio', x, out, str(s['first'] - first['first']), str(s['frames'])], check=True)
        data = open(out, 'rb').read()
        check(len(data) == s['frames'] * bpf, 'sound: span length %d' % len(data))
        check((data.count(0) == len(data)) == silent, 'sound: span at %d silent=%s' % (s['first'], silent))

    # Gyro: whole type-1 records of 32 bytes or more, sorted by time.
    x, m = mk(tmp, 'gy.lirvo', '--preset', 'gyro')
    lines = run([DUMP, 'imu', x], text=True, check=True).stdout.splitlines()
    times = [int(l.split()[0]) for l in lines]
    blob = open(x, 'rb').read()

    def record_times(g):
        c = m['chunks'][g['chunk']]
        base = c['offset'] + c['headLength']
        n = min(g['count'], g['payloadBytes'] // g['size'])
        return [struct.unpack_from('<Q', blob, base + k * g['size'])[0] for k in range(n)]

    whole = [g for g in m['gyro'] if g['type'] == 1 and g['size'] >= 32 and g['count'] * g['size'] <= g['payloadBytes']]
    others = [g for g in m['gyro'] if g not in whole]
    check(len(lines) == sum(g['count'] for g in whole), 'gyro: %d samples' % len(lines))
    check(times == sorted(times), 'gyro: samples not in time order')
    check(sorted(times) == sorted(t for g in whole for t in record_times(g)), 'gyro: sample times')
    check(len(others) == 3 and not set(times) & {t for g in others for t in record_times(g)},
          'gyro: type-2, 24-byte or over-counted records delivered')


PARTS = {'sox': sox_part, 'wav': wav_part, 'presets': presets_part}
testfiles.require_tools('sox', 'soxi')
with tempfile.TemporaryDirectory() as tmp:
    for name in (sys.argv[1:] or PARTS):
        PARTS[name](tmp)
sys.exit(1 if failures else 0)
