#!/usr/bin/python3
"""IMU sidecars of a made-up recording, with the truth about them.

From a scenario (a JSON object; every key is optional, DEFAULTS lists them)
it writes into OUTDIR:
  NAME.jsonl             IMU sidecar: a header line, then one line per frame
                         (NAME_1.jsonl .. NAME_n.jsonl with "jsonl_files": n,
                         each with its own header and clock base)
  NAME.gcsv              gyro log timed on the frames (one over all frames),
                         or NAME-%08d.gcsv per run of consecutive frame
                         numbers with "gcsv": {"per_run": true}
  NAME.lensprofile.json  lens profile
  NAME.truth.json        everything below
and prints the truth file's path.

The truth (also returned by write()):
  scenario   the scenario with every default filled in
  frames     every recorded frame, dropped ones included: index, number
             (file-name number), dropped, start_us (first-row readout on the
             sensor clock), end_us (last row), exposure_us, mid_us (start +
             (exposure + readout) / 2), sensor_ts_ns (start of the exposure
             of the frame's centre row, which index matching compares with
             first-row - exposure - (R - 1) x readout / 2, R the crop ratio),
             iso, focal_mm, f_number, focus_mm
  samples    every IMU sample: t_us (sensor clock), gyro_dps, gyro_rad_s,
             accel (m/s^2)
  rates      the analytic model: gyro_dps[i](t) = amp[i] x sin(2 pi f[i]
             (t - t0_us) / 1e6 + phase[i]); accel[i](t) = accel_mps2[i] +
             accel_amp x sin(2 pi accel_freq_hz (t - t0_us) / 1e6 + i)
  jsonl      files, and expect: what a reader of the .jsonl files (in order)
             must fill, keyed like the IMU report (cameraBrand, lens.fx, ...;
             frames as [first_row_us, last_row_us, exposure_us, iso,
             focal_mm, f_number, focus_mm], samples as [t_us, gx, gy, gz, ax,
             ay, az] in rad/s and m/s^2; float members hold float32 values)
  gcsv       files, and per file its base number, scales, fps and rows as
             written ([t, gx, gy, gz, ax, ay, az] as the text reads);
             table: a grid of frames (fps, first number, count: presentation
             times round(i x 1e6 / fps)) and expect: the
             samples a reader makes of the logs against that grid, and the
             rows whose frame number the grid lacks
  lensprofile  file, and expect: the lens a reader must fill from it

usage: imu_sidecars.py [--scenario FILE] [--set KEY=JSON]... OUTDIR
As a module: truth = imu_sidecars.write(outdir, **scenario_keys), or
rate_dps(scenario, t_us) and accel_mps2(scenario, t_us) for the model.
Standard library only.
"""
import copy
import json
import math
import os
import random
import struct
import sys

