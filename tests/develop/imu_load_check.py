#!/usr/bin/python3
"""A clip's IMU sources gathered (imudump clip) against independent truths.

- RAW-ZIP archives (mkrawzip: frames with a generated frame index, the
  sidecars of tools/imu_sidecars.py stored and compressed): .jsonl sidecars
  are the source (every record and sample of the scenario, files counted,
  the lens from the sidecar and not the profile); a .jsonl without IMU
  arrays falls back to the .gcsv log (after the lens profile); a .gcsv alone
  gives the scenario's samples on the clip's frames; per-run logs take
  their base from their names, rows of missing frames are counted; a
  stretched log warns; an archive without sidecars warns.
- .lirvo clips (mklirvo, gyro at 200 Hz): the samples equal lirvo_walk.py's
  reading of the gyro chunks, every frame record follows from the sensor
  time, exposure, skew and the recorded-row ratio, the header texts, the
  three intrinsics sources and the readout rule; without gyro chunks the
  two warnings.
- Round trip: the .gcsv logs cdng_export writes for a .lirvo clip, packed
  beside frames numbered like the export's slots, load as many samples as
  the export wrote rows, with the clip's own values.
Every imudump run is repeated under de_DE.UTF-8 and must print the same
bytes.

Usage: imu_load_check.py [outside]  (outside: only the .lirvo clips that carry
real lens profiles, which stay outside the repository; skipped with a line
naming each missing file)."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tools'))
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'develop'))
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import imu_sidecars  # noqa: E402
import imu_text_check as itc  # noqa: E402
import testfiles  # noqa: E402

BIN = os.environ['VX_BIN']
SRC = os.environ['VX_SRC']
PY = '/usr/bin/python3'
failures = itc.failures
same = itc.same


def tool(*args):
    r = subprocess.run([os.path.join(BIN, args[0])] + [str(a) for a in args[1:]], capture_output=True)
    if r.returncode != 0:
        failures.append('%s: status %d %s' % (' '.join(map(str, args)), r.returncode, r.stderr.decode()[-400:]))
    return r.stdout.decode()


def clip(path, *opts):
    return itc.dump(['clip', path, '--sources'] + list(opts))


def archive(tmp, name, truth, extras, frames=None, drops=None, pattern=None, first=None):
    """A RAW-ZIP of the scenario's frames (numbers and drops as recorded)
    with the sidecar files given as (entry name, file, method)."""
    sc = truth['scenario']
    path = os.path.join(tmp, name)
    args = ['mkrawzip', path, '--frames', frames or sc['frames'], '--first',
            sc['first_number'] if first is None else first, '--fps-tag', '%d/1' % sc['fps'],
            '--index-gen', '--index-fps', sc['fps']]
    if pattern:
        args += ['--pattern', pattern]
    d = sc['drops'] if drops is None else drops
    if d:
        args += ['--drop', ','.join(str(sc['first_number'] + i) for i in d)]
    for entry, f, method in extras:
        args += ['--extra-method', method, '--extra', '%s=%s' % (entry, f)]
    tool(*args)
    return path


def sidecar(truth, name):
    return os.path.join(os.path.dirname(truth['path']), name)


def check_jsonl(tmp):
    t = imu_sidecars.write(os.path.join(tmp, 'j'), name='j', frames=40, drops=[6, 21], jitter_us=200,
                           jsonl_files=2, clock_bases_us=[0, 7000000],
                           garbage_lines=['{"frame": 1,}', '[1,2', 'x y'])
    ex = [(f, sidecar(t, f), m) for f, m in zip(t['jsonl']['files'], ('store', 'deflate'))]
    ex += [('j.gcsv', sidecar(t, 'j.gcsv'), 'zstd'), ('j.lensprofile.json', sidecar(t, 'j.lensprofile.json'), 'store')]
    got = clip(archive(tmp, 'j.zip', t, ex), '--records', '--samples')
    if got is None:
        return
    want = dict(t['jsonl']['expect'])
    want.update({'src': 'jsonl', 'pseudo': 0, 'files': 2, 'records': len(want['frames']),
                 'warnings': 'jsonl: строк не разобрано 3'})
    same('jsonl archive', got, want)
    same('jsonl lens', got['lens']['from'], 'jsonl')

    # Frame lines without IMU arrays: the .gcsv log is the source, after
    # the lens profile.
    bare = os.path.join(tmp, 'bare.jsonl')
    n_frames = 0
    with open(sidecar(t, t['jsonl']['files'][0])) as f, open(bare, 'w') as o:
        for line in f:
            try:
                obj = json.loads(line)
            except ValueError:
                continue
            if isinstance(obj, dict) and 'frame' in obj:
                obj['frame'].pop('imu', None)
                n_frames += 'startTimestampUs' in obj['frame']
            o.write(json.dumps(obj) + '\n')
    t2 = imu_sidecars.write(os.path.join(tmp, 'g'), name='g', frames=40)
    ex = [('bare.jsonl', bare, 'deflate'), ('g.gcsv', sidecar(t2, 'g.gcsv'), 'store'),
          ('g.lensprofile.json', sidecar(t2, 'g.lensprofile.json'), 'deflate')]
    got = clip(archive(tmp, 'bare.zip', t2, ex), '--samples')
    if got is not None:
        # The sidecar's header filled the principal-point note first.
        lens = dict(t2['lensprofile']['expect']['lens'], ppNote=t['scenario']['additional']['principal_point'])
        same('jsonl without IMU', got, {
            'src': 'gcsv', 'pseudo': 1, 'files': 2, 'imu': len(t2['gcsv']['expect']['samples']),
            'warnings': 'jsonl без кадров или IMU (кадров %d, сэмплов 0)' % n_frames, 'lens': lens})


def check_gcsv(tmp):
    t = imu_sidecars.write(os.path.join(tmp, 'c'), name='c', frames=45, first_number=100)
    got = clip(archive(tmp, 'c.zip', t, [('c.gcsv', sidecar(t, 'c.gcsv'), 'deflate')]), '--samples')
    if got is not None:
        want = dict(t['gcsv']['expect'])
        want.update({'src': 'gcsv', 'pseudo': 1, 'files': 1, 'warnings': '',
                     'recordFps': 30.0, 'sensorFps': 30.0, 'lens': {'from': 'gcsv'}})
        same('gcsv archive', got, want)

    # A stretched log: the unscaled rates and the warning; the rates of the
    # record take the capture rate.
    t = imu_sidecars.write(os.path.join(tmp, 's'), name='s', frames=30, gcsv={'time_stretch': 2.0})
    got = clip(archive(tmp, 's.zip', t, [('s.gcsv', sidecar(t, 's.gcsv'), 'store')]), '--samples')
    if got is not None:
        same('stretched log', got, {
            'src': 'gcsv', 'samples': t['gcsv']['expect']['samples'], 'timeStretch': 2.0,
            'warnings': 'gcsv: time_stretch 2 — угловая скорость приведена к настоящему времени'})

    # Per-run logs named after the frames: each takes its base from its
    # name; the rows of a frame the archive lacks are counted.
    t = imu_sidecars.write(os.path.join(tmp, 'r'), name='r', frames=40, first_number=500, drops=[10, 11, 25],
                           gcsv={'per_run': True})
    ex = [(f, sidecar(t, f), 'deflate') for f in t['gcsv']['files']]
    got = clip(archive(tmp, 'r.zip', t, ex, pattern='r-%08lld.dng'), '--samples')
    if got is not None:
        same('per-run logs', got, {'src': 'gcsv', 'files': len(ex), 'imu': len(t['gcsv']['expect']['samples']),
                                   'rowsNoFrame': 0, 'warnings': ''})
    # The same logs with frame 20 missing from the archive too.
    got = clip(archive(tmp, 'r2.zip', t, ex, pattern='r-%08lld.dng', drops=[10, 11, 20, 25]), '--samples')
    if got is not None:
        lost = sum(1 for log in t['gcsv']['logs'] for row in log['rows']
                   if int(row[0] * log['tscale'] * log['fps'] + 1e-9) + log['base'] == 520)
        same('frame missing', got, {'rowsNoFrame': lost, 'warnings': 'gcsv: строк без кадра шкалы %d' % lost})

    # Nothing to read.
    t = imu_sidecars.write(os.path.join(tmp, 'n'), name='n', frames=5)
    got = clip(archive(tmp, 'n.zip', t, [('n.lensprofile.json', sidecar(t, 'n.lensprofile.json'), 'store')]))
    if got is not None:
        same('no sidecar', got, {'src': 'none', 'imu': 0, 'records': 0, 'lens': {'ok': 0},
                                 'warnings': 'в архиве нет гироданных (.jsonl/.gcsv)'})


def walk_gyro(path, tmp):
    out = os.path.join(tmp, 'gyro.txt')
    r = subprocess.run([PY, os.path.join(SRC, 'tools', 'lirvo_walk.py'), '--no-slices', '--gyro-out', out, path],
                       capture_output=True)
    if r.returncode != 0:
        failures.append('lirvo_walk %s: %s' % (path, r.stdout.decode()[-300:]))
    rows = []
    with open(out) as f:
        for line in f:
            v = line.split()
            rows.append([int(v[0]) // 1000] + [float(x) for x in v[1:]])
    return rows


def frame_times(path):
    r = subprocess.run([PY, os.path.join(SRC, 'tools', 'lirvo_walk.py'), '--no-slices', '--list', path],
                       capture_output=True)
    return [int(line.split()[3]) for line in r.stdout.decode().splitlines() if line.split()[1] == 'VXRF']


# The real lens profiles the .lirvo clips carry (kept outside), with sizes.
LENS_SEMICOLON = ('gyro/lensprofiles/bmpcc4k_tamron17-50_4096x2160_note_semicolon.json', 1604)
LENS_READOUT20 = ('gyro/lensprofiles/bmpcc6kg2_sigma24_4096x2160_readout20ms.json', 1534)


def mklirvo(tmp, name, *opts):
    path = os.path.join(tmp, name)
    tool('mklirvo', '--frames', 16, '--fps', 30, '--size', '64x32', '--no-manifest',
         '--meta-field', '1:q:8000000', '--meta-field', '3:i:320', '--meta-field', '12:q:9000000',
         '--meta-field', '13:f:2', '--meta-field', '14:f:4.5', '--meta-field', '15:f:1.75',
         '--meta-field', '21:8B:0,0,0,0,0,0,1,0', *opts, path)
    return path


def check_lirvo_lens(tmp, semicolon, readout20):
    implausible = os.path.join(tmp, 'implausible.json')
    with open(semicolon) as f:
        prof = json.load(f)
    prof['note'] = 'principal point from Android is implausible; replaced by the centre'
    with open(implausible, 'w') as f:
        json.dump(prof, f)
    common = ['--gyro-every', 1, '--gyro-records', 7, '--gyro-step-ns', 5000000, '--sensor-rows', 3000,
              '--recorded-rows', 2160, '--ts-source', 2, '--header-field', '4161:7B:89,120,90,0,0,0,0',
              '--header-field', '4102:s:2', '--header-field', '4160:fBBH:200,0,0,0']
    cases = [
        ('derived.lirvo', ['--blob', '4:1:%s' % semicolon], 'derived'),
        ('android.lirvo', ['--blob', '4:1:%s' % readout20, '--header-field', '4133:5f:1,2,3,4,5'], 'android'),
        ('centre.lirvo', ['--blob', '4:1:%s' % implausible], 'android_center_substituted'),
    ]
    r = 2160 / 3000
    for name, opts, source in cases:
        path = mklirvo(tmp, name, *(common + opts))
        got = clip(path, '--records', '--samples')
        if got is None:
            continue
        samples = walk_gyro(path, tmp)
        times = frame_times(path)
        e, s = 8000.0, 9000.0
        records = []
        for ts in times:
            first = ts / 1000 + e + (s - r * s) / 2
            records.append([first, first + r * s, e, 320, 4.5, 1.75, 500.0])
        same(name, got, {
            'src': 'vxpg', 'samples': samples, 'frames': records, 'ois': 'on', 'orientation': 'YxZ',
            'cameraId': '2', 'tsSource': 2, 'imuRate': 200, 'intrinsicsSource': source, 'warnings': '',
            'recordFps': 30.0, 'sensorFps': 30.0, 'srcFileFps': 30.0,
            'lens': {'ok': 1, 'from': 'vxpb', 'readoutUs': r * s}})
        if abs(got['cropRatio'] - 3000 / 2160) > 1e-12:
            failures.append('%s: crop ratio %r' % (name, got['cropRatio']))

    # No skew: the profile's readout; stabilisation off; rows above the
    # sensor's count as all rows.
    path = mklirvo(tmp, 'plain.lirvo', '--gyro-every', 2, '--blob', '4:1:%s' % readout20, '--sensor-rows', 1000,
                   '--recorded-rows', 2000, '--meta-field', '12:q:0', '--meta-field', '21:8B:0,0,0,0,0,0,2,0')
    got = clip(path, '--records')
    if got is not None:
        times = frame_times(path)
        same('plain.lirvo', got, {'ois': 'off', 'cropRatio': 0.0, 'lens': {'readoutUs': 20000.0},
                                  'frames': [[ts / 1000 + 8000.0, ts / 1000 + 8000.0, 8000.0, 320, 4.5, 1.75, 500.0]
                                             for ts in times]})


def check_lirvo_nogyro(tmp):
    """No gyro chunks."""
    got = clip(mklirvo(tmp, 'nogyro.lirvo', '--gyro-every', 0))
    if got is not None:
        same('nogyro.lirvo', got, {'src': 'none', 'imu': 0, 'records': 16, 'warnings':
                                   'в записи .lirvo нет гиро (VXPG вида 1); .lirvo: кадров с метаданными 16, сэмплов 0'})


def check_round_trip(tmp):
    lirvo = mklirvo(tmp, 'rt.lirvo', '--coder', 'rice', '--drop', '5,6', '--gyro-every', 1, '--gyro-records', 7,
                    '--gyro-step-ns', 5000000)
    out = os.path.join(tmp, 'rt')
    report = json.loads(tool('cdng_export', lirvo, out) or '{}')
    logs = sorted(n for n in os.listdir(out) if n.endswith('.gcsv')) if os.path.isdir(out) else []
    if len(logs) != 2 or not report.get('imuRows'):
        failures.append('round trip: logs %r, report %r' % (logs, {k: report.get(k) for k in ('code', 'imuRows')}))
        return
    prefix = logs[0].rsplit('-', 1)[0]
    args = ['mkrawzip', os.path.join(tmp, 'rt.zip'), '--frames', report['slots'], '--pattern', prefix + '-%08lld.dng',
            '--fps-tag', '30/1']
    for n in logs:
        args += ['--extra-method', 'deflate', '--extra', '%s=%s' % (n, os.path.join(out, n))]
    tool(*args)
    got = clip(os.path.join(tmp, 'rt.zip'), '--samples')
    if got is None:
        return
    same('round trip', got, {'src': 'gcsv', 'imu': report['imuRows'], 'rowsNoFrame': 0, 'files': 2})
    # Apart from each log's opening row (interpolated at the run's start),
    # the values are the clip's samples in order, to the printed precision.
    opening, at = set(), 0
    for n in logs:
        with open(os.path.join(out, n)) as f:
            rows = f.read().split('t,gx,gy,gz,ax,ay,az\n', 1)[1].splitlines()
        opening.add(at)
        at += len(rows)
    clip_samples = walk_gyro(lirvo, tmp)
    j = 0
    for i, s in enumerate(got['samples']):
        if i in opening:
            continue
        while j < len(clip_samples) and not all(
                abs(a - b) <= (1e-6 if k < 3 else 1e-5) * 0.5 + 1e-6 * abs(b)
                for k, (a, b) in enumerate(zip(s[1:], clip_samples[j][1:]))):
            j += 1
        if j == len(clip_samples):
            failures.append('round trip: sample %d %r is none of the clip\'s in order' % (i, s))
            return
        j += 1


def main():
    if sys.argv[1:] == ['outside']:
        semicolon, readout20 = testfiles.outside_files([LENS_SEMICOLON, LENS_READOUT20])
        return itc.run_checks('imu_load_outside', [lambda tmp: check_lirvo_lens(tmp, semicolon, readout20)],
                              'all .lirvo lens checks passed')
    return itc.run_checks('imu_load', [check_jsonl, check_gcsv, check_lirvo_nogyro, check_round_trip],
                          'all source checks passed')


if __name__ == '__main__':
    sys.exit(main())
