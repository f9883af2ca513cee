#!/usr/bin/python3
"""imp_frames from the command line on clips of the test-data writers: the
description of a .lirvo clip agrees with `vxconv --info` (frames, rate, sound), frames come out
in the asked kind and size also from several host threads, kind 2 read by
ffmpeg as bottom-up BGRA agrees with kind 4 read as rgb48le (PSNR), the
sound starts with the asked lead of zeros, and a settings change reports
its result."""
import json
import math
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def run(prog, args, ok=True, limit=None):
    env, pre = None, None
    if limit and os.environ.get('VX_SANITIZE') == '1':
        # The sanitizer reserves its shadow memory as address space, which a
        # limit of it refuses; the sanitizer's own allocation limit stands in.
        env = dict(os.environ)
        env['ASAN_OPTIONS'] = env.get('ASAN_OPTIONS', '') + \
            ':allocator_may_return_null=1:max_allocation_size_mb=%d' % (limit >> 20)
    elif limit:
        pre = lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    p = subprocess.run([os.path.join(BIN, prog)] + args, capture_output=True, env=env, preexec_fn=pre)
    if ok and p.returncode != 0:
        fail('%s %s: exit %d: %s' % (prog, ' '.join(args), p.returncode, p.stderr.decode(errors='replace')[-2000:]))
        return None
    return p


def psnr(a, b, peak):
    n = len(a)
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / n
    return float('inf') if mse == 0 else 10 * math.log10(peak * peak / mse)