DEFAULTS = {
    'name': 'clip',
    'fps': 30.0,                 # capture rate
    'frames': 60,                # frames recorded, dropped ones included
    'first_number': 0,           # file-name number of frame 0
    'drops': [],                 # frame indices the recorder lost
    'jitter_us': 0,              # frame starts move by up to +-jitter_us
    'seed': 1,
    't0_us': 1000000,            # first-row readout of frame 0, sensor clock
    'exposure_us': 8000.0,
    'readout_us': 10000.0,       # last row - first row
    'iso': 100,
    'focal_mm': 4.3,
    'f_number': 1.8,
    'focus_mm': 1200.0,
    'imu_rate': 1000.0,          # Hz
    'imu_jitter_us': 0,          # sample times move by up to +-imu_jitter_us
    'sample_time_offset_us': 0.0,  # added to every written sample time (0.5: halves)
    'gyro_amp_dps': [30.0, -20.0, 10.0],
    'gyro_freq_hz': [0.5, 0.8, 1.3],
    'gyro_phase': [0.0, 1.0, 2.0],
    'accel_mps2': [0.2, 9.8, -0.4],
    'accel_amp': 0.5,
    'accel_freq_hz': 2.0,
    'jsonl_files': 1,
    'clock_bases_us': [0],       # per .jsonl file: its times are written minus this
    'camera': {
        'cameraBrand': 'Orvi',
        'cameraModel': 'X1',
        'firmwareVersion': '1.0.0',
        'lensBrand': 'Orvi',
        'lensModel': 'Wide 26mm',
        'imuOrientation': 'YxZ',
        'pixelPitchXNm': 800,
        'pixelPitchYNm': 800,
        'sensorPixelWidth': 4080,
        'sensorPixelHeight': 3060,
    },
    # camera.additionalData; clock_base_us is added per file when not 0.
    'additional': {
        'camera_id': '0',
        'timestamp_source': 1,
        'principal_point': 'from calibration',
        'stream_size': '4000x3000',
        'buffer_crop': '4000x3000',
    },
    'clip': {
        'frameWidth': 4000,
        'frameHeight': 3000,
        'recordFrameRate': 30,
        'sensorFrameRate': 30.0,
        'fileFrameRate': 30.0,
        'imuSampleRate': 1000,
        'frameReadoutTimeUs': 10000.0,
    },
    'later_headers': {},         # camera members changed in the headers of files 2..n
    'intrinsics': {
        'matrix': [3000.0, 0.0, 2000.0, 0.0, 3001.0, 1500.0, 0.0, 0.0, 1.0],
        'coefficients': [0.1, -0.05, 0.001, -0.002, 0.01],
    },
    'intrinsics_from': 0,        # first frame line that carries the matrix
    'intrinsics_step': 0.25,     # fx, fy grow by this on every later line
    'intrinsics_zero_before': False,  # the line before intrinsics_from has fx 0
    'end_before_start': [],      # frame indices written with end = start - 500
    'no_start': [],              # frame indices written without startTimestampUs
    'no_end': [],                # frame indices written without endTimestampUs
    'garbage_lines': [],         # lines after the first header that must not parse
    'other_lines': [],           # JSON lines that add nothing (not header or frame)
    'crlf': False,
    'trailing_spaces': False,
    'blank_lines': False,
    'gcsv': {
        'fps': None,             # the log's fps line; None: the capture rate
        'time_stretch': 1.0,     # v: gscale is 1 / v
        'per_run': False,
        'id': 'Orvi X1',
        'orientation': 'YxZ',
        'camera_id': '0',
        'ois': 'off',
        'frame_readout_ms': 10.0,
        'lens': True,
        'timestamp_source': 1,
        'table_frames': None,    # grid of the expectation; None: all frames
    },
    'lensprofile': {
        'note': 'Reprojection Error: 0.5; Lens Stabilization Off',
        'calib': [4000, 3000],
        'frame_readout_ms': 10.0,  # None writes null
        'matrix': [[2900.5, 0.0, 1999.25], [0.0, 2901.75, 1500.5], [0.0, 0.0, 1.0]],
        'coeffs': [0.05, -0.01, 0.002, -0.0003],
    },
}

DEG = math.pi / 180


def f32(v):
    """v rounded to single precision."""
    return struct.unpack('<f', struct.pack('<f', v))[0]


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def merged(over):
    sc = copy.deepcopy(DEFAULTS)
    for k, v in over.items():
        if k not in sc:
            raise SystemExit('imu_sidecars: unknown scenario key %r' % k)
        if isinstance(sc[k], dict) and isinstance(v, dict):
            sc[k].update(v)
        else:
            sc[k] = v
    return sc


def rate_dps(sc, t_us):
    dt = (t_us - sc['t0_us']) / 1e6
    return [a * math.sin(2 * math.pi * f * dt + p)
            for a, f, p in zip(sc['gyro_amp_dps'], sc['gyro_freq_hz'], sc['gyro_phase'])]


def accel_mps2(sc, t_us):
    dt = (t_us - sc['t0_us']) / 1e6
    return [c + sc['accel_amp'] * math.sin(2 * math.pi * sc['accel_freq_hz'] * dt + i)
            for i, c in enumerate(sc['accel_mps2'])]


def copied_text(escaped, size):
    """What a reader stores of a JSON string's raw content in a field of size
    bytes: \\n, \\r, \\t become spaces, \\uXXXX '?', other escapes their
    byte, the rest as UTF-8; at most size - 1 bytes."""
    out = bytearray()
    raw = escaped.encode('utf-8')
    i = 0
    while i < len(raw) and len(out) < size - 1:
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        e = raw[i + 1]
        if e == ord('u'):
            out += b'?'
            i += 6
        else:
            out.append(0x20 if e in b'nrt' else e)
            i += 2
    return out.decode('utf-8', 'replace')


def crop_ratio(additional):
    def size(key):
        try:
            w, h = additional[key].split('x')
            return int(w), int(h)
        except (KeyError, ValueError):
            return None
    s, c = size('stream_size'), size('buffer_crop')
    if s and c and s[1] > 0 and 0 < c[1] < s[1]:
        return s[1] / c[1]
    return 0.0


