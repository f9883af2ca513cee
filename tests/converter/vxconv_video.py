#!/usr/bin/python3
"""vxconv's H.264/HEVC MOV run on mklirvo clips (libx264, and libx265 with
VXENC_SOFTWARE_HEVC=1), read back by ffprobe, ffmpeg and tools/mov_walk.py.
Every printed line must be JSON (read by jq as well).

usage: vxconv_video.py CASE, with CASE one of:
  h264      a 320x180 12-bit clip (72 frames at 30000/1001, 2 dropped,
            24-bit stereo sound, timecode 10:00:00:00): event order and
            progress, avc1 packets = done.frames, a quiet decode, packet
            times from clipdump's slot times, the sound's length, the
            timecode, the colour codes with and without a Rec.709 curve, and
            processor development within 40 dB of the graphics card's
  hevc      PQ with B-frames: hvc1 Main 10, BT.2020/PQ colour, mastering
            display, composition offsets and one edit, the measured light
            levels in the SEI and the 'clli' box with no placeholder left;
            HLG; a black PQ clip gives 1/1
  failures  the set-up refusals, an all-damaged clip, RAW-ZIP input, a
            file-size limit met by a packet and by the movie box
  content   --repeat 3, --frames 20, a damaged frame mid-run, --dump 0 and
            --null
  bframes   no more slots than B-frames (a short clip, a cut with --frames):
            every packet shown in slot order from 0, a quiet decode; a
            60 fps clip with --bframes 2 keeps its rate and frame count in
            ffprobe and in MLT's melt (skipped without melt)
  zerocopy  build/bin/vxconv_glenc (an encoder that takes OpenGL buffers in
            the NVENC place): every frame goes as a GL buffer, none with
            --enc-input copy or --dump, and the three movies are equal
  signals   SIGINT, SIGTERM and SIGHUP in the middle of a run (graphics card
            and processor development, --null, the slots of a gap on a
            grid): exit 1 after one "cancel" error event, and no movie or
            temporary file left
  thread_signals
            SIGTERM and SIGINT sent to the run's newest thread rather than
            the process (processor development, --null): the same end
"""
import hashlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conv_script import (BIN, SRC, check, clipdump, ffmpeg, failures, first, frame_md5s, mklirvo,  # noqa: E402
                         one_error, order_ok, probe, psnr16, rgb48_each, run_ok, stopped_in_gap, stopped_runs, stream,
                         testfiles, tool, vxconv)

testfiles.require_tools('ffprobe', 'ffmpeg', 'jq')
sys.path.insert(0, os.path.join(SRC, 'tools'))
from mov_walk import walk  # noqa: E402

PLACEHOLDER = bytes([0x90, 0x04, 0x01, 0x01, 0x01, 0x01])


def software_hevc(on):
    if on:
        os.environ['VXENC_SOFTWARE_HEVC'] = '1'
    else:
        os.environ.pop('VXENC_SOFTWARE_HEVC', None)


def default_clip(tmp, name='c', *extra):
    return mklirvo(os.path.join(tmp, name + '.lirvo'), '--frames', '72', '--size', '320x180', '--fps', '30000/1001',
                   '--drop', '10,11', '--audio-gen', '48000:2:2', '--header-field', '4176:IBBH:1080000,30,0,0',
                   *extra)


def packets(mov, entries='pts'):
    return probe(mov, '-select_streams', 'v', '-show_entries', 'packet=' + entries).get('packets', [])


def quiet_decode(mov):
    return ffmpeg('-i', mov, '-f', 'null', '-').stderr == b''


def psnr8(a, b):
    if not a or len(a) != len(b):
        return 0.0
    mse = sum((p - q) * (p - q) for p, q in zip(a, b)) / len(a)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


# ---------------------------------------------------------------------------

