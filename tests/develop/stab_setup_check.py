#!/usr/bin/python3
"""The stabilisation set-up (vxdev stab) on clips whose answer is known:
scenarios of tools/imu_sidecars.py packed by mkrawzip, and mklirvo clips.

- Constant rates over 10 s at 200 Hz (frames on sample times): every frame
  orientation equals the closed form (angle |w| t about w after the axis
  mapping) within 1e-9, for the clip's "XYZ" and VXCONV_STAB_AXES "xYz";
  a two-letter switch is ignored, "XQZ" fails naming the clip's text.
- Frame times: VXCONV_STAB_DUMP's lines equal the scenario's truth (middle
  of the exposure of the middle row) within 1 us, VXCONV_STAB_DT 250 moves
  them all by 250, an untimed first frame is extrapolated from the next
  two, one timed frame fails; the dump and the output are the same bytes
  under de_DE.UTF-8.
- The note of a 90-frame .jsonl clip, of a .gcsv clip (every frame timed
  from the frame timing) and of a .lirvo clip with OIS on.
- The switches FSCALE, RS, FIXED and a dump path that is a folder; the
  messages for a clip without gyro and without lens.
- The real .gcsv log beside a lens profile sets up with finite values
  (argument outside: only this check; the log stays outside the repository
  and the run is skipped, naming it, when it is absent).
vxdev closes the clip and its timeline right after the set-up, so under the
sanitizers every printed value shows the state outlives them."""
import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tools'))
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'develop'))
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import imu_sidecars  # noqa: E402
import imu_text_check as itc  # noqa: E402
import imu_load_check as ilc  # noqa: E402
import testfiles  # noqa: E402

failures = itc.failures
same = itc.same
VXDEV = os.path.join(os.environ['VX_BIN'], 'vxdev')
# The real gyro log, kept outside the repository, with its size.
REAL_GCSV = ('gyro/gcsv/gyroflow_docs_example_gyro_accel.gcsv', 681)
DEG = math.pi / 180
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith('VXCONV_STAB_')}


def stab(path, env=None, per_frame=True, locale='C', expect_fail=False):
    """(state, frames, stderr) of vxdev stab under the given switches."""
    args = [VXDEV, 'stab', path] + (['--per-frame'] if per_frame else [])
    r = subprocess.run(args, capture_output=True, env=dict(CLEAN_ENV, LC_ALL=locale, **(env or {})))
    err = r.stderr.decode()
    if expect_fail:
        if r.returncode != 1:
            failures.append('%s %r: status %d, want 1' % (path, env, r.returncode))
        return None, [], err
    if r.returncode != 0:
        failures.append('%s %r: status %d %s' % (path, env, r.returncode, err))
        return None, [], err
    lines = r.stdout.decode().splitlines()
    return json.loads(lines[0]), [json.loads(x) for x in lines[1:]], r.stdout


def packed(tmp, name, t):
    """A RAW-ZIP of the scenario's recorded frames with a frame index of
    their sensor times and the .jsonl sidecars."""
    sc = t['scenario']
    path = os.path.join(tmp, name)
    index = os.path.join(tmp, name + '.csv')
    with open(index, 'w') as f:
        f.write('name,sensor_timestamp_ns,slot\n')
        for fr in t['frames']:
            if not fr['dropped']:
                f.write('frame_%08d.dng,%d,%d\n' % (fr['number'], fr['sensor_ts_ns'], fr['index']))
    args = ['mkrawzip', path, '--frames', sc['frames'], '--first', sc['first_number'],
            '--fps-tag', '%d/1' % sc['fps'], '--index', index]
    for f in t['jsonl']['files']:
        args += ['--extra', '%s=%s' % (f, ilc.sidecar(t, f))]
    ilc.tool(*args)
    return path


def frame_time(fr):
    """The middle of the exposure of the frame's middle recorded row."""
    return (fr['start_us'] + fr['end_us']) / 2 - fr['exposure_us'] / 2