def make_frames(sc, rng):
    ratio = crop_ratio(sc['additional']) or 1.0
    frames = []
    for k in range(sc['frames']):
        j = rng.randint(-sc['jitter_us'], sc['jitter_us']) if sc['jitter_us'] else 0
        start = sc['t0_us'] + round(k * 1e6 / sc['fps']) + j
        exp, ro = sc['exposure_us'], sc['readout_us']
        frames.append({
            'index': k, 'number': sc['first_number'] + k, 'dropped': k in sc['drops'],
            'start_us': start, 'end_us': start + ro, 'exposure_us': exp,
            'mid_us': start + (exp + ro) / 2,
            'sensor_ts_ns': round((start - exp - (ratio - 1) * ro / 2) * 1000),
            'iso': sc['iso'], 'focal_mm': sc['focal_mm'], 'f_number': sc['f_number'],
            'focus_mm': sc['focus_mm']})
    return frames


def make_samples(sc, rng, frames):
    step = 1e6 / sc['imu_rate']
    first = frames[0]['start_us'] - 1e6 / sc['fps']
    last = frames[-1]['end_us'] + 1e6 / sc['fps']
    samples, i = [], 0
    while True:
        t = round(first + i * step)
        if sc['imu_jitter_us']:
            t += rng.randint(-sc['imu_jitter_us'], sc['imu_jitter_us'])
        if t > last:
            break
        d = rate_dps(sc, t)
        samples.append({'t_us': t, 'gyro_dps': d, 'gyro_rad_s': [v * DEG for v in d],
                        'accel': accel_mps2(sc, t)})
        i += 1
    return samples


def dumps(obj):
    return json.dumps(obj)  # ensure_ascii: every non-ASCII character as \\u


def escaped_text(value):
    """The raw content json.dumps writes for a string."""
    return json.dumps(value)[1:-1]