def case_h264(tmp):
    clip = default_clip(tmp)
    out = os.path.join(tmp, 'o')
    ev = run_ok(clip, '-o', out, '--h264')
    check(order_ok(ev), 'event order %r' % [e.get('ev') for e in ev])
    start, done = first(ev, 'start'), first(ev, 'done')
    progress = [e for e in ev if e.get('ev') == 'progress']
    check(len(progress) == done.get('developed', 0) // 24 and len(progress) == 2, 'progress %r' % progress)
    mov = os.path.join(out, 'c.mov')
    check(start.get('out') == mov and done.get('out') == mov, 'out %r %r' % (start.get('out'), done.get('out')))
    check(start.get('w') == 320 and start.get('h') == 180 and start.get('vui') == '1/1/1', 'start %r' % start)
    v = stream(mov, 'video')
    check(v.get('codec_name') == 'h264' and v.get('codec_tag_string') == 'avc1', 'video %r' % v)
    check(int(v.get('nb_read_packets', -1)) == done.get('frames') == done.get('packets') == 70,
          'packets %r, done %r' % (v.get('nb_read_packets'), done))
    check(v.get('color_primaries') == 'bt709' and v.get('color_transfer') == 'bt709', 'colour %r' % v)
    check(quiet_decode(mov), 'decode not quiet')
    _, us = clipdump(clip)
    pts = [int(p['pts']) for p in packets(mov)]
    want = [int(u * 30000 / 1e6 + 0.5) for u in us]
    check(sorted(pts) == want, 'pts %r, want %r' % (sorted(pts)[:12], want[:12]))
    a = stream(mov, 'audio')
    check(a.get('codec_name') == 'pcm_s24le' and int(a.get('duration_ts', -1)) == done.get('audioFrames'),
          'sound %r, done %r' % (a, done.get('audioFrames')))
    check(done.get('audio') == 1, 'done.audio %r' % done.get('audio'))
    tc = [s.get('tags', {}).get('timecode') for s in probe(mov, '-show_streams').get('streams', [])
          if s.get('codec_type') == 'data']
    check(tc == ['10:00:00:00'], 'timecode %r' % tc)
    # The colour codes: 1/1/1 for the Rec.709 curve or a LUT, 2/2/1 for another curve.
    ev = run_ok(clip, '-o', os.path.join(tmp, 'slog'), '--h264', '--curve', 'slog3', '--frames', '4')
    check(first(ev, 'start').get('vui') == '2/2/1', 'slog3: vui %r' % first(ev, 'start').get('vui'))
    # Processor development against the graphics card's, both at the finest
    # quantiser so that the coding noise stays below the development's.
    runs = {}
    for dev, opts in (('gpu', []), ('cpu', ['--cpu'])):
        out = os.path.join(tmp, 'q100' + dev)
        ev = run_ok(clip, '-o', out, '--h264', '--quality', '100', '--frames', '24', *opts)
        check(first(ev, 'start').get('dev') == dev and first(ev, 'done').get('packets') == 24, '%s: %r' % (dev, ev[-1]))
        runs[dev] = os.path.join(out, 'c.mov')
    p = psnr16(*rgb48_each([runs['cpu'], runs['gpu']]))
    check(p >= 40, '--cpu against the graphics card: %.1f dB' % p)


def light_payloads(data, cll, fall):
    return data.count(bytes([0x90, 0x04, cll >> 8, cll & 255, fall >> 8, fall & 255]))


def case_hevc(tmp):
    software_hevc(True)
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '24', '--size', '320x180', '--fps', '30')
    out = os.path.join(tmp, 'pq')
    ev = run_ok(clip, '-o', out, '--hevc', '--hdr', 'pq', '--peak', '1000', '--bframes', '2')
    start, done = first(ev, 'start'), first(ev, 'done')
    mov = os.path.join(out, 'c.mov')
    check(start.get('vui') == '9/16/9' and start.get('shift', 0) > 0, 'start %r' % start)
    v = probe(mov, '-count_packets', '-show_streams', '-select_streams', 'v').get('streams', [{}])[0]
    want = {'codec_tag_string': 'hvc1', 'profile': 'Main 10', 'pix_fmt': 'yuv420p10le', 'color_primaries': 'bt2020',
            'color_transfer': 'smpte2084', 'color_space': 'bt2020nc', 'color_range': 'tv'}
    check(all(v.get(k) == x for k, x in want.items()), 'hevc stream %r' % {k: v.get(k) for k in want})
    check(int(v.get('nb_read_packets', -1)) == done.get('packets') == 24, 'packets %r' % v.get('nb_read_packets'))
    md = [s for s in v.get('side_data_list', []) if s.get('side_data_type') == 'Mastering display metadata']
    check(len(md) == 1 and md[0].get('max_luminance') == '10000000/10000' and md[0].get('min_luminance') == '1/10000'
          and md[0].get('white_point_x') == '15635/50000' and md[0].get('red_x') == '34000/50000',
          'mastering display %r' % md)
    check(quiet_decode(mov), 'decode not quiet')
    t = walk(mov)['tracks'][0]
    check('ctts' in t and len(t.get('elst', {}).get('entries', [])) == 1, 'ctts / edit %r' % t.get('elst'))
    cll, fall = done.get('maxCll'), done.get('maxFall')
    fr = probe(mov, '-show_frames', '-read_intervals', '%+#1', '-show_entries', 'frame=side_data_list')
    sd = [s for f in fr.get('frames', []) for s in f.get('side_data_list', [])
          if s.get('side_data_type') == 'Content light level metadata']
    check(sd and sd[0].get('max_content') == cll and sd[0].get('max_average') == fall,
          'content light level %r, done %r/%r' % (sd, cll, fall))
    kids = {c['type']: c for c in t['stsd'][0]['children']}
    check(kids.get('clli', {}).get('max_cll') == cll and kids.get('clli', {}).get('max_fall') == fall,
          'clli %r' % kids.get('clli'))
    with open(mov, 'rb') as f:
        data = f.read()
    check((PLACEHOLDER in data) == (cll == 257 and fall == 257), 'a placeholder is left')
    check(done.get('seiPatched', 0) >= 1 and light_payloads(data, cll, fall) == done.get('seiPatched'),
          'seiPatched %r, payloads %d' % (done.get('seiPatched'), light_payloads(data, cll, fall)))
    check(done.get('peak') == 1000, 'peak %r' % done.get('peak'))
    # HLG: no light levels.
    ev = run_ok(clip, '-o', os.path.join(tmp, 'hlg'), '--hevc', '--hdr', 'hlg')
    check(first(ev, 'start').get('vui') == '9/18/9' and 'maxCll' not in first(ev, 'done'), 'hlg %r' % ev[-1])
    v = stream(os.path.join(tmp, 'hlg', 'c.mov'), 'video')
    check(v.get('color_transfer') == 'arib-std-b67', 'hlg transfer %r' % v.get('color_transfer'))
    # A black clip: MaxCLL 1, MaxFALL 1 in the SEI and the box.
    ev = run_ok(clip, '-o', os.path.join(tmp, 'black'), '--hevc', '--hdr', 'pq', '--ev', '-40', '--frames', '4')
    done = first(ev, 'done')
    mov = os.path.join(tmp, 'black', 'c.mov')
    kids = {c['type']: c for c in walk(mov)['tracks'][0]['stsd'][0]['children']}
    with open(mov, 'rb') as f:
        data = f.read()
    check(done.get('maxCll') == 1 and done.get('maxFall') == 1 and kids.get('clli', {}).get('max_cll') == 1 and
          light_payloads(data, 1, 1) == done.get('seiPatched', -1) >= 1, 'black: %r, clli %r' %
          (done, kids.get('clli')))
    software_hevc(False)
    one_error([clip, '-o', tmp, '--hevc'], 'encoder', 'HEVC 10-bit hardware encoder not available: no encoder')


