#!/usr/bin/python3
"""MP4 sound entries made by ffmpeg's aac encoder against ffprobe: an M4A at
48 kHz stereo, one at 44.1 kHz mono and a QuickTime file (-f mov) stored as
.mp4 are packed as a RAW-ZIP clip's sound by mkrawzip; clipdump's plan must
give kind 2, out 2, aot 2, 1024-sample frames, ffprobe's sample_rate,
channels and nb_frames, the sum of its packet durations as mediaDur, the
1024-sample priming from ffmpeg's edit list, and its packet positions and
sizes as the access-unit table (offsets less the entry's data offset).
Stored with DEFLATE, the entry is not read (reason 3)."""
import json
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


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, check=False)
    if r.returncode != 0:
        print('command failed:', ' '.join(cmd), r.stderr.decode(errors='replace'))
    return r


def clipdump(tmp, sound, name, extra=()):
    z = os.path.join(tmp, 'c.zip')
    if os.path.exists(z):
        os.remove(z)
    r = run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '45', '--fps-tag', '30/1',
             '--comment-line', 'AudioOffsetUs:0', '--sound', sound + '=' + name] + list(extra))
    check(r.returncode == 0, 'mkrawzip ' + name)
    r = run([os.path.join(BIN, 'clipdump'), z, '--timeline', 'grid', '--aac-table'])
    values, units = {}, []
    for line in r.stdout.decode().splitlines():
        if line.startswith('aac='):
            f = dict(p.split('=', 1) for p in line.split())
            units.append((int(f['offset']), int(f['size'])))
        else:
            k, _, v = line.partition('=')
            values[k] = v
    return r.returncode, values, units


FILES = [
    ('s48.m4a', ['-ar', '48000', '-ac', '2', '-c:a', 'aac', '-b:a', '128k']),
    ('m44.m4a', ['-ar', '44100', '-ac', '1', '-c:a', 'aac', '-b:a', '64k']),
    ('qt.mp4', ['-ar', '48000', '-ac', '2', '-c:a', 'aac', '-f', 'mov']),
]

with tempfile.TemporaryDirectory() as tmp:
    cmd = ['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i',
           'sine=frequency=440:sample_rate=48000:duration=1.3']
    for name, args in FILES:
        cmd += ['-map', '0:a'] + args + [os.path.join(tmp, name)]
    check(run(cmd).returncode == 0, 'ffmpeg')

    for name, _ in FILES:
        path = os.path.join(tmp, name)
        r = run(['ffprobe', '-v', 'error', '-show_entries', 'stream=sample_rate,channels,nb_frames,time_base',
                 '-show_entries', 'packet=pos,size,duration', '-of', 'json', path])
        probe = json.loads(r.stdout)
        stream = probe['streams'][0]
        packets = probe['packets']
        rc, d, units = clipdump(tmp, path, name)
        # Packet durations count in the stream's time base: the media time scale.
        check(stream['time_base'] == '1/' + d.get('audio.mediaTs', ''), '%s: time base' % name)
        check(rc == 0, '%s: clipdump %d' % (name, rc))
        want = {'audio.kind': '2', 'audio.out': '2', 'audio.reason': '0', 'audio.aot': '2',
                'audio.frameLen': '1024', 'audio.rate': str(stream['sample_rate']),
                'audio.channels': str(stream['channels']), 'audio.auCount': str(stream['nb_frames']),
                'audio.mediaTs': str(stream['sample_rate']),
                'audio.mediaDur': str(sum(int(p['duration']) for p in packets)),
                'audio.delay': '1024', 'audio.delaySrc': '1', 'aac.count': str(len(packets))}
        for k, v in want.items():
            check(d.get(k) == v, '%s: %s %s, ffprobe %s' % (name, k, d.get(k), v))
        decoded = int(d['audio.decoded'])
        check(int(d['audio.srcFrames']) == decoded - 1024 - int(d['audio.padding']),
              '%s: srcFrames' % name)
        base = int(d['audio.entryOffset'])
        got = [(o - base, s) for o, s in units]
        ref = [(int(p['pos']), int(p['size'])) for p in packets]
        check(got == ref, '%s: unit table differs from the packets' % name)

    rc, d, units = clipdump(tmp, os.path.join(tmp, 's48.m4a'), 's48.m4a', ['--sound-method', 'deflate'])
    check(d.get('audio.reason') == '3' and d.get('audio.kind') == '3',
          'deflate: reason %s kind %s' % (d.get('audio.reason'), d.get('audio.kind')))
    check(rc == 1 and d.get('aac.count') == '-1', 'deflate: no unit table')

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