def write_jsonl(sc, outdir, frames, samples):
    name, n_files = sc['name'], max(1, sc['jsonl_files'])
    bases = list(sc['clock_bases_us']) + [0] * n_files
    per_file = math.ceil(len(frames) / n_files)
    files, expect_frames, expect_samples = [], [], []
    lens_seen = None
    line_end = ('  ' if sc['trailing_spaces'] else '') + ('\r\n' if sc['crlf'] else '\n')
    # Samples go to the line of the last written frame that started at or
    # before them (the first line takes the earlier ones).
    written = [f for f in frames if not f['dropped']]
    owner = {}
    w = 0
    for s in samples:
        while w + 1 < len(written) and written[w + 1]['start_us'] <= s['t_us']:
            w += 1
        owner.setdefault(written[w]['index'], []).append(s)
    matrix_line = 0
    header0 = None
    for fi in range(n_files):
        group = [f for f in written if fi * per_file <= f['index'] < (fi + 1) * per_file]
        base = bases[fi]
        camera = dict(sc['camera'])
        if fi > 0:
            camera.update(sc['later_headers'])
        additional = dict(sc['additional'])
        if base:
            additional['clock_base_us'] = base
        camera['additionalData'] = additional
        header = {'header': {'camera': camera, 'clip': sc['clip']}}
        lines = [dumps(header)]
        if fi == 0:
            header0 = (camera, additional)
            lines += list(sc['garbage_lines']) + list(sc['other_lines'])
        for f in group:
            k = f['index']
            fr = {}
            if k not in sc['no_start']:
                fr['startTimestampUs'] = f['start_us'] - base
            if k not in sc['no_end']:
                fr['endTimestampUs'] = (f['start_us'] - 500 if k in sc['end_before_start'] else f['end_us']) - base
            fr['exposureTimeUs'] = f['exposure_us']
            fr['iso'] = f['iso']
            lens = {'focalLengthMm': f['focal_mm'], 'fNumber': f['f_number'], 'focusDistanceMm': f['focus_mm']}
            m = list(sc['intrinsics']['matrix'])
            carries = k >= sc['intrinsics_from'] or (sc['intrinsics_zero_before'] and k == sc['intrinsics_from'] - 1)
            if carries:
                if k < sc['intrinsics_from']:
                    m[0] = 0.0
                else:
                    m[0] += sc['intrinsics_step'] * matrix_line
                    m[4] += sc['intrinsics_step'] * matrix_line
                    matrix_line += 1
                lens['cameraIntrinsicMatrix'] = m
                lens['opencvStandard'] = {'coefficients': sc['intrinsics']['coefficients']}
            fr['lens'] = [lens]
            own = owner.get(k, [])
            off = sc['sample_time_offset_us']
            fr['imu'] = [{'sampleTimestampUs': s['t_us'] - base + off if off else s['t_us'] - base,
                          'gyroscopeX': s['gyro_dps'][0], 'gyroscopeY': s['gyro_dps'][1],
                          'gyroscopeZ': s['gyro_dps'][2], 'accelerometerX': s['accel'][0],
                          'accelerometerY': s['accel'][1], 'accelerometerZ': s['accel'][2]} for s in own]
            lines.append(dumps({'frame': fr}))
            if k in sc['no_start']:
                continue
            if lens_seen is None and carries and m[0] > 0 and m[4] > 0:
                lens_seen = m
            expect_frames.append([float(f['start_us']), float(f['end_us'] if k not in sc['no_end'] and
                                                                k not in sc['end_before_start'] else f['start_us']),
                                  float(f['exposure_us']), f['iso'], f32(f['focal_mm']), f32(f['f_number']),
                                  f32(f['focus_mm'])])
            for s in own:
                t = round_half_away((s['t_us'] - base + off if off else s['t_us'] - base) + base)
                expect_samples.append([t] + [f32(v * DEG) for v in s['gyro_dps']] + [f32(v) for v in s['accel']])
        text = ''
        for i, line in enumerate(lines):
            text += line + line_end
            if sc['blank_lines'] and i % 3 == 0:
                text += line_end
        fname = '%s.jsonl' % name if n_files == 1 else '%s_%d.jsonl' % (name, fi + 1)
        with open(os.path.join(outdir, fname), 'w', newline='') as f:
            f.write(text)
        files.append(fname)

    camera, additional = header0
    clip = sc['clip']
    coeffs = list(sc['intrinsics']['coefficients'])[:5]
    lens = {'ok': 1 if lens_seen else 0, 'from': 'jsonl' if lens_seen else '',
            'w': int(clip.get('frameWidth', 0)), 'h': int(clip.get('frameHeight', 0)),
            'dist': 1 if lens_seen else 0,
            'fx': lens_seen[0] if lens_seen else 0.0, 'fy': lens_seen[4] if lens_seen else 0.0,
            'cx': lens_seen[2] if lens_seen else 0.0, 'cy': lens_seen[5] if lens_seen else 0.0,
            'k': (coeffs + [0.0] * (5 - len(coeffs))) if lens_seen else [0.0] * 5,
            'readoutUs': float(clip.get('frameReadoutTimeUs', 0)),
            'ppNote': copied_text(escaped_text(additional['principal_point']), 160)
            if 'principal_point' in additional else ''}
    expect = {
        'files': n_files,
        'clockBaseFiles': sum(1 for b in bases[:n_files] if b),
        'cameraBrand': copied_text(escaped_text(camera['cameraBrand']), 64),
        'cameraModel': copied_text(escaped_text(camera['cameraModel']), 64),
        'firmware': copied_text(escaped_text(camera['firmwareVersion']), 64),
        'lensBrand': copied_text(escaped_text(camera['lensBrand']), 64),
        'lensModel': copied_text(escaped_text(camera['lensModel']), 64),
        'orientation': copied_text(escaped_text(camera['imuOrientation']), 8),
        'cameraId': copied_text(escaped_text(additional['camera_id']), 16),
        'tsSource': int(additional['timestamp_source']),
        'pitchX': int(camera['pixelPitchXNm']), 'pitchY': int(camera['pixelPitchYNm']),
        'sensorW': int(camera['sensorPixelWidth']), 'sensorH': int(camera['sensorPixelHeight']),
        'additional': dumps(additional),
        'recordFps': float(clip['recordFrameRate']), 'sensorFps': float(clip['sensorFrameRate']),
        'srcFileFps': float(clip['fileFrameRate']), 'imuRate': int(clip['imuSampleRate']),
        'lens': lens,
        'linesFailed': len(sc['garbage_lines']),
        'cropRatio': crop_ratio(additional),
        'frames': expect_frames,
        'samples': expect_samples,
    }
    return {'files': files, 'expect': expect}


