#!/usr/bin/python3
"""clipdump on .lirvo clips written by mklirvo: the sound read back with
--read-audio equals the PCM given to `mklirvo --audio`, with zeros where the
writer left a gap; the sound and .lirvo fields are printed; without flag 16
the file fails as an archive. The grid plan's whole output (--audio-out, and
--audio-s16 for float sound) is the lead in zeros, then that PCM from the
skipped start on, in pieces of any size."""
import array
import math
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


def run(cmd, quiet=False):
    r = subprocess.run(cmd, capture_output=True, check=False)
    if r.returncode != 0 and not quiet:
        print('command failed:', ' '.join(cmd), r.stdout.decode(errors='replace'),
              r.stderr.decode(errors='replace'))
    return r


def fields(out):
    d = {}
    for line in out.decode().splitlines():
        k, _, v = line.partition('=')
        d.setdefault(k, v)
    return d


def write_clip(tmp, name, fmt, channels, pcm, gap_chunk, gap_frames):
    """A 24-frame clip with pcm as its sound in chunks of 1600 frames and a
    gap of gap_frames before chunk gap_chunk."""
    src = os.path.join(tmp, name + '.pcm')
    with open(src, 'wb') as f:
        f.write(pcm)
    clip = os.path.join(tmp, name + '.lirvo')
    r = run([os.path.join(BIN, 'mklirvo'), '--frames', '24', '--audio',
             '48000:%d:%d:%s' % (channels, fmt, src), '--audio-chunk', '1600',
             '--audio-gap', '%d:%d' % (gap_chunk, gap_frames), '--no-manifest', clip])
    check(r.returncode == 0, name + ': mklirvo')
    return clip


