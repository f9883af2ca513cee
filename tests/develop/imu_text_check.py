#!/usr/bin/python3
"""The IMU sidecar readers (through imudump) against tools/imu_sidecars.py's
scenarios and the real gyro logs and lens profiles.

- .jsonl: a scenario with every quirk of the format (two files with their
  own clock bases, escapes, over-long texts, frames ending before they
  start, frames without a start or an end, garbage and foreign lines, CRLF,
  trailing spaces, blank lines, intrinsics from a later frame with fewer
  coefficients, half-microsecond sample times, a crop ratio) and a plain
  one: every member the scenario's truth names.
- .gcsv: a log with time_stretch 2 and gscale 0.5 (the unscaled rates come
  back), per-run logs with their own base numbers against a grid that lacks
  the last frames (counted), and the two real logs (raw x gscale rad/s, raw
  x ascale x 9.80665 m/s^2, magnetometer columns ignored).
- lens profiles: the scenario's and the real ones against jq's values; a
  profile with bytes after the object fills nothing.
Every imudump run is repeated under de_DE.UTF-8 and must print the same
bytes.

Usage: imu_text_check.py [outside]  (outside: only the real gyro logs and
lens profiles, which stay outside the repository; skipped with a line
naming each missing file)."""
import csv
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tools'))
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import imu_sidecars  # noqa: E402
import testfiles  # noqa: E402

IMUDUMP = os.path.join(os.environ['VX_BIN'], 'imudump')
OUTSIDE = sys.argv[1:] == ['outside']
failures = []


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def dump(args):
    """imudump's record, after checking that a decimal-comma locale prints
    the same bytes."""
    outs = []
    for loc in ('C', 'de_DE.UTF-8'):
        env = dict(os.environ, LC_ALL=loc)
        r = subprocess.run([IMUDUMP] + args, capture_output=True, env=env)
        if r.returncode != 0:
            failures.append('imudump %s: status %d %s' % (' '.join(args), r.returncode, r.stderr.decode()))
            return None
        outs.append(r.stdout)
    if outs[0] != outs[1]:
        failures.append('imudump %s: output differs under de_DE.UTF-8' % ' '.join(args))
    return json.loads(outs[0])


# Single-precision members: the six values of a sample, and the focal
# length, f-number and focus distance of a frame record.
FLOAT_PATH = re.compile(r'\.samples\[\d+\]\[[1-6]\]$|\.frames\[\d+\]\[[4-6]\]$')


def same(path, got, want):
    """Compares want (a subset) with got."""
    if isinstance(want, dict):
        if not isinstance(got, dict):
            failures.append('%s: %r, want an object' % (path, got))
            return
        for k, v in want.items():
            if k not in got:
                failures.append('%s.%s missing' % (path, k))
            else:
                same('%s.%s' % (path, k), got[k], v)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            failures.append('%s: %d entries, want %d' % (path, len(got) if isinstance(got, list) else -1,
                                                          len(want)))
            return
        for i, (g, w) in enumerate(zip(got, want)):
            same('%s[%d]' % (path, i), g, w)
            if len(failures) > 40:
                return
    elif isinstance(want, float) or isinstance(got, float):
        ok = got == want or (FLOAT_PATH.search(path) and got is not None and f32(got) == f32(want))
        if not ok:
            failures.append('%s: %r, want %r' % (path, got, want))
    elif got != want:
        failures.append('%s: %r, want %r' % (path, got, want))