def gcsv_text(sc, frames_run, samples, log_fps):
    g = sc['gcsv']
    v = g['time_stretch']
    lines = ['GYROFLOW IMU LOG', 'version,1.3', 'id,' + g['id'], 'vendor,orvistudio', 'tscale,0.000001',
             'gscale,1.0' if v == 1 else 'gscale,%.9f' % (1 / v), 'ascale,0.101971621',
             'orientation,' + g['orientation']]
    if g['frame_readout_ms']:
        lines += ['frame_readout_time,%.3f' % g['frame_readout_ms'], 'frame_readout_direction,0']
    lines.append('fps,%.3f' % log_fps)
    if v != 1:
        lines.append('time_stretch,%.9f' % v)
    lines += ['camera_id,' + g['camera_id'], 'ois,' + g['ois']]
    if g['lens']:
        m = sc['intrinsics']['matrix']
        c = list(sc['intrinsics']['coefficients']) + [0.0] * 5
        lines += ['fx,%.3f' % m[0], 'fy,%.3f' % m[4], 'cx,%.3f' % m[2], 'cy,%.3f' % m[5],
                  'k1,%.8f' % c[0], 'k2,%.8f' % c[1], 'k3,%.8f' % c[4], 'p1,%.8f' % c[2], 'p2,%.8f' % c[3],
                  'crop_region,0 0 4000 3000', 'stream_size,4000x3000', 'buffer_crop,4000x3000',
                  'frame_scale,1.000000 1.000000', 'intrinsics_source,android']
    lines += ['app_version,1.0', 'timestamp_source,%d' % g['timestamp_source'], 't,gx,gy,gz,ax,ay,az']
    # Rows: a sample between the mid times of frames p and p + 1 of the run
    # is at frame position p + its fraction of that interval; the time
    # column counts log frames of 1e6 / fps us.
    mids = [f['mid_us'] for f in frames_run]
    if len(mids) > 1:
        mids.append(mids[-1] + (mids[-1] - mids[-2]))
    else:
        mids.append(mids[-1] + 1e6 / sc['fps'])
    rows = []
    p = 0
    for s in samples:
        t = s['t_us']
        if t < mids[0] or t >= mids[-1]:
            continue
        while mids[p + 1] <= t:
            p += 1
        pos = p + (t - mids[p]) / (mids[p + 1] - mids[p])
        rows.append([round(pos * 1e6 / log_fps)] + ['%.6f' % (x * DEG) for x in s['gyro_dps']] +
                    ['%.5f' % x for x in s['accel']])
    body = '\n'.join(lines) + '\n' + ''.join(','.join(str(x) for x in r) + '\n' for r in rows)
    parsed = [[float(x) for x in r] for r in rows]
    return body, parsed


def write_gcsv(sc, outdir, frames, samples):
    g = sc['gcsv']
    log_fps = float(g['fps'] or sc['fps'])
    v = g['time_stretch']
    written = [f for f in frames if not f['dropped']]
    if g['per_run']:
        runs, cur = [], [written[0]]
        for f in written[1:]:
            if f['number'] == cur[-1]['number'] + 1:
                cur.append(f)
            else:
                runs.append(cur)
                cur = [f]
        runs.append(cur)
    else:
        runs = [frames]  # one log on the frame grid, dropped frames included
    logs = []
    for run in runs:
        body, rows = gcsv_text(sc, run, samples, log_fps)
        fname = '%s-%08d.gcsv' % (sc['name'], run[0]['number']) if g['per_run'] else '%s.gcsv' % sc['name']
        with open(os.path.join(outdir, fname), 'w', newline='') as f:
            f.write(body)
        logs.append({'file': fname, 'base': run[0]['number'], 'tscale': 0.000001,
                     'gscale': 1.0 if v == 1 else float('%.9f' % (1 / v)), 'ascale': 0.101971621,
                     'time_stretch': 1.0 if v == 1 else float('%.9f' % v), 'fps': float('%.3f' % log_fps),
                     'rows': rows})
    # The expectation against a grid table: frames numbered from the first
    # number, presentation times round(i x 1e6 / fps).
    n_table = g['table_frames'] if g['table_frames'] is not None else len(frames)
    first, fps = sc['first_number'], sc['fps']
    times = [round(i * 1e6 / fps) for i in range(n_table)]
    exp_samples, no_frame = [], 0
    for log in logs:
        for r in log['rows']:
            pv = r[0] * log['tscale'] * log['fps']
            whole = math.floor(pv + 1e-9)
            i = whole + log['base'] - first
            frac = max(pv - whole, 0.0)
            if not 0 <= i < n_table:
                no_frame += 1
                continue
            step = (times[i + 1] - times[i] if i + 1 < n_table else
                    times[i] - times[i - 1] if i > 0 else 1e6 / fps)
            t = round_half_away(times[i] + step * frac)
            exp_samples.append([t] + [f32(x * log['gscale'] * log['time_stretch']) for x in r[1:4]] +
                               [f32(x * log['ascale'] * 9.80665) for x in r[4:7]])
    return {'files': [log['file'] for log in logs], 'logs': logs,
            'table': {'fps': fps, 'first': first, 'frames': n_table},
            'expect': {'samples': exp_samples, 'rowsNoFrame': no_frame, 'srcFrames': len(exp_samples),
                       'timeStretch': 0.0 if v == 1 else float('%.9f' % v), 'gcsvFps': logs[0]['fps']}}