def case(tmp, fmt, channels, sample_bytes, gap_chunk, gap_frames):
    name = 'f%d' % fmt
    frames = 24 * 48000 // 30
    bpf = channels * sample_bytes
    pcm = bytes((i * 13 + i // 509) & 0xFF for i in range(frames * bpf))
    clip = write_clip(tmp, name, fmt, channels, pcm, gap_chunk, gap_frames)
    total = frames + gap_frames
    out = os.path.join(tmp, name + '.raw')
    r = run([os.path.join(BIN, 'clipdump'), clip, '--flags', '16', '--read-audio', '0', str(total + 5), out])
    check(r.returncode == 0, name + ': clipdump')
    d = fields(r.stdout)
    check(d.get('container') == '1', name + ': container')
    check(d.get('sound_kind') == '4', name + ': sound_kind')
    check(d.get('sound_format') == ('3' if fmt == 4 else '1'), name + ': sound_format')
    check(d.get('sound_bits') == str(8 * sample_bytes), name + ': sound_bits')
    check(d.get('sound_block_align') == str(bpf), name + ': block align')
    check(d.get('sound_frames') == str(total), name + ': sound_frames')
    check(d.get('read_audio') == str(total), name + ': frames read')
    for key in ('lirvo_level', 'level_name', 'expected_frames', 'lost_frames', 'frames_past_end',
                'max_chunk_bytes', 'pool_threads'):
        check(key in d, name + ': ' + key + ' printed')
    cut = gap_chunk * 1600 * bpf
    want = pcm[:cut] + bytes(gap_frames * bpf) + pcm[cut:]
    with open(out, 'rb') as f:
        got = f.read()
    check(got == want, name + ': sound read back (%d bytes, want %d)' % (len(got), len(want)))
    # A slice of it, starting inside the gap.
    first = gap_chunk * 1600 + gap_frames // 2
    part = os.path.join(tmp, name + '.part')
    r = run([os.path.join(BIN, 'clipdump'), clip, '--flags', '16', '--read-audio', str(first), '1000', part])
    with open(part, 'rb') as f:
        check(f.read() == want[first * bpf:(first + 1000) * bpf], name + ': part read back')
    return clip


def planned(tmp, fmt, channels, sample_bytes, gap_chunk, gap_frames):
    """Plan output of a clip whose sound starts gap_frames late when
    gap_chunk is 0 (lead), or has a gap before chunk gap_chunk."""
    name = 'plan%d-%d' % (fmt, gap_chunk)
    frames = 24 * 48000 // 30
    bpf = channels * sample_bytes
    if fmt == 4:
        pcm = array.array('f', [((i * 7919) % 2001) / 800.0 - 1.25 for i in range(frames * channels)]).tobytes()
    else:
        pcm = bytes((i * 29 + 3 + i // 257) & 0xFF for i in range(frames * bpf))
    clip = write_clip(tmp, name, fmt, channels, pcm, gap_chunk, gap_frames)
    cut = gap_chunk * 1600 * bpf
    axis = pcm[:cut] + bytes(gap_frames * bpf if gap_chunk else 0) + pcm[cut:]
    outs = []
    for piece in (7, 1000, 4096):
        out = os.path.join(tmp, '%s-%d.raw' % (name, piece))
        r = run([os.path.join(BIN, 'clipdump'), clip, '--flags', '16', '--timeline', 'grid',
                 '--audio-out', out, '--audio-piece', str(piece)])
        check(r.returncode == 0, name + ': clipdump --audio-out')
        d = fields(r.stdout)
        with open(out, 'rb') as f:
            outs.append(f.read())
    pad, skip, play = int(d['audio.pad']), int(d['audio.skip']), int(d['audio.play'])
    check(pad == (gap_frames if gap_chunk == 0 else 0) and skip == 0, name + ': pad %d skip %d' % (pad, skip))
    check(play > 30000, name + ': play %d' % play)
    want = bytes(pad * bpf) + axis[skip * bpf:(skip + play) * bpf]
    for piece, got in zip((7, 1000, 4096), outs):
        check(got == want, name + ': plan output in pieces of %d' % piece)
    out = os.path.join(tmp, name + '.s16')
    r = run([os.path.join(BIN, 'clipdump'), clip, '--flags', '16', '--timeline', 'grid',
             '--audio-s16', out, '--audio-piece', '1000'], quiet=fmt != 4)
    if fmt != 4:
        check(r.returncode == 1 and 'audio_s16.error' in fields(r.stdout), name + ': integer plan as 16-bit')
        return
    check(r.returncode == 0, name + ': clipdump --audio-s16')
    got = array.array('h')
    with open(out, 'rb') as f:
        got.frombytes(f.read())
    ref = array.array('f')
    ref.frombytes(axis)
    check(len(got) == (pad + play) * channels, name + ': 16-bit samples')
    check(all(v == 0 for v in got[:pad * channels]), name + ': 16-bit lead silent')
    worst = 0
    for i in range(play * channels):
        x = max(-32768, min(32767, math.floor(ref[skip * channels + i] * 32768 + 0.5)))
        worst = max(worst, abs(got[pad * channels + i] - x))
    check(worst <= 1, name + ': 16-bit off by %d' % worst)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        clip = case(tmp, 1, 2, 2, 3, 100)
        case(tmp, 2, 1, 3, 5, 37)
        case(tmp, 4, 2, 4, 1, 1600)
        planned(tmp, 1, 2, 2, 0, 4800)
        planned(tmp, 2, 1, 3, 5, 37)
        planned(tmp, 4, 2, 4, 0, 2400)
        r = subprocess.run([os.path.join(BIN, 'clipdump'), clip], capture_output=True, check=False)
        d = fields(r.stdout)
        check(r.returncode == 1 and d.get('error', '') != '', 'without flag 16 the clip fails as an archive')
        r = subprocess.run([os.path.join(BIN, 'clipdump'), clip, '--read-audio', '0'], capture_output=True,
                           check=False)
        check(r.returncode == 2, 'a short --read-audio is a usage error')
        # The plan output above is bare PCM: the usage text must not promise
        # a WAV file, which a user would then hand to a WAV reader.
        usage = subprocess.run([os.path.join(BIN, 'clipdump')], capture_output=True, check=False)
        lines = [l for l in (usage.stdout + usage.stderr).decode().splitlines() if '--audio-out FILE ' in l]
        check(len(lines) == 1 and 'raw PCM' in lines[0] and 'WAV' not in lines[0],
              'usage of --audio-out: %r' % lines)
    if failures:
        print('%d failures' % len(failures))
        return 1
    print('ok')
    return 0


sys.exit(main())