def closed_form(rates, axes, t_s):
    """Orientation after t_s seconds of constant gyro rates (rad/s) under
    an axis text: x from the second letter, y from the first, negated."""
    r = []
    for c in axes:
        sign = 1 if c.isupper() else -1
        r.append(-sign * rates['XYZ'.index(c.upper())])
    v = [r[1], r[0], r[2]]
    w = math.sqrt(sum(x * x for x in v))
    a = w * t_s
    return [math.cos(a / 2)] + [math.sin(a / 2) * x / w for x in v]


def quat_diff(a, b):
    s = -1 if sum(x * y for x, y in zip(a, b)) < 0 else 1
    return max(abs(x - s * y) for x, y in zip(a, b))


def constant(tmp):
    return imu_sidecars.write(os.path.join(tmp, 'c'), name='c', fps=25, frames=250, imu_rate=200,
                              exposure_us=10000.0, readout_us=10000.0, gyro_amp_dps=[17.0, -11.0, 5.0],
                              gyro_freq_hz=[0.0, 0.0, 0.0], gyro_phase=[math.pi / 2] * 3,
                              camera=dict(imu_sidecars.DEFAULTS['camera'], imuOrientation='XYZ'))


def check_integration(tmp):
    t = constant(tmp)
    path = packed(tmp, 'c.zip', t)
    rates = t['jsonl']['expect']['samples'][0][1:4]  # float32 rad/s as the reader holds them
    t_first = t['samples'][0]['t_us']
    for env, axes in ((None, 'XYZ'), ({'VXCONV_STAB_AXES': 'xYz'}, 'xYz'), ({'VXCONV_STAB_AXES': 'xY'}, 'XYZ')):
        st, frames, _ = stab(path, env)
        if st is None:
            continue
        if len(frames) != 250 or st['samples'] != len(t['samples']):
            failures.append('constant %r: %d frames, %d samples' % (env, len(frames), st['samples']))
            continue
        worst = max(quat_diff(f['orient'], closed_form(rates, axes, (f['timeUs'] - t_first) * 1e-6))
                    for f in frames)
        if worst > 1e-9:
            failures.append('constant %s: orientation off the closed form by %g' % (axes, worst))
        same('constant %s' % axes, st, {'axes': 'XYZ', 'note': 'gyro jsonl, %d IMU samples, 250/250 frames timed, '
                                        'axes XYZ, OIS ?, rolling shutter on' % len(t['samples'])})
    _, _, err = stab(path, {'VXCONV_STAB_AXES': 'XQZ'}, expect_fail=True)
    if "unknown IMU orientation 'XYZ'" not in err:
        failures.append('XQZ: %r' % err)


def read_dump(path):
    with open(path) as f:
        lines = f.read().splitlines()
    head = lines[0]
    rows = [line.split() for line in lines[1:]]
    return head, [(int(r[0]), float(r[1]), [float(x) for x in r[2:6]]) for r in rows]