def write_lensprofile(sc, outdir):
    lp = sc['lensprofile']
    w, h = lp['calib']
    prof = {
        'name': '%s lens' % sc['name'], 'note': lp['note'], 'calibrated_by': 'imu_sidecars',
        'camera_brand': sc['camera']['cameraBrand'], 'camera_model': sc['camera']['cameraModel'],
        'lens_model': sc['camera']['lensModel'], 'calib_dimension': {'w': w, 'h': h},
        'orig_dimension': {'w': w, 'h': h}, 'frame_readout_time': lp['frame_readout_ms'],
        'fps': sc['fps'], 'official': False,
        'fisheye_params': {'RMS_error': 0.5, 'camera_matrix': lp['matrix'], 'distortion_coeffs': lp['coeffs']},
        'distortion_model': None, 'sync_settings': None,
    }
    fname = '%s.lensprofile.json' % sc['name']
    with open(os.path.join(outdir, fname), 'w') as f:
        json.dump(prof, f, indent=2)
    m, c = lp['matrix'], list(lp['coeffs'])[:5]
    k = c + [0.0] * (5 - len(c))
    note = copied_text(escaped_text(lp['note']), 256).encode()
    pp = ''
    if b';' in note:
        pp = note[note.index(b';') + 2:][:159].decode('utf-8', 'replace')
    ro = lp['frame_readout_ms']
    expect = {'lens': {'ok': 1, 'from': 'lensprofile', 'w': w, 'h': h, 'dist': 1 if any(k) else 0,
                       'fx': m[0][0], 'fy': m[1][1], 'cx': m[0][2], 'cy': m[1][2], 'k': k,
                       'readoutUs': ro * 1000 if ro and ro > 0 else 0.0, 'ppNote': pp}}
    return {'file': fname, 'expect': expect}


def write(outdir, **over):
    sc = merged(over)
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(sc['seed'])
    frames = make_frames(sc, rng)
    samples = make_samples(sc, rng, frames)
    truth = {
        'scenario': sc, 'frames': frames, 'samples': samples,
        'rates': {'model': 'sin', 't0_us': sc['t0_us'], 'amp_dps': sc['gyro_amp_dps'],
                  'freq_hz': sc['gyro_freq_hz'], 'phase': sc['gyro_phase'], 'accel_mps2': sc['accel_mps2'],
                  'accel_amp': sc['accel_amp'], 'accel_freq_hz': sc['accel_freq_hz']},
        'jsonl': write_jsonl(sc, outdir, frames, samples),
        'gcsv': write_gcsv(sc, outdir, frames, samples),
        'lensprofile': write_lensprofile(sc, outdir),
    }
    path = os.path.join(outdir, '%s.truth.json' % sc['name'])
    with open(path, 'w') as f:
        json.dump(truth, f)
    truth['path'] = path
    return truth


def main(argv):
    over, outdir, i = {}, None, 0
    while i < len(argv):
        a = argv[i]
        if a == '--scenario' and i + 1 < len(argv):
            with open(argv[i + 1]) as f:
                over.update(json.load(f))
            i += 2
        elif a == '--set' and i + 1 < len(argv) and '=' in argv[i + 1]:
            k, v = argv[i + 1].split('=', 1)
            over[k] = json.loads(v)
            i += 2
        elif outdir is None and not a.startswith('--'):
            outdir = a
            i += 1
        else:
            sys.stderr.write(__doc__)
            return 2
    if outdir is None:
        sys.stderr.write(__doc__)
        return 2
    print(write(outdir, **over)['path'])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