def case_failures(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '6', '--size', '320x180', '--fps', '30')
    out = os.path.join(tmp, 'o')
    one_error([clip, '-o', out, '--h264', '--depth', '10'], 'arg', 'H.264 output is 8-bit: 10-bit needs HEVC (--hevc)')
    one_error([clip, '-o', out, '--h264', '--hdr', 'pq'], 'arg', 'HDR needs 10-bit HEVC (--depth 10)')
    one_error([clip, '-o', out, '--h264', '--quality', 'lossless'], 'encoder',
              'lossless needs NVIDIA NVENC: no NVIDIA driver')
    allbad = mklirvo(os.path.join(tmp, 'a.lirvo'), '--frames', '4', '--size', '320x180', '--fps', '30',
                     *sum((['--flip-slice', '%d:%d' % (f, s)] for f in range(4) for s in range(8)), []))
    one_error([allbad, '-o', os.path.join(tmp, 'allbad'), '--h264'], 'read', 'no frame was developed')
    zipped = os.path.join(tmp, 'c.zip')
    tool('mkrawzip', zipped, '--frames', '3', '--size', '160x120')
    one_error([zipped, '-o', tmp, '--h264'], 'not_lirvo', 'the input is not .lirvo')
    # One frame an hour has no time scale (its rate is 0/1000): the run used
    # to divide by it and die of SIGFPE without a word.
    hourly = mklirvo(os.path.join(tmp, 'h.lirvo'), '--frames', '3', '--size', '320x180', '--fps', '1/3600')
    one_error([hourly, '-o', os.path.join(tmp, 'hourly'), '--h264'], 'arg', 'unsupported output frame rate for this clip')
    long_dir = os.path.join(tmp, *(['d' * 200] * 6))
    one_error([clip, '-o', long_dir, '--h264'], 'output', 'output path too long')
    # The file-size limit (ulimit -f) reached by the first packet, and by the
    # movie box after the last one: one write error each, where SIGXFSZ used
    # to end the run without a word.
    run_ok(clip, '-o', os.path.join(tmp, 'whole'), '--h264')
    moov = next((b['offset'] for b in walk(os.path.join(tmp, 'whole', 'c.mov'))['boxes'] if b['type'] == 'moov'), 0)
    for fsize, detail in ((2048, 'video sample not appended'), (moov + 8, 'cannot finish the MOV file')):
        one_error([clip, '-o', os.path.join(tmp, 'fsize%d' % fsize), '--h264'], 'write', detail, fsize=fsize)