def check_times_and_switches(tmp):
    t = constant(tmp)
    path = packed(tmp, 'd.zip', t)
    dump = os.path.join(tmp, 'dump.txt')
    truth = [frame_time(fr) for fr in t['frames']]
    outs = []
    for shift in (0, 250):
        env = {'VXCONV_STAB_DUMP': dump}
        if shift:
            env['VXCONV_STAB_DT'] = str(shift)
        st, frames, out = stab(path, env)
        if st is None:
            return
        head, rows = read_dump(dump)
        if head != '# fx 3000.000 fy 3001.000 cx 2000.000 cy 1500.000 w 4000 h 3000':
            failures.append('dump head %r' % head)
        if [r[0] for r in rows] != list(range(250)):
            failures.append('dump indices %r' % [r[0] for r in rows][:5])
            return
        off = max(abs(r[1] - (want + shift)) for r, want in zip(rows, truth))
        if off > 1:
            failures.append('dump times off the truth by %g us (shift %d)' % (off, shift))
        if max(quat_diff(r[2], f['orient']) for r, f in zip(rows, frames)) > 1e-9:
            failures.append('dump orientations differ from the state')
        if shift == 0:
            with open(dump, 'rb') as f:
                outs.append((out, f.read()))
    # The same bytes under a decimal-comma locale.
    stab(path, {'VXCONV_STAB_DUMP': dump}, locale='de_DE.UTF-8')
    st, _, out = stab(path, {'VXCONV_STAB_DUMP': dump}, locale='de_DE.UTF-8')
    with open(dump, 'rb') as f:
        if outs and (out, f.read()) != outs[0]:
            failures.append('output or dump differ under de_DE.UTF-8')

    cases = [
        ({'VXCONV_STAB_FSCALE': '2'}, {'fx': 6000.0, 'fy': 6002.0, 'cx': 2000.0}),
        ({'VXCONV_STAB_FSCALE': 'abc'}, {'fx': 3000.0, 'fy': 3001.0}),
        ({'VXCONV_STAB_RS': '0'}, {'rsFactor': 0.0, 'rollOnly': 0}),
        ({'VXCONV_STAB_FIXED': '1'}, {'adaptive': 0}),
        ({'VXCONV_STAB_FIXED': 'nan'}, {'adaptive': 1}),
        ({'VXCONV_STAB_DUMP': tmp}, {'frames': 250}),
        ({'VXCONV_STAB_DUMP': os.path.join(tmp, 'no', 'such', 'dump.txt')}, {'frames': 250}),
    ]
    for env, want in cases:
        st, _, _ = stab(path, env, per_frame=False)
        if st is not None:
            same('switch %r' % env, st, want)
    st, _, _ = stab(path, {'VXCONV_STAB_RS': '0'}, per_frame=False)
    if st and not st['note'].endswith('rolling shutter off'):
        failures.append('RS 0 note %r' % st['note'])

    # An untimed first frame: extrapolated from the next two.
    u = imu_sidecars.write(os.path.join(tmp, 'u'), name='u', fps=25, frames=30, no_start=[0],
                           camera=dict(imu_sidecars.DEFAULTS['camera'], imuOrientation='XYZ'))
    st, frames, _ = stab(packed(tmp, 'u.zip', u))
    if st is not None:
        t1, t2 = frame_time(u['frames'][1]), frame_time(u['frames'][2])
        want = [2 * t1 - t2] + [frame_time(fr) for fr in u['frames'][1:]]
        off = max(abs(f['timeUs'] - w) for f, w in zip(frames, want))
        if off > 1 or len(frames) != 30:
            failures.append('untimed first frame: off by %g' % off)
        same('untimed first', st, {'note': 'gyro jsonl, %d IMU samples, 29/30 frames timed, axes XYZ, OIS ?, '
                                           'rolling shutter on' % len(u['jsonl']['expect']['samples'])})
    # One timed frame.
    o = imu_sidecars.write(os.path.join(tmp, 'o'), name='o', frames=12, no_start=[i for i in range(12) if i != 3])
    _, _, err = stab(packed(tmp, 'o.zip', o), expect_fail=True)
    if 'gyro: frame times are unknown (1 of 12)' not in err:
        failures.append('one timed frame: %r' % err)


