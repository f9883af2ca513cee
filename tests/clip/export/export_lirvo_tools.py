#!/usr/bin/python3
"""A .lirvo clip exported by cdng_export, read back by outside tools.

The clip: 640x360, 12 bits without decode table, 48 frames of which 10 and
11 are dropped, one frame written twice, sound, gyro records and a lens
profile blob. The folder must hold as many files as the report's "files"
(one DNG per slot, the WAV, the gyro logs and lens profiles); LibRaw's
unprocessed_raw must read every DNG at 640x360 with the samples the writer
recorded for its frame (the frame before the gap for the two repeats);
exiftool's TimeCodes must advance one frame per file from the header's start
timecode; DNGPrivateData must be on slot 0 and on the frame after the
repeats only; the report must pass jq -e and end in the .lirvo part."""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []
W, H, SLOTS = 640, 360, 48
TC_START = 90000  # the preset's start timecode, frames at 30 fps
LENS = b'{"camera_matrix":[500,0,320,0,500,180,0,0,1],"distortion_coeffs":[0.1,0.01,0,0,0.001]}'


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, check=False, **kw)
    if r.returncode != 0:
        print('command failed (%d): %s' % (r.returncode, ' '.join(cmd)), r.stderr.decode(errors='replace')[-400:])
    return r


def pgm(path):
    """(width, height, big-endian bytes) of a 16-bit P5 PGM."""
    data = open(path, 'rb').read()
    m = re.match(rb'P5\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + 2 * w * h]


def timecode(n):
    s = n // 30
    return '%02d:%02d:%02d.%02d' % (s // 3600, s // 60 % 60, s % 60, n % 30)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        lens = os.path.join(tmp, 'lens.json')
        with open(lens, 'wb') as f:
            f.write(LENS)
        clip = os.path.join(tmp, 'take.lirvo')
        truth = os.path.join(tmp, 'truth')
        r = run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', str(SLOTS), '--size',
                 '%dx%d' % (W, H), '--rows', '24', '--drop', '10,11', '--dup', '20', '--audio-gen', '48000:2:1',
                 '--gyro-every', '2', '--blob', '4:1:' + lens, '--header-field', '4109:I:12', '--truth', truth,
                 '--no-manifest', clip])
        check(r.returncode == 0, 'mklirvo')
        out = os.path.join(tmp, 'out')
        r = run([os.path.join(BIN, 'cdng_export'), clip, out])
        check(r.returncode == 0, 'cdng_export')
        check(run(['jq', '-e', '.'], input=r.stdout).returncode == 0, 'jq -e on the report')
        pairs = json.loads(r.stdout, object_pairs_hook=lambda p: p)
        rep = dict(pairs)
        keys = [k for k, _ in pairs]
        check(keys[-16:] == ['container', 'partialFrames', 'slicesBad', 'slicesSubst', 'badSlots', 'partialSlots',
                             'clamped', 'gcsv', 'imuRows', 'lensProfiles', 'readMs', 'decMs', 'writeMs', 'imuLate',
                             'decGpu', 'decCpu'], 'report ends in the .lirvo part: %s' % keys[-16:])
        check(rep['code'] == 0 and rep['slots'] == SLOTS and rep['repeats'] == 2 and rep['tcPatched'] == SLOTS,
              'report counts: %s' % r.stdout[:300])
        names = sorted(os.listdir(out))
        check(len(names) == rep['files'], 'files in the folder %d, report %d' % (len(names), rep['files']))
        dngs = ['A001-%08d.DNG' % s for s in range(SLOTS)]
        check(all(n in names for n in dngs), 'one DNG per slot')
        check('A001.wav' in names, 'the WAV')
        gcsv = [n for n in names if n.endswith('.gcsv')]
        profiles = [n for n in names if n.endswith('.lensprofile.json')]
        check(len(gcsv) == rep['gcsv'], 'gyro logs %d, report %d' % (len(gcsv), rep['gcsv']))
        check(len(profiles) == rep['lensProfiles'], 'lens profiles %d, report %d' % (len(profiles),
                                                                                      rep['lensProfiles']))
        check(len(names) == SLOTS + 1 + len(gcsv) + len(profiles), 'no other files: %s' % names[SLOTS:])
        # One gyro log per run of slots (the gap splits them), the lens
        # profile blob unchanged.
        check(gcsv == ['A001-00000000.gcsv', 'A001-00000012.gcsv'], 'gyro logs %s' % gcsv)
        check(profiles == ['A001.lensprofile.json'], 'lens profiles %s' % profiles)
        if profiles:
            with open(os.path.join(out, profiles[0]), 'rb') as f:
                check(f.read() == LENS, 'the lens profile is the blob')

        # Samples: slot s shows frame s, the repeats at 10 and 11 frame 9.
        def samples(slot):
            dng = os.path.join(out, dngs[slot])
            rr = run(['unprocessed_raw', dng], cwd=tmp)
            got = pgm(dng + '.pgm') if rr.returncode == 0 and os.path.exists(dng + '.pgm') else None
            want = pgm(os.path.join(truth, 'frame-%d.pgm' % (9 if slot in (10, 11) else slot)))
            return slot, got, want
        with concurrent.futures.ThreadPoolExecutor(4) as ex:
            for slot, got, want in ex.map(samples, range(SLOTS)):
                check(got is not None and got[:2] == (W, H), 'unprocessed_raw size of slot %d' % slot)
                check(got is not None and got[2] == want[2], 'unprocessed_raw samples of slot %d' % slot)

        # TimeCodes and the private data, one exiftool start for all files.
        ex = subprocess.run(['exiftool', '-j', '-TimeCodes', '-DNGPrivateData', '-b'] +
                            [os.path.join(out, n) for n in dngs], stdout=subprocess.PIPE, check=False)
        tags = {os.path.basename(t['SourceFile']): t for t in json.loads(ex.stdout.decode('utf-8'))}
        for s, n in enumerate(dngs):
            t = tags.get(n, {})
            check(t.get('TimeCodes') == timecode(TC_START + s), '%s TimeCodes %s' % (n, t.get('TimeCodes')))
            check(('DNGPrivateData' in t) == (s in (0, 12)), '%s DNGPrivateData %s' % (n, 'DNGPrivateData' in t))
    if failures:
        print('%d failures' % len(failures))
        sys.exit(1)
    print('ok')


main()