def check_jsonl(tmp):
    quirks = {
        'name': 'quirks', 'frames': 40, 'first_number': 100, 'drops': [6, 7, 21], 'jitter_us': 300,
        'jsonl_files': 2, 'clock_bases_us': [-1000000, 5000000000],
        'camera': {'cameraBrand': 'Brand "Q" \\ 1', 'cameraModel': 'X1\tPro\nMax\r!',
                   'firmwareVersion': 'v1.2 \u00e9\u263a \U0001F600', 'lensModel': 'L' * 70 + '\u00e9',
                   'lensBrand': 'B' * 62 + '\u00e9', 'imuOrientation': 'yXz-long-text',
                   'pixelPitchXNm': 800.7, 'pixelPitchYNm': -1.9},
        'additional': {'camera_id': '0123456789abcdefXYZ', 'timestamp_source': 2,
                       'principal_point': 'cx\t1999.5 / cy\u00a01500', 'stream_size': '4000x3000',
                       'buffer_crop': '4000x2250'},
        'clip': {'recordFrameRate': 29.97, 'sensorFrameRate': 30.0000001, 'fileFrameRate': 30,
                 'imuSampleRate': 500, 'frameReadoutTimeUs': 8123.25},
        'later_headers': {'cameraModel': 'not the first header', 'cameraBrand': 'other'},
        'imu_rate': 500.0, 'imu_jitter_us': 40, 'sample_time_offset_us': 0.5,
        'intrinsics': {'matrix': [2950.5, 0.0, 2001.25, 0.0, 2951.75, 1499.5, 0.0, 0.0, 1.0],
                       'coefficients': [0.11, -0.07, 0.003]},
        'intrinsics_from': 4, 'intrinsics_zero_before': True,
        'end_before_start': [2, 25], 'no_start': [3, 30], 'no_end': [9],
        'garbage_lines': ['{"frame": {"startTimestampUs": 1,}}', '[1,2', '{"a" 1}', 'x y', '{"frame": 1} 2'],
        'other_lines': ['[1,2,3]', '"text"', '{"note": {"frame": {"startTimestampUs": 5}}}', 'null'],
        'crlf': True, 'trailing_spaces': True, 'blank_lines': True,
    }
    for name, over in (('quirks', quirks), ('plain', {'name': 'plain'})):
        out = os.path.join(tmp, name)
        truth = imu_sidecars.write(out, **over)
        files = [os.path.join(out, f) for f in truth['jsonl']['files']]
        got = dump(['jsonl'] + files)
        if got is not None:
            same(name, got, truth['jsonl']['expect'])
    # The quirks the truth must hold, so that the comparison above shows them.
    t = imu_sidecars.write(os.path.join(tmp, 'quirks2'), **quirks)['jsonl']['expect']
    for what, ok in (('texts cut', len(t['lensModel']) == 63 and t['cameraId'] == '0123456789abcde'),
                     ('escapes', t['cameraModel'] == 'X1 Pro Max !' and t['firmware'] == 'v1.2 ?? ??'),
                     ('clock bases', t['clockBaseFiles'] == 2), ('crop', t['cropRatio'] == 3000 / 2250),
                     ('coefficients', t['lens']['k'][3:] == [0.0, 0.0])):
        if not ok:
            failures.append('quirks scenario lost its %s' % what)


def check_gcsv(tmp):
    out = os.path.join(tmp, 'stretch')
    truth = imu_sidecars.write(out, name='stretch', frames=45, drops=[10, 11], jitter_us=200,
                               gcsv={'time_stretch': 2.0, 'fps': 15.0})
    g = truth['gcsv']
    if g['logs'][0]['gscale'] != 0.5:
        failures.append('stretch scenario: gscale %r' % g['logs'][0]['gscale'])
    tab = g['table']
    got = dump(['gcsv', os.path.join(out, g['files'][0]), '--fps', repr(tab['fps']), '--first', str(tab['first']),
                '--base', str(g['logs'][0]['base']), '--frames', str(tab['frames'])])
    if got is not None:
        same('stretch', got, g['expect'])
        # time_stretch x gscale = 1: every rate is the written number.
        rows = g['logs'][0]['rows']
        if not rows or [[f32(x) for x in s[1:4]] for s in got['samples']] != [[f32(x) for x in r[1:4]] for r in rows]:
            failures.append('stretch: gyro rates are not the unscaled written values')

    out = os.path.join(tmp, 'runs')
    truth = imu_sidecars.write(out, name='runs', frames=30, first_number=1000, drops=[8, 9, 20],
                               gcsv={'per_run': True, 'table_frames': 25})
    g = truth['gcsv']
    tab = g['table']
    samples, no_frame = [], 0
    for log in g['logs']:
        got = dump(['gcsv', os.path.join(out, log['file']), '--fps', repr(tab['fps']), '--first',
                    str(tab['first']), '--base', str(log['base']), '--frames', str(tab['frames'])])
        if got is None:
            return
        samples += got['samples']
        no_frame += got['rowsNoFrame']
    if len(g['logs']) != 3 or g['expect']['rowsNoFrame'] == 0:
        failures.append('runs scenario: %d logs, %d rows without frame' % (len(g['logs']),
                                                                        g['expect']['rowsNoFrame']))
    same('runs', {'samples': samples, 'rowsNoFrame': no_frame}, {k: g['expect'][k] for k in ('samples',
                                                                                            'rowsNoFrame')})



