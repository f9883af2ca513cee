#!/usr/bin/python3
"""Frame matching, frame timing and the IMU report (imudump clip) on
scenario clips of tools/imu_sidecars.py packed by mkrawzip.

- An accepted frame index whose sensor times are the scenario's (30 fps,
  jitter, drops, a clock base, a crop): match "index", every frame timed,
  each frame's exposure start and readout within 1 us of the truth.
- Frames the sidecar lacks: the warning, the untimed frames counted.
- Without the index: "slots" when the counts differ (warned), "order"
  when they agree.
- The report: valid JSON (jq -e .), the members in their order, texts with
  quotes, backslashes and control bytes back unchanged through jq -r, the
  same bytes under de_DE.UTF-8; the final defaults and their warnings.
- A .gcsv-only archive: the lens from the profile, pseudo timing.
- .lirvo (mklirvo with gyro and a crop): match "index", every frame timed."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tools'))
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'develop'))
import imu_sidecars  # noqa: E402
import imu_text_check as itc  # noqa: E402
import imu_load_check as ilc  # noqa: E402

failures = itc.failures
same = itc.same
IMUDUMP = os.path.join(os.environ['VX_BIN'], 'imudump')
KEYS = ('src,clock,rateReal,pseudo,files,srcFrames,frames,matched,match,imu,filled,dtMedUs,imuRate,orientation,'
        'cameraBrand,cameraModel,firmware,lensBrand,lensModel,cameraId,ois,intrinsicsSource,clockBaseFiles,tsSource,'
        'pitchX,pitchY,sensorW,sensorH,recordFps,sensorFps,srcFileFps,gcsvFps,fpsOut,captureFps,additional,lens,'
        'e0Us,anchors,slope0,slope1,firstUs,lastUs,out,note')


def report(path, *opts):
    """The report line and the frame timing lines, the same bytes under
    de_DE.UTF-8."""
    outs = []
    for loc in ('C', 'de_DE.UTF-8'):
        r = subprocess.run([IMUDUMP, 'clip', path] + list(opts), capture_output=True,
                           env=dict(os.environ, LC_ALL=loc))
        if r.returncode != 0:
            failures.append('imudump clip %s: status %d %s' % (path, r.returncode, r.stderr.decode()))
            return None, []
        outs.append(r.stdout)
    if outs[0] != outs[1]:
        failures.append('imudump clip %s: output differs under de_DE.UTF-8' % path)
    lines = outs[0].decode().splitlines()
    jq = subprocess.run(['jq', '-e', '-r', 'keys_unsorted|join(",")'], input=lines[0].encode(), capture_output=True)
    if jq.returncode != 0 or jq.stdout.decode().strip() != KEYS:
        failures.append('%s: report keys %r' % (path, jq.stdout.decode().strip()))
    return json.loads(lines[0]), [json.loads(x) for x in lines[1:]]


def index_csv(tmp, t, names):
    """The frame index of the scenario's recorded frames (sensor times of
    the truth)."""
    path = os.path.join(tmp, 'index.csv')
    with open(path, 'w') as f:
        f.write('name,sensor_timestamp_ns,slot\n')
        for fr in t['frames']:
            if not fr['dropped']:
                f.write('%s,%d,%d\n' % (names % fr['number'], fr['sensor_ts_ns'], fr['index']))
    return path


def packed(tmp, name, t, index=True, drops=None):
    sc = t['scenario']
    path = os.path.join(tmp, name)
    d = sc['drops'] if drops is None else drops
    args = ['mkrawzip', path, '--frames', sc['frames'], '--first', sc['first_number'], '--fps-tag', '30/1']
    if d:
        args += ['--drop', ','.join(str(sc['first_number'] + i) for i in d)]
    if index:
        args += ['--index', index_csv(tmp, t, 'frame_%08d.dng')]
    for f in t['jsonl']['files']:
        args += ['--extra', '%s=%s' % (f, ilc.sidecar(t, f))]
    ilc.tool(*args)
    return path


def check_index(tmp):
    t = imu_sidecars.write(os.path.join(tmp, 'i'), name='i', frames=45, drops=[5, 17], jitter_us=250,
                           clock_bases_us=[123456789],
                           additional={'camera_id': '0', 'timestamp_source': 1, 'principal_point': 'pp',
                                       'stream_size': '4000x3000', 'buffer_crop': '4000x2250'})
    rep, timing = report(packed(tmp, 'i.zip', t), '--frame-timing')
    if rep is None:
        return
    kept = [f for f in t['frames'] if not f['dropped']]
    same('index', rep, {'src': 'jsonl', 'match': 'index', 'matched': len(kept), 'frames': len(kept),
                        'srcFrames': len(kept), 'note': ''})
    if len(timing) != len(kept):
        failures.append('index: %d timing lines, want %d' % (len(timing), len(kept)))
        return
    for line, fr in zip(timing, kept):
        start = fr['start_us'] - fr['exposure_us']
        if line[1] != 1 or abs(line[2] - start) > 1 or abs(line[4] - (fr['end_us'] - fr['start_us'])) > 1:
            failures.append('index frame %d: %r, want start %r' % (fr['index'], line, start))
            break

    # One frame line whose exposure is far off (its record lies far out of
    # time order) loses its own frame alone: the frames after it, across a
    # dropped frame, keep their own records and times.
    for name, exposure in (('e', 1e12), ('n', -1e12), ('b', 3e6)):
        t = imu_sidecars.write(os.path.join(tmp, name), name=name, frames=30, drops=[20])
        path = ilc.sidecar(t, t['jsonl']['files'][0])
        lines = open(path).read().split('\n')
        line = json.loads(lines[13])
        line['frame']['exposureTimeUs'] = exposure
        lines[13] = json.dumps(line)
        with open(path, 'w') as f:
            f.write('\n'.join(lines))
        rep, timing = report(packed(tmp, name + '.zip', t), '--frame-timing')
        if rep is None:
            continue
        same('damaged exposure %g' % exposure, rep, {'match': 'index', 'matched': 28, 'frames': 29})
        kept = [f for f in t['frames'] if not f['dropped']]
        for line, fr in zip(timing, kept):
            start = fr['start_us'] - fr['exposure_us']
            if fr['index'] != 12 and (line[1] != 1 or abs(line[2] - start) > 1):
                failures.append('damaged exposure %g, frame %d: %r, want start %r' % (exposure, fr['index'], line,
                                                                                     start))
                break

    # Frames without a start in the sidecar stay untimed and are counted.
    t = imu_sidecars.write(os.path.join(tmp, 'm'), name='m', frames=30, no_start=[4, 20])
    rep, _ = report(packed(tmp, 'm.zip', t))
    if rep is not None:
        same('missing', rep, {'match': 'index', 'matched': 28, 'note': 'кадров шкалы без jsonl 2 из 30'})
    # Without the index: slots when the counts differ, else order.
    rep, _ = report(packed(tmp, 's.zip', t, index=False))
    if rep is not None:
        same('slots', rep, {'match': 'slots', 'matched': 28,
                            'note': 'кадров jsonl 28, DNG 30 — связь по слотам из меток jsonl; '
                                    'кадров шкалы без jsonl 2 из 30'})
    t = imu_sidecars.write(os.path.join(tmp, 'o'), name='o', frames=30)
    rep, _ = report(packed(tmp, 'o.zip', t, index=False))
    if rep is not None:
        same('order', rep, {'match': 'order', 'matched': 30, 'anchors': 30, 'note': ''})


def check_report(tmp):
    texts = {'cameraBrand': 'Q "x" \\ y\u0001z', 'cameraModel': 'tab\tnew', 'firmwareVersion': 'f\\"w',
             'lensBrand': 'L', 'lensModel': 'M', 'imuOrientation': ''}
    t = imu_sidecars.write(os.path.join(tmp, 'r'), name='r', frames=20, camera=texts, intrinsics_from=10 ** 6)
    rep, _ = report(packed(tmp, 'r.zip', t))
    if rep is None:
        return
    want = t['jsonl']['expect']
    same('report texts', rep, {k: want[k] for k in ('cameraBrand', 'cameraModel', 'firmware')})
    same('report defaults', rep, {
        'orientation': 'XYZ', 'lens': {'ok': 0, 'w': 4000, 'h': 3000},
        'note': 'строки ориентации в сайдкаре нет — XYZ (сенсор 90°); объектива в сайдкаре нет — профиль не пишется'})
    for key in ('cameraBrand', 'cameraModel'):
        r = subprocess.run([IMUDUMP, 'clip', os.path.join(tmp, 'r.zip')], capture_output=True)
        jq = subprocess.run(['jq', '-r', '.' + key], input=r.stdout, capture_output=True)
        if jq.stdout.decode()[:-1] != want[key]:
            failures.append('jq -r .%s: %r, want %r' % (key, jq.stdout.decode(), want[key]))


def check_gcsv_and_lirvo(tmp):
    t = imu_sidecars.write(os.path.join(tmp, 'g'), name='g', frames=30)
    path = ilc.archive(tmp, 'g.zip', t, [('g.gcsv', ilc.sidecar(t, 'g.gcsv'), 'store'),
                                         ('g.lensprofile.json', ilc.sidecar(t, 'g.lensprofile.json'), 'store')])
    rep, timing = report(path, '--frame-timing')
    if rep is not None:
        same('gcsv', rep, {'src': 'gcsv', 'pseudo': 1, 'match': 'none', 'slope0': 1.0, 'slope1': 1.0,
                           'lens': {'ok': 1, 'from': 'lensprofile'}})
    lirvo = ilc.mklirvo(tmp, 'v.lirvo', '--gyro-every', 1, '--gyro-records', 7, '--gyro-step-ns', 5000000,
                        '--sensor-rows', 3000, '--recorded-rows', 2160)
    rep, timing = report(lirvo, '--frame-timing')
    if rep is not None:
        same('lirvo', rep, {'src': 'vxpg', 'match': 'index', 'matched': 16, 'frames': 16})
        if any(line[1] != 1 for line in timing):
            failures.append('lirvo: untimed frames %r' % [line for line in timing if line[1] != 1][:3])


if __name__ == '__main__':
    sys.exit(itc.run_checks('imu_match', [check_index, check_report, check_gcsv_and_lirvo],
                            'all matching and report checks passed'))