def case_content(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '30', '--size', '320x180', '--fps', '30',
                   '--audio-gen', '48000:2:1', *sum((['--flip-slice', '12:%d' % s] for s in range(8)), []))
    full = run_ok(clip, '-o', os.path.join(tmp, 'full'), '--h264')
    done = first(full, 'done')
    notes = [e for e in full if e.get('ev') == 'note' and 'frame' in e]
    md5 = frame_md5s(os.path.join(tmp, 'full', 'c.mov'))
    check(len(notes) == 1 and notes[0]['frame'] == 12 and done.get('bad') == 1 and done.get('developed') == 29,
          'damaged frame: notes %r, done %r' % (notes, done))
    check(len(md5) == 30 and md5[12] == md5[11] != md5[13], 'damaged frame shows the one before: %r' % md5[10:14])
    # --repeat 3: three times the slots on a regular grid, no sound.
    mov = os.path.join(tmp, 'rep', 'c.mov')
    ev = run_ok(clip, '-o', os.path.join(tmp, 'rep'), '--h264', '--repeat', '3')
    pts = sorted(int(p['pts']) for p in packets(mov))
    step = pts[1] - pts[0] if len(pts) > 1 else 0
    check(len(pts) == 90 and step > 0 and pts == [i * step for i in range(90)], 'repeat 3: pts %r' % pts[:8])
    check(stream(mov, 'audio') == {} and first(ev, 'done').get('audio') == 0, 'repeat 3 has sound')
    # --frames 20: 20 packets, the sound cut in proportion.
    ev = run_ok(clip, '-o', os.path.join(tmp, 'f20'), '--h264', '--frames', '20')
    mov = os.path.join(tmp, 'f20', 'c.mov')
    n = len(packets(mov))
    frames = first(ev, 'done').get('audioFrames', -1)
    check(n == 20 and frames == done.get('audioFrames', 0) * 20 // 30, '--frames 20: %d packets, sound %r of %r' %
          (n, frames, done.get('audioFrames')))
    # --dump 0: the first slot's NV12 frame against the first decoded frame.
    smooth = mklirvo(os.path.join(tmp, 'g.lirvo'), '--frames', '4', '--size', '320x180', '--fps', '30', '--content',
                     'gradient')
    dump = os.path.join(tmp, 'f.yuv')
    run_ok(smooth, '-o', os.path.join(tmp, 'dump'), '--h264', '--dump', '0', dump)
    decoded = ffmpeg('-i', os.path.join(tmp, 'dump', 'g.mov'), '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'nv12',
                     '-').stdout
    with open(dump, 'rb') as f:
        d = f.read()
    p = psnr8(d, decoded)
    check(len(d) == 320 * 270 and p >= 40, '--dump 0: %d bytes, %.1f dB' % (len(d), p))
    # --null: done, no file, an earlier movie unchanged.
    out = os.path.join(tmp, 'full')
    mov = os.path.join(out, 'c.mov')
    with open(mov, 'rb') as f:
        before = hashlib.sha256(f.read()).hexdigest()
    ev = run_ok(clip, '-o', out, '--h264', '--null')
    check(first(ev, 'done').get('out') == mov and first(ev, 'done').get('packets') == 30, '--null: %r' % ev[-1])
    with open(mov, 'rb') as f:
        check(hashlib.sha256(f.read()).hexdigest() == before, '--null changed the earlier movie')
    check(sorted(os.listdir(out)) == ['c.mov'], '--null left %r' % os.listdir(out))