def check_real_gcsv(logs):
    for path in logs:
        with open(path, newline='') as f:
            lines = list(csv.reader(f))
        keys = {r[0]: r[1] for r in lines if len(r) == 2}
        start = next(i for i, r in enumerate(lines) if r and r[0] == 't') + 1
        gs, asc = float(keys['gscale']), float(keys['ascale'])
        p = [float(r[0]) * float(keys['tscale']) * 30 for r in lines[start:]]
        want = {'orientation': keys['orientation'], 'cameraModel': keys['id'], 'gcsvFps': 30.0,
                'srcFrames': len(p), 'rowsNoFrame': 0,
                'samples': [[imu_sidecars.round_half_away(33333 * (pv - math.floor(pv + 1e-9)))] +
                            [f32(float(x) * gs) for x in r[1:4]] + [f32(float(x) * asc * 9.80665) for x in r[4:7]]
                            for pv, r in zip(p, lines[start:])]}
        if any(math.floor(pv + 1e-9) != 0 for pv in p):
            failures.append('%s: rows beyond the first frame; the expectation assumes one' % path)
        got = dump(['gcsv', path])
        if got is not None:
            same(os.path.basename(path), got, want)


def jq(path, expr):
    return json.loads(subprocess.run(['jq', '-c', expr, path], capture_output=True, check=True).stdout)


def check_lens(tmp):
    out = os.path.join(tmp, 'lens')
    truth = imu_sidecars.write(out, name='lens')
    got = dump(['lensprofile', os.path.join(out, truth['lensprofile']['file'])])
    if got is not None:
        same('scenario lens', got, truth['lensprofile']['expect'])

    # Bytes after the object: the warning and nothing else.
    bad = os.path.join(tmp, 'trailing.json')
    shutil.copy(os.path.join(out, truth['lensprofile']['file']), bad)
    with open(bad, 'a') as f:
        f.write(' x')
    got = dump(['lensprofile', bad])
    if got is not None:
        same('trailing bytes', got, {'warnings': 'lensprofile.json не разобран',
                                     'lens': {'ok': 0, 'from': '', 'fx': 0.0, 'w': 0, 'h': 0, 'k': [0.0] * 5,
                                              'readoutUs': 0.0, 'ppNote': ''}})


def check_real_lens(profiles):
    readout = {'readout20ms': 20000.0, 'readout8ms': 8000.0, 'readout8.85ms': 8850.0}
    notes = {'note_semicolon_readout0': 'Lens Stabilization Off',
             'tamron17-50_4096x2160_note_semicolon': ' Viltrox Speedbooster 0.71x'}
    for path in profiles:
        name = os.path.basename(path)
        v = jq(path, '[.fisheye_params.camera_matrix[0][0], .fisheye_params.camera_matrix[1][1], '
                     '.fisheye_params.camera_matrix[0][2], .fisheye_params.camera_matrix[1][2], '
                     '.fisheye_params.distortion_coeffs, .calib_dimension.w, .calib_dimension.h]')
        got = dump(['lensprofile', path])
        if got is None:
            continue
        lens = got['lens']
        want = {'ok': 1, 'from': 'lensprofile', 'dist': 1, 'fx': v[0], 'fy': v[1], 'cx': v[2], 'cy': v[3],
                'k': [float(x) for x in v[4][:4]] + [0.0], 'w': v[5], 'h': v[6],
                'ppNote': next((t for k, t in notes.items() if k in name), '')}
        same(name, lens, want)
        ro = next((us for k, us in readout.items() if k + '.json' in name or k + '_' in name), 0.0)
        if abs(lens['readoutUs'] - ro) > 1e-9:
            failures.append('%s: readoutUs %r, want %r' % (name, lens['readoutUs'], ro))
        if got['warnings']:
            failures.append('%s: warnings %r' % (name, got['warnings']))


def run_checks(name, checks, passed):
    """Runs each check in one temporary folder and reports the failures:
    the exit status."""
    tmp = tempfile.mkdtemp(prefix=name + '-')
    try:
        for check in checks:
            check(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures[:40]:
        print('FAIL', f)
    if failures:
        return 1
    print('%s: %s' % (name, passed))
    return 0


def main():
    testfiles.require_tools('jq')
    if OUTSIDE:
        paths = testfiles.outside_files(testfiles.outside_listed('gyro/gcsv') +
                                        testfiles.outside_listed('gyro/lensprofiles'))
        check_real_gcsv(sorted(p for p in paths if p.endswith('.gcsv')))
        check_real_lens(sorted(p for p in paths if p.endswith('.json')))
        for f in failures[:40]:
            print('FAIL', f)
        return 1 if failures else 0
    return run_checks('imu_text', [check_jsonl, check_gcsv, check_lens], 'all sidecar checks passed')


if __name__ == '__main__':
    sys.exit(main())
