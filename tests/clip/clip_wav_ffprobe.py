#!/usr/bin/python3
"""Sound entries of RAW-ZIP clips against ffprobe: each real WAV kept with the
sources and WAVs written by ffmpeg (24-bit extensible, bext with a
time_reference, RF64) are packed as the clip's sound by mkrawzip; clipdump's
rate, channels, bits, frames and bext TimeReference must equal ffprobe's
sample_rate, channels, bits_per_sample, duration_ts and time_reference.
Files whose data lies beyond the 64 KiB header window, compressed WAVs and
other formats get the 'other' kind; an MP4/M4A the MP4 kind."""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, check=False)
    if r.returncode != 0:
        print('command failed:', ' '.join(cmd), r.stderr.decode(errors='replace'))
    return r


def probe(path):
    r = run(['ffprobe', '-v', 'error', '-show_streams', '-show_format', '-of', 'json', path])
    j = json.loads(r.stdout)
    s = j['streams'][0]
    tags = {k.lower(): v for k, v in j['format'].get('tags', {}).items()}
    return s, tags


def clip_of(tmp, sound, name, extra=()):
    z = os.path.join(tmp, 'c.zip')
    if os.path.exists(z):
        os.remove(z)
    r = run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '3', '--fps-tag', '30/1',
             '--sound', sound + '=' + name] + list(extra))
    check(r.returncode == 0, 'mkrawzip ' + sound)
    r = run([os.path.join(BIN, 'clipdump'), z])
    check(r.returncode == 0, 'clipdump ' + sound)
    out = {}
    for line in r.stdout.decode().splitlines():
        k, _, v = line.partition('=')
        out[k] = v
    return out


def compare(probed, what, d):
    s, tags = probed
    check(d['sound_kind'] == '1', '%s: kind %s' % (what, d['sound_kind']))
    check(d['sound_rate'] == str(s['sample_rate']), '%s: rate %s / %s' % (what, d['sound_rate'], s['sample_rate']))
    check(d['sound_channels'] == str(s['channels']), '%s: channels' % what)
    check(d['sound_bits'] == str(s['bits_per_sample']), '%s: bits %s / %s' % (what, d['sound_bits'], s['bits_per_sample']))
    check(d['sound_frames'] == str(s['duration_ts']), '%s: frames %s / %s' % (what, d['sound_frames'], s['duration_ts']))
    fmt = 3 if s['codec_name'].startswith('pcm_f') else 1
    check(d['sound_format'] == str(fmt), '%s: format %s' % (what, d['sound_format']))
    if 'time_reference' in tags:
        check(d['bext_present'] == '1', '%s: bext' % what)
        check(d['bext_time_reference'] == tags['time_reference'],
              '%s: TimeReference %s / %s' % (what, d['bext_time_reference'], tags['time_reference']))
    else:
        check(d['bext_present'] == '0', '%s: no bext expected' % what)
    return d


GENERATED = [
    ('s24.wav', ['-ac', '3', '-c:a', 'pcm_s24le']),
    ('bext.wav', ['-c:a', 'pcm_s16le', '-write_bext', '1', '-metadata', 'time_reference=172872000']),
    ('rf64.wav', ['-ac', '2', '-c:a', 'pcm_s16le', '-rf64', 'always']),
    ('f32.wav', ['-c:a', 'pcm_f32le']),
    ('a.flac', ['-c:a', 'flac']),
    ('a.m4a', ['-c:a', 'aac', '-b:a', '64k']),
]

with tempfile.TemporaryDirectory() as tmp:
    # One ffmpeg run writes every generated file (each start costs half a second).
    cmd = ['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=0.5']
    for name, args in GENERATED:
        cmd += ['-map', '0:a'] + args + [os.path.join(tmp, name)]
    check(run(cmd).returncode == 0, 'ffmpeg')

    real = testfiles.real_files('wav', '.wav', 6)
    generated = [os.path.join(tmp, n) for n, _ in GENERATED if n.endswith('.wav')]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        probes = dict(zip(real + generated, pool.map(probe, real + generated)))

    for path in real:
        f = os.path.basename(path)
        d = clip_of(tmp, path, 'sound.wav')
        if f.startswith('zoomf8'):
            # Its data chunk starts at byte 131,064, behind a PAD chunk.
            check(d['sound_kind'] == '3', 'zoom: kind %s' % d['sound_kind'])
            continue
        compare(probes[path], f, d)
        if f.startswith('nuendo'):
            # TimeReference 48000 x 3600 is the recorder's default: no sync.
            check(d['bext_time_reference'] == str(48000 * 3600), 'nuendo TimeReference')
            check(d['sync_source'] == '0' and d['sync_text'] == '', 'nuendo: no bext sync')

    for path in generated:
        name = os.path.basename(path)
        d = compare(probes[path], name, clip_of(tmp, path, 'sound.wav'))
        if name == 's24.wav':
            with open(path, 'rb') as fh:
                head = fh.read(22)
            check(head[20:22] == b'\xfe\xff', 's24: written as extensible')
        if name == 'bext.wav':
            # 172872000 / 48000 = 3601.5 s against the 01:00:00:00 start.
            check(d['sync_source'] == '2' and d['sound_offset'] == '1.5',
                  'bext sync: %s %s' % (d['sync_source'], d['sound_offset']))

    # Compressed and other sound entries.
    d = clip_of(tmp, os.path.join(tmp, 'bext.wav'), 'sound.wav', ['--sound-method', 'deflate'])
    check(d['sound_kind'] == '3', 'deflate wav: kind %s' % d['sound_kind'])
    for name, kind in [('a.flac', '3'), ('a.m4a', '2')]:
        path = os.path.join(tmp, name)
        d = clip_of(tmp, path, name)
        check(d['sound_kind'] == kind, '%s: kind %s' % (name, d['sound_kind']))
        check(d['sound_data_bytes'] == str(os.path.getsize(path)), '%s: bytes' % name)

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