def case_bframes(tmp):
    # The composition shift once ignored B-frames that reached past the
    # last slot, and the run ended with "shown before it is decoded".
    clip = mklirvo(os.path.join(tmp, 'g.lirvo'), '--frames', '5', '--size', '64x36', '--fps', '25', '--content',
                   'gradient')
    for codec, extra, n in (('--h264', ['--bframes', '3', '--frames', '3'], 3),
                            ('--hevc', ['--bframes', '3', '--frames', '3'], 3),
                            ('--h264', ['--bframes', '16'], 5)):
        software_hevc(codec == '--hevc')
        tag = ' '.join([codec] + extra)
        out = os.path.join(tmp, codec[2:] + extra[1])
        rc, ev, raw = vxconv(clip, '-o', out, codec, '--cpu', *extra)
        if not check(rc == 0 and first(ev, 'done').get('packets') == n, '%s: exit %d, %r' % (tag, rc, raw[-300:])):
            continue
        mov = os.path.join(out, 'g.mov')
        pts = sorted(int(p['pts']) for p in packets(mov))
        check(pts == [i * 1000 for i in range(n)], '%s: shown at %r' % (tag, pts))
        check(quiet_decode(mov) and len(frame_md5s(mov)) == n, '%s: decode' % tag)
    # Readers take the frame rate from the sample durations: the shift must
    # not lengthen the last one (it made 60 fps read as 1800/31, and melt
    # cut the movie to 58 frames).
    clip = mklirvo(os.path.join(tmp, 's.lirvo'), '--frames', '60', '--size', '64x36', '--fps', '60', '--content',
                   'gradient')
    for codec in ('--h264', '--hevc'):
        software_hevc(codec == '--hevc')
        out = os.path.join(tmp, 'rate' + codec[2:])
        rc, ev, raw = vxconv(clip, '-o', out, codec, '--cpu', '--bframes', '2')
        if not check(rc == 0, '%s --bframes 2 at 60 fps: exit %d, %r' % (codec, rc, raw[-300:])):
            continue
        mov = os.path.join(out, 's.mov')
        v = [s for s in probe(mov, '-show_streams').get('streams', []) if s.get('codec_type') == 'video']
        got = [(s.get('avg_frame_rate'), s.get('r_frame_rate'), s.get('nb_frames')) for s in v]
        check(got == [('60/1', '60/1', '60')], '%s --bframes 2: ffprobe rates and frames %r' % (codec, got))
        if shutil.which('melt'):
            r = subprocess.run(['melt', '-silent', mov, '-consumer', 'xml'], capture_output=True, timeout=120)
            text = r.stdout.decode('utf-8', 'replace')
            length = re.search(r'name="length">(\d+)<', text)
            rate = re.search(r'name="meta\.media\.\d+\.stream\.frame_rate">([0-9.]+)<', text)
            check(length and length.group(1) == '60' and rate and rate.group(1) == '60',
                  '%s --bframes 2: melt length %s at %s fps' % (codec, length and length.group(1),
                                                              rate and rate.group(1)))
        else:
            print('%s --bframes 2: melt check skipped: melt is not installed' % codec)
    software_hevc(False)