def check_notes(tmp):
    # A 90-frame .jsonl clip (no OIS key there).
    t = imu_sidecars.write(os.path.join(tmp, 'n'), name='n', frames=90,
                           camera=dict(imu_sidecars.DEFAULTS['camera'], imuOrientation='XYZ'))
    st, frames, _ = stab(packed(tmp, 'n.zip', t))
    if st is not None:
        same('90 frames', st, {'frames': 90, 'samples': len(t['samples']), 'smoothSec': 0.5, 'zoom': 1.1,
                               'zoomMax': 1.25, 'rollOnly': 0, 'rsFactor': 1.0, 'adaptive': 1,
                               'note': 'gyro jsonl, %d IMU samples, 90/90 frames timed, axes XYZ, OIS ?, '
                                       'rolling shutter on' % len(t['samples'])})
        if abs(st['frameStepUs'] - 1e6 / 30) > 1 or not st['maxDeg'] > 0 or not st['meanDeg'] > 0:
            failures.append('90 frames: step %r, max %r, mean %r' % (st['frameStepUs'], st['maxDeg'], st['meanDeg']))
    # A .gcsv clip: no frame has a record of its own, all are timed from the
    # frame timing.
    g = imu_sidecars.write(os.path.join(tmp, 'g'), name='g', frames=30)
    path = ilc.archive(tmp, 'g.zip', g, [('g.gcsv', ilc.sidecar(g, 'g.gcsv'), 'store'),
                                         ('g.lensprofile.json', ilc.sidecar(g, 'g.lensprofile.json'), 'store')])
    st, frames, _ = stab(path)
    if st is not None:
        if not re.fullmatch(r'gyro gcsv, \d+ IMU samples, 30/30 frames timed, axes YxZ, OIS off, rolling shutter on',
                            st['note']):
            failures.append('gcsv note %r' % st['note'])
        same('gcsv lens', st, {'fx': 2900.5, 'fy': 2901.75, 'lensW': 4000, 'lensH': 3000})
        times = [f['timeUs'] for f in frames]
        if any(b <= a for a, b in zip(times, times[1:])):
            failures.append('gcsv frame times not increasing')
    # A .lirvo clip with OIS on and a lens blob.
    lirvo = ilc.mklirvo(tmp, 'v.lirvo', '--gyro-every', 1, '--gyro-records', 7, '--gyro-step-ns', 5000000,
                        '--blob', '4:1:%s' % ilc.sidecar(g, 'g.lensprofile.json'))
    st, frames, _ = stab(lirvo)
    if st is not None:
        if not re.fullmatch(r'gyro lirvo, \d+ IMU samples, 16/16 frames timed, axes XYZ, OIS on -> roll only, '
                            r'rolling shutter off', st['note']):
            failures.append('lirvo note %r' % st['note'])
        if any(f['correction'][1] != 0 or f['correction'][2] != 0 for f in frames):
            failures.append('lirvo: roll only, yet corrections about x or y')
    st, _, _ = stab(lirvo, per_frame=False, env={'VXCONV_STAB_RS': '1'})
    if st is not None:
        same('lirvo RS ignored under roll only', st, {'rsFactor': 0.0, 'rollOnly': 1})


def check_refusals(tmp):
    t = imu_sidecars.write(os.path.join(tmp, 'r'), name='r', frames=10)
    path = ilc.archive(tmp, 'none.zip', t, [])
    _, _, err = stab(path, expect_fail=True)
    if 'the clip has no gyro data (в архиве нет гироданных (.jsonl/.gcsv))' not in err:
        failures.append('no gyro: %r' % err)
    nl = imu_sidecars.write(os.path.join(tmp, 'l'), name='l', frames=10, intrinsics_from=10 ** 6)
    _, _, err = stab(packed(tmp, 'l.zip', nl), expect_fail=True)
    if 'the clip has no lens profile' not in err:
        failures.append('no lens: %r' % err)


def check_real_log(tmp, log):
    t = imu_sidecars.write(os.path.join(tmp, 'x'), name='x', frames=10)
    path = ilc.archive(tmp, 'real.zip', t, [('x.gcsv', log, 'store'),
                                            ('x.lensprofile.json', ilc.sidecar(t, 'x.lensprofile.json'), 'store')])
    st, frames, _ = stab(path)
    if st is None:
        return
    if not st['note'].startswith('gyro gcsv, 16 IMU samples, 10/10 frames timed, axes XYZ'):
        failures.append('real log note %r' % st['note'])
    values = [v for f in frames for v in f['orient'] + f['correction'] + [f['timeUs']]]
    if len(frames) != 10 or not all(math.isfinite(v) for v in values):
        failures.append('real log: %d frames, finite %r' % (len(frames), all(math.isfinite(v) for v in values)))


def main():
    if sys.argv[1:] == ['outside']:
        log, = testfiles.outside_files([REAL_GCSV])
        return itc.run_checks('stab_setup_outside', [lambda tmp: check_real_log(tmp, log)],
                              'the real gyro log set up')
    return itc.run_checks('stab_setup', [check_integration, check_times_and_switches, check_notes,
                                         check_refusals], 'all set-up checks passed')


if __name__ == '__main__':
    sys.exit(main())
