#!/usr/bin/python3
"""Sound delivery of RAW-ZIP clips against ffmpeg's decode of the entry: the
real 24-bit stereo recorder WAV with AudioOffsetUs of +0.5 s and -0.25 s
is read through clipdump --audio-out in pieces of 7, 1,000 and 4,096 frames
and in one piece: all four equal pad zero frames followed by the samples
from frame skip of `unzip -p | ffmpeg -f s24le`. The real float WAV
through --audio-s16 is within 1 of round(x x 32768) (clipped) of ffmpeg's
f32le decode, its lead zero and any split the same; an integer plan is
refused 16-bit delivery."""
import array
import concurrent.futures
import math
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


def run(cmd, quiet=False):
    r = subprocess.run(cmd, capture_output=True, check=False)
    if r.returncode != 0 and not quiet:
        print('command failed:', ' '.join(cmd), r.stderr.decode(errors='replace'))
    return r


def build(tmp, wav, offset_us):
    z = os.path.join(tmp, "c%d-%s.zip" % (offset_us, os.path.basename(wav)))
    r = run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '45', '--fps-tag', '30/1',
             '--comment-line', 'AudioOffsetUs:%d' % offset_us, '--sound', wav + '=audio.wav'])
    check(r.returncode == 0, 'mkrawzip')
    return z


def deliver(tmp, z, option, piece, quiet=False):
    out = os.path.join(tmp, '%s-%s-%d.raw' % (os.path.basename(z), option[2:], piece))
    r = run([os.path.join(BIN, 'clipdump'), z, '--timeline', 'grid', option, out,
             '--audio-piece', str(piece)], quiet)
    d = dict(line.split('=', 1) for line in r.stdout.decode().splitlines() if '=' in line)
    data = b''
    if r.returncode == 0:
        with open(out, 'rb') as f:
            data = f.read()
    return r.returncode, d, data


def decode(z, fmt):
    unzip = subprocess.Popen(['unzip', '-p', z, 'audio.wav'], stdout=subprocess.PIPE)
    r = subprocess.run(['ffmpeg', '-v', 'error', '-i', '-', '-f', fmt, '-'], stdin=unzip.stdout,
                       capture_output=True, check=False)
    unzip.stdout.close()
    unzip.wait()
    check(r.returncode == 0, 'ffmpeg decode')
    return r.stdout


PIECES = [7, 1000, 4096, 1 << 20]

def check_pcm(offset, ref, runs, refused):
    outs = []
    for piece, (rc, d, data) in zip(PIECES, runs):
        check(rc == 0, '%d/%d: clipdump' % (offset, piece))
        outs.append(data)
    pad, skip, play = int(d['audio.pad']), int(d['audio.skip']), int(d['audio.play'])
    check(pad == (24000 if offset > 0 else 0) and skip == (0 if offset > 0 else 12000),
          '%d: pad %d skip %d' % (offset, pad, skip))
    check(play > 30000, '%d: play %d' % (offset, play))
    want = bytes(pad * 6) + ref[skip * 6:(skip + play) * 6]
    check(len(want) == (pad + play) * 6, '%d: ffmpeg gave too little' % offset)
    for piece, data in zip(PIECES, outs):
        check(data == want, '%d: pieces of %d differ from ffmpeg' % (offset, piece))
    rc, d, _ = refused
    check(rc == 1 and 'audio_s16.error' in d, '%d: 24-bit plan given as 16-bit' % offset)


def check_float(offset, ref_bytes, runs):
    ref = array.array('f')
    ref.frombytes(ref_bytes)
    outs = []
    for piece, (rc, d, data) in zip(PIECES, runs):
        check(rc == 0, 'float %d/%d: clipdump' % (offset, piece))
        outs.append(data)
    for piece, data in zip(PIECES[1:], outs[1:]):
        check(data == outs[0], 'float %d: pieces of %d differ' % (offset, piece))
    pad, skip, play = int(d['audio.pad']), int(d['audio.skip']), int(d['audio.play'])
    ch = int(d['audio.channels'])
    got = array.array('h')
    got.frombytes(outs[0])
    check(len(got) == (pad + play) * ch, 'float %d: %d samples' % (offset, len(got)))
    check(all(v == 0 for v in got[:pad * ch]), 'float %d: lead not silent' % offset)
    worst = 0
    for i in range(play * ch):
        x = ref[skip * ch + i]
        y = max(-32768, min(32767, math.floor(x * 32768 + 0.5)))
        worst = max(worst, abs(got[pad * ch + i] - y))
    check(worst <= 1, 'float %d: off by %d from ffmpeg' % (offset, worst))


with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(4) as pool:
    stereo24 = testfiles.real_file('wav/sounddevices_702T_A101_3_stereo24_48k_bext_ixml.wav', 294408)
    float32 = testfiles.real_file('wav/izotoperx_float32_48k_cue_nobext.wav', 192456)
    clips = [(kind, wav, offset, pool.submit(build, tmp, wav, offset))
             for kind, wav in (('pcm', stereo24), ('float', float32)) for offset in (500000, -250000)]
    jobs = []
    for kind, wav, offset, built in clips:
        z = built.result()
        option = '--audio-out' if kind == 'pcm' else '--audio-s16'
        ref = pool.submit(decode, z, 's24le' if kind == 'pcm' else 'f32le')
        runs = [pool.submit(deliver, tmp, z, option, p) for p in PIECES]
        refused = pool.submit(deliver, tmp, z, '--audio-s16', 4096, True) if kind == 'pcm' else None
        jobs.append((kind, offset, z, ref, runs, refused))
    for kind, offset, z, ref, runs, refused in jobs:
        if kind == 'pcm':
            check_pcm(offset, ref.result(), [r.result() for r in runs], refused.result())
        else:
            check_float(offset, ref.result(), [r.result() for r in runs])

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