def glenc(*args):
    r = subprocess.run([os.path.join(BIN, 'vxconv_glenc')] + [str(a) for a in args], capture_output=True,
                       timeout=900)
    lines = r.stdout.decode('utf-8', 'replace').splitlines()
    ev = [json.loads(x) for x in lines if x.startswith('{')]
    check(r.returncode == 0 and len(ev) >= 2 and ev[-2].get('ev') == 'done',
          'vxconv_glenc %s: exit %d, %r %r' % (' '.join(map(str, args)), r.returncode, lines[-3:], r.stderr[-300:]))
    return ev


def case_zerocopy(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '12', '--size', '320x180', '--fps', '30')
    md5 = {}
    for name, opts, gl in (('gl', [], 12), ('copy', ['--enc-input', 'copy'], 0),
                           ('dump', ['--dump', '3', os.path.join(tmp, 'f.yuv')], 0)):
        out = os.path.join(tmp, name)
        ev = glenc(clip, '-o', out, '--h264', *opts)
        counts = ev[-1] if ev else {}
        check(counts.get('glFrames') == gl and counts.get('memFrames') == 12 - gl, '%s: %r' % (name, counts))
        check(first(ev, 'start').get('encoder', '').startswith('libx264'), '%s: start %r' % (name, first(ev, 'start')))
        md5[name] = frame_md5s(os.path.join(out, 'c.mov'))
    check(len(md5.get('gl', [])) == 12 and md5.get('gl') == md5.get('copy') == md5.get('dump'),
          'zero-copy frames differ from memory frames')


def case_signals(tmp):
    # Long enough that every signal comes while frames are still developed.
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '240', '--size', '320x180', '--fps', '30',
                   '--audio-gen', '48000:2:1')
    stopped_runs(clip, tmp, [
        ('int', ['--h264'], signal.SIGINT, 0),
        ('term', ['--h264', '--cpu'], signal.SIGTERM, 1),
        ('hup', ['--h264'], signal.SIGHUP, 1),
        ('null', ['--h264', '--null'], signal.SIGTERM, 0),
    ])
    stopped_in_gap(tmp, 'gap', ['--h264', '--cpu'])


def case_thread_signals(tmp):
    # The signal lands on another thread than the one whose frame loop looks
    # for it: an encoder's or a reader's (ThreadSanitizer sees the flag of
    # the one written and read by the other).
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '240', '--size', '320x180', '--fps', '30')
    stopped_runs(clip, tmp, [
        ('term', ['--h264', '--cpu'], signal.SIGTERM, 3),
        ('int', ['--h264', '--cpu', '--null'], signal.SIGINT, 3),
    ], to_thread=True)


CASES = {'h264': case_h264, 'hevc': case_hevc, 'failures': case_failures, 'content': case_content,
         'bframes': case_bframes, 'zerocopy': case_zerocopy, 'signals': case_signals,
         'thread_signals': case_thread_signals}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    software_hevc(False)
    with tempfile.TemporaryDirectory() as d:
        CASES[sys.argv[1]](d)
    if failures:
        sys.exit('%d failure(s)' % len(failures))
    print('ok')