def main():
    tmp = tempfile.mkdtemp()
    try:
        lv = os.path.join(tmp, 'a.lirvo')
        zp = os.path.join(tmp, 'a.zip')
        run('mklirvo', ['--full-area', '--coder', 'rice', '--no-manifest', '--frames', '5', '--size', '96x64',
                        '--audio-gen', '48000:2:1', lv])
        run('mkrawzip', [zp, '--frames', '4', '--size', '64x48', '--wav', '9000'])
        p = run('imp_frames', ['info', zp])
        if p:
            info = json.loads(p.stdout)
            if info['formatName'] != 'CinemaDNG RAW-ZIP' or info['frames'] != 4 or info['isLirvo'] != 0 or \
                    info['hasAudio'] != 1:
                fail('RAW-ZIP: %s' % info)
        for clip, name in ((lv, '.lirvo RAW'),):
            p = run('imp_frames', ['info', clip])
            q = run('vxconv', ['--info', clip])
            if not p or not q:
                continue
            info = json.loads(p.stdout)
            ref = json.loads(q.stdout.decode().splitlines()[0])
            if not info['formatName'].startswith(name):
                fail('%s: format %s' % (clip, info['formatName']))
            if info['frames'] != ref['frames']:
                fail('%s: frames %d, vxconv %d' % (clip, info['frames'], ref['frames']))
            if abs(info['fpsNum'] / info['fpsDen'] - ref['fps']) > 1e-3:
                fail('%s: rate %d/%d, vxconv %s' % (clip, info['fpsNum'], info['fpsDen'], ref['fps']))
            if info['hasAudio'] != (1 if ref.get('audio') else 0) or \
                    (info['hasAudio'] and (info['sampleRate'] != ref['rate'] or info['channels'] != ref['channels'])):
                fail('%s: sound %s against %s' % (clip, info, ref))

        out = os.path.join(tmp, 'f')
        for kind, rb in ((4, 96 * 6), (2, 96 * 4)):
            d = os.path.join(out, str(kind))
            os.makedirs(d)
            p = run('imp_frames', ['get', lv, '--frames', '0-4', '--cpu', '--kind', str(kind), '--threads', '3',
                                   '-o', d])
            if not p:
                continue
            names = sorted(os.listdir(d))
            if len(names) != 5 or any(os.path.getsize(os.path.join(d, n)) != rb * 64 for n in names):
                fail('kind %d: files %s' % (kind, names))
        # Kind 2 (bottom-up BGRA) and kind 4 (RGB48) of one frame through ffmpeg.
        k2 = os.path.join(out, '2', 'frame_000002.raw')
        k4 = os.path.join(out, '4', 'frame_000002.raw')
        if os.path.exists(k2) and os.path.exists(k4) and shutil.which('ffmpeg'):
            a = subprocess.run(['ffmpeg', '-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'bgra', '-s', '96x64', '-i', k2,
                                '-vf', 'vflip', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], capture_output=True).stdout
            b = subprocess.run(['ffmpeg', '-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'rgb48le', '-s', '96x64', '-i',
                                k4, '-f', 'rawvideo', '-pix_fmt', 'rgb48le', '-'], capture_output=True).stdout
            b8 = [v / 257.0 for v in struct.unpack('<%dH' % (len(b) // 2), b)]
            if len(a) != len(b8) or psnr(list(a), b8, 255) < 50:
                fail('kind 2 against kind 4: PSNR %.1f dB' % (psnr(list(a), b8, 255) if len(a) == len(b8) else -1))
        elif not shutil.which('ffmpeg'):
            fail('ffmpeg is missing (scripts/install-deps installs it)')

        f32 = os.path.join(tmp, 's.f32')
        p = run('imp_frames', ['audio', lv, '-100', '200', f32])
        if p:
            data = open(f32, 'rb').read()
            v = struct.unpack('<%df' % (len(data) // 4), data)
            if len(v) != 400 or any(x != 0 for x in v[:200]) or all(x == 0 for x in v[200:]):
                fail('sound lead: %d values' % len(v))

        # PCM sound against ffmpeg's reading of the converter's WAV: exact
        # for 16- and 24-bit samples and for float.
        for fmt, name in (('1', '16-bit'), ('2', '24-bit'), ('4', 'float')):
            if not shutil.which('ffmpeg'):
                break
            sc = os.path.join(tmp, 'pcm%s.lirvo' % fmt)
            run('mklirvo', ['--full-area', '--coder', 'rice', '--no-manifest', '--frames', '3', '--size', '64x32',
                            '--audio-gen', '48000:2:' + fmt, sc])
            conv = os.path.join(tmp, 'conv' + fmt)
            if not run('vxconv', [sc, '-o', conv, '--cdng']):
                continue
            wavs = [os.path.join(r, n) for r, _, ns in os.walk(conv) for n in ns if n.lower().endswith('.wav')]
            if len(wavs) != 1:
                fail('%s: converter WAV files %s' % (name, wavs))
                continue
            ref = subprocess.run(['ffmpeg', '-v', 'error', '-i', wavs[0], '-f', 'f32le', '-'],
                                 capture_output=True).stdout
            f32 = os.path.join(tmp, 'pcm%s.f32' % fmt)
            if not run('imp_frames', ['audio', sc, '-100', '200', f32]):
                continue
            got = open(f32, 'rb').read()
            if len(got) != 400 * 4 or got[:800] != bytes(800) or got[800:] != ref[:800]:
                fail('%s sound differs from ffmpeg (%d bytes, reference %d)' % (name, len(got), len(ref)))

        for setting, result in (('ev=2', 0), ('cpuOnly=1', 1), ('curve=3', 1)):
            p = run('imp_frames', ['apply', lv, '--set', setting, '--frame', '1'])
            if p:
                r = json.loads(p.stdout)
                if r['result'] != result or (result == 0) != r['changed']:
                    fail('apply %s: %s' % (setting, r))
        # Values that are no number a setting can take are refused with exit 2
        # and nothing on standard output: NaN developed darker than ev 0,
        # ev=1e39 (infinite as a float) all white, and integers beyond 32 bits
        # had no value at all.
        for setting in ('ev=nan', 'ev=-nan', 'ev=inf', 'ev=1e309', 'ev=1e39', 'temperature=1e309', 'tint=nan',
                        'nr=inf', 'nr=1e10', 'warp=-inf', 'curve=4294967297', 'debayer=-2147483649'):
            p = run('imp_frames', ['apply', lv, '--set', setting], ok=False)
            if p.returncode != 2 or p.stdout or b'imp_frames: ' not in p.stderr:
                fail('apply %s: exit %d, out %r, err %r' % (setting, p.returncode, p.stdout[:200], p.stderr[-200:]))
        for setting in ('ev=-4', 'nr=150', 'curve=0', 'tint=-1e300'):
            p = run('imp_frames', ['apply', lv, '--set', setting])
            if p and json.loads(p.stdout)['result'] not in (0, 1):
                fail('apply %s: %s' % (setting, p.stdout))
        # An archive whose first frame claims 65535x65535 in Deflate, which a
        # record of 530 KB may hold: the clip is described so, and frame
        # buffers of that size (24 GiB) are more than the machine gives, here
        # 4 GiB of address space. get and apply end with a message and exit
        # 1; they died of bad_alloc.
        big_dng = os.path.join(tmp, 'big.dng')
        run('dngbuild', ['--preset', 'min16', big_dng])
        with open(big_dng, 'rb') as f:
            dng = bytearray(f.read())
        ifd, = struct.unpack_from('<I', dng, 4)
        n, = struct.unpack_from('<H', dng, ifd)
        for e in range(ifd + 2, ifd + 2 + 12 * n, 12):
            tag, typ = struct.unpack_from('<HH', dng, e)
            value = {256: 65535, 257: 65535, 259: 8}.get(tag)
            if value is not None:
                struct.pack_into('<H' if typ == 3 else '<I', dng, e + 8, value)
        with open(big_dng, 'wb') as f:
            f.write(dng + bytes(530000))
        big = os.path.join(tmp, 'big.zip')
        run('mkrawzip', [big, '--frames', '3', '--size', '64x48', '--first-dng', big_dng])
        p = run('imp_frames', ['info', big])
        if p and json.loads(p.stdout)['width'] < 60000:
            fail('claimed frame: %s' % p.stdout)
        for args in (['get', big, '--frames', '1-1', '--cpu', '--threads', '2', '-o', out],
                     ['apply', big, '--set', 'ev=1', '--frame', '1']):
            p = run('imp_frames', args, ok=False, limit=4 << 30)
            if p.returncode != 1 or b'out of memory' not in p.stderr:
                fail('%s of the claimed frame: exit %d %s' % (args[0], p.returncode, p.stderr[-300:]))
        p = run('imp_frames', ['info', os.path.join(tmp, 'none.lirvo')], ok=False)
        if p.returncode != 1 or b'cannot open the file' not in p.stderr:
            fail('missing clip: exit %d %s' % (p.returncode, p.stderr))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
