#!/usr/bin/python3
"""vxconv's CineForm MOV run on mklirvo clips, read back by ffprobe, ffmpeg
and exiftool. Every printed line must be JSON (read by jq as well).

usage: vxconv_cineform.py CASE, with CASE one of:
  default   a 256x116 12-bit clip (72 frames at 30000/1001, 2 dropped,
            24-bit stereo sound, timecode 10:00:00:00): event order and
            progress, CineForm packets = done.frames, a quiet decode, the
            sound track byte-equal to the plan's PCM with lead silence,
            the timecode, packet times from clipdump's slot times
  same      a clip with damaged slices: one video hash for the automatic
            and the asked-for GPU encoder, the CPU and fallback encoders,
            every frame handed back by the GPU encoder (--stand-gpu-cap 1),
            1 and 8 readers (repairs) and the synchronous upload; 4:2:2
            decodes as yuv422p10le on both encoders; processor development
            within 40 dB of the graphics card's
  content   --dump against the decoded frame, grid timing repeats, an
            unreadable first frame, --repeat 2, --fps 30 on a 60 fps clip
  encoder   the encoder choice and set-up refusals
  failures  RAW-ZIP input, every slice damaged, an output folder below a
            file, a width the encoder refuses, a file-size limit, --null
  metadata  --level max with a LUT: the items exiftool reads
  stab      --stab on a gyro clip: stab before start, stab_done after done;
            a lens profile whose camera matrix makes the warps not finite
            ends the run with "the clip has no lens profile"
  shake     a tools/mkshaky .lirvo clip (its picture follows its gyro) with
            and without --stab on: the shake RMS that tools/shake_measure.py
            reads from ffmpeg's vidstabdetect halves at least
  signals   SIGINT, SIGTERM and SIGHUP in the middle of a run (GPU and CPU
            encoders, --null, the slots of a gap on a grid): exit 1 after
            one "cancel" error event, and no movie or temporary file left in
            the output folder
"""
import hashlib
import json
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conv_script import *  # noqa: E402,F401,F403
from conv_script import SRC, failures, stopped_in_gap, stopped_runs, testfiles  # noqa: E402

testfiles.require_tools('ffprobe', 'ffmpeg', 'jq', 'exiftool')

# The frame of the default, same, content and encoder clips: small (the
# narrowest the 4:2:2 encoder takes), with the remainders of 320x180 modulo 64
# (edge blocks on both sides) and five slices of 24 rows, the last one short.
W, H = 256, 116
SIZE = '%dx%d' % (W, H)
SLICES = (H + 23) // 24


# ---------------------------------------------------------------------------

def case_default(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '72', '--size', SIZE, '--fps', '30000/1001',
                   '--drop', '10,11', '--audio-gen', '48000:2:2', '--header-field', '4176:IBBH:1080000,30,0,0')
    out = os.path.join(tmp, 'o')
    ev = run_ok(clip, '-o', out)
    check(order_ok(ev), 'event order %r' % [e.get('ev') for e in ev])
    start, done = first(ev, 'start'), first(ev, 'done')
    check([e['done'] for e in ev if e.get('ev') == 'progress'][:3] == [0, 24, 48],
          'progress %r' % [e.get('done') for e in ev if e.get('ev') == 'progress'])
    mov = os.path.join(out, 'c.mov')
    check(start.get('out') == mov and done.get('out') == mov, 'out %r %r' % (start.get('out'), done.get('out')))
    check(start.get('w') == W and start.get('h') == H and start.get('timing') == 'shot', 'start %r' % start)
    v = stream(mov, 'video')
    check(v.get('codec_name') == 'cfhd' and v.get('width') == W and v.get('height') == H, 'video %r' % v)
    check(int(v.get('nb_read_packets', -1)) == done.get('frames') == 70, 'packets %r, done %r' %
          (v.get('nb_read_packets'), done.get('frames')))
    check(ffmpeg('-i', mov, '-f', 'null', '-').stderr == b'', 'decode not quiet')
    a = stream(mov, 'audio')
    check(a.get('codec_name') == 'pcm_s24le' and int(a.get('duration_ts', -1)) == done.get('audioFrames'),
          'sound %r, done %r' % (a, done.get('audioFrames')))
    check(done.get('audio') == 1, 'done.audio %r' % done.get('audio'))
    plan = os.path.join(tmp, 'plan.raw')
    tool('clipdump', clip, '--flags', '16', '--timeline', 'shot', '--audio-out', plan)
    pcm = ffmpeg('-i', mov, '-map', '0:a', '-f', 's24le', '-').stdout
    with open(plan, 'rb') as f:
        want = f.read()
    check(pcm == want, 'sound: %d bytes, plan %d bytes, equal %s' % (len(pcm), len(want), pcm == want))
    tc = [s.get('tags', {}).get('timecode') for s in streams(mov) if s.get('codec_type') == 'data']
    check(tc == ['10:00:00:00'], 'timecode %r' % tc)
    _, us = clipdump(clip)
    pk = probe(mov, '-select_streams', 'v', '-show_entries', 'packet=pts').get('packets', [])
    pts = [int(p['pts']) for p in pk]
    want_pts = [int(math.floor(u * 30000 / 1e6 + 0.5)) for u in us]
    check(pts == want_pts, 'pts %r, want %r' % (pts[:12], want_pts[:12]))


def case_same(tmp):
    clip = mklirvo(os.path.join(tmp, 'd.lirvo'), '--frames', '30', '--size', SIZE, '--fps', '30',
                   '--flip-slice', '4:2', '--flip-slice', '5:1', '--flip-slice', '17:3')
    # name: options, the encoder that codes, whether every frame is coded on
    # the processor after the GPU encoder handed it back.
    runs = {
        'auto': ([], 'gpu', False), 'gpu': (['--enc', 'gpu'], 'gpu', False),
        'cap': (['--stand-gpu-cap', '1'], 'gpu', True), 'cpu': (['--enc', 'cpu'], 'cpu', False),
        'fallback': (['--stand-gpu-fail'], 'cpu', False), 'readers1': (['--readers', '1'], 'gpu', False),
        'readers8': (['--readers', '8'], 'gpu', False), 'sync': (['--upload', 'sync'], 'gpu', False),
    }
    for name, (opts, enc, handed_back) in runs.items():
        out = os.path.join(tmp, name)
        ev = run_ok(clip, '-o', out, *opts)
        start, done = first(ev, 'start'), first(ev, 'done')
        notes = [e.get('fallback') for e in ev if e.get('ev') == 'note']
        check(start.get('enc') == enc and done.get('enc') == enc, '%s: enc %r / %r, want %s' %
              (name, start.get('enc'), done.get('enc'), enc))
        check(start.get('workers') == 0 if enc == 'gpu' else start.get('workers', 0) >= 1,
              '%s: workers %r with the %s encoder' % (name, start.get('workers'), enc))
        check(('cpu-encoder' in notes) == (name == 'fallback'), '%s: notes %r' % (name, notes))
        want_cpu = done.get('encoded') if handed_back else 0
        check(done.get('cpuFrames') == want_cpu and done.get('encoded', 0) > 0,
              '%s: cpuFrames %r, encoded %r' % (name, done.get('cpuFrames'), done.get('encoded')))
        if name == 'readers8':
            check(done.get('repaired', 0) > 0, 'readers 8: repaired %r' % done.get('repaired'))
        if name == 'sync':
            check(done.get('upload') == 'sync', 'sync: upload %r' % done.get('upload'))
    c422_enc = {}
    for name, opts in (('c422', []), ('c422cpu', ['--enc', 'cpu'])):
        out = os.path.join(tmp, name)
        ev = run_ok(clip, '-o', out, '--cineform', '422', *opts)
        v = stream(os.path.join(out, 'd.mov'), 'video')
        check(v.get('pix_fmt') == 'yuv422p10le', '4:2:2 %s: pix_fmt %r' % (name, v.get('pix_fmt')))
        c422_enc[name] = first(ev, 'done').get('enc')
    # The movies' hashes, read by one ffmpeg run.
    names = list(runs) + list(c422_enc)
    md5 = dict(zip(names, video_md5s([os.path.join(tmp, name, 'd.mov') for name in names])))
    hashes = {name: md5[name] for name in runs}
    check(len(set(hashes.values())) == 1, 'video hashes differ: %r' % hashes)
    gpu_frames, cpu_frames = frame_md5s_each([os.path.join(tmp, 'gpu', 'd.mov'), os.path.join(tmp, 'cpu', 'd.mov')])
    check(gpu_frames == cpu_frames, 'decoded frames of the GPU and CPU encoders differ')
    c422 = {enc: md5[name] for name, enc in c422_enc.items()}
    check(sorted(c422) == ['cpu', 'gpu'] and len(set(c422.values())) == 1, '4:2:2 hashes %r' % c422)
    out = os.path.join(tmp, 'proc')
    ev = run_ok(clip, '-o', out, '--cpu')
    check(first(ev, 'start').get('dev') == 'cpu', 'cpu: start %r' % first(ev, 'start'))
    p = psnr16(*rgb48_each([os.path.join(out, 'd.mov'), os.path.join(tmp, 'auto', 'd.mov')]))
    check(p >= 40, '--cpu against the graphics card: %.1f dB' % p)


def case_content(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '20', '--size', SIZE, '--fps', '30',
                   '--drop', '7,8', '--audio-gen', '48000:1:1')
    # --dump against the decoded frame.
    dump = os.path.join(tmp, 'f.rgb48')
    out = os.path.join(tmp, 'dump')
    run_ok(clip, '-o', out, '--dump', '5', dump)
    frames = rgb48(os.path.join(out, 'c.mov'))
    size = W * H * 6
    with open(dump, 'rb') as f:
        d = f.read()
    p = psnr16(frames[5 * size:6 * size], d)
    check(len(d) == size and p >= 40, '--dump: %d bytes, %.1f dB' % (len(d), p))
    # Grid timing: each repeat slot shows the previous slot's picture.
    out = os.path.join(tmp, 'grid')
    ev = run_ok(clip, '-o', out, '--timing', 'grid')
    md5 = frame_md5s(os.path.join(out, 'c.mov'))
    vals, _ = clipdump(clip, 'grid')
    check(len(md5) == first(ev, 'done').get('frames') == 20, 'grid: %d frames' % len(md5))
    check(len(md5) > 8 and md5[7] == md5[6] and md5[8] == md5[6] and md5[9] != md5[6],
          'grid repeats %r' % md5[5:10])
    # --repeat 2: twice the packets on a regular grid, no sound.
    out = os.path.join(tmp, 'rep')
    ev = run_ok(clip, '-o', out, '--repeat', '2')
    mov = os.path.join(out, 'c.mov')
    pk = probe(mov, '-select_streams', 'v', '-show_entries', 'packet=pts,duration').get('packets', [])
    pts = [int(p['pts']) for p in pk]
    step = pts[1] - pts[0] if len(pts) > 1 else 0
    check(len(pts) == 36 and step > 0 and pts == [i * step for i in range(len(pts))], 'repeat 2: pts %r' % pts)
    check(stream(mov, 'audio') == {} and first(ev, 'done').get('audio') == 0, 'repeat 2 has sound')
    # An unreadable first frame: slot 0 shows slot 1's picture, one note.
    bad = mklirvo(os.path.join(tmp, 'b.lirvo'), '--frames', '8', '--size', SIZE, '--fps', '30',
                  *sum((['--flip-slice', '0:%d' % s] for s in range(SLICES)), []))
    ev = run_ok(bad, '-o', os.path.join(tmp, 'bad'))
    notes = [e for e in ev if e.get('ev') == 'note' and 'frame' in e]
    md5 = frame_md5s(os.path.join(tmp, 'bad', 'b.mov'))
    check(len(notes) == 1 and notes[0]['frame'] == 0 and len(md5) == 8 and md5[0] == md5[1] != md5[2],
          'first frame bad: notes %r, %r' % (notes, md5[:3]))
    check(first(ev, 'done').get('bad') == 1, 'first frame bad: done %r' % first(ev, 'done'))
    # --fps 30 on a 60 fps clip (grid): twice as long, twice the sound.
    sixty = mklirvo(os.path.join(tmp, 's.lirvo'), '--frames', '24', '--size', SIZE, '--fps', '60',
                    '--audio-gen', '48000:2:3')
    plain = run_ok(sixty, '-o', os.path.join(tmp, 'p60'), '--timing', 'grid')
    ev = run_ok(sixty, '-o', os.path.join(tmp, 'f30'), '--timing', 'grid', '--fps', '30')
    mov = os.path.join(tmp, 'f30', 's.mov')
    v = stream(mov, 'video')
    check(first(ev, 'start').get('stretch') == 2.0 and v.get('r_frame_rate') == '30/1',
          '--fps 30: stretch %r, rate %r' % (first(ev, 'start').get('stretch'), v.get('r_frame_rate')))
    check(first(ev, 'done').get('audioFrames') == 2 * first(plain, 'done').get('audioFrames', -1),
          '--fps 30: sound %r vs %r' % (first(ev, 'done').get('audioFrames'), first(plain, 'done').get('audioFrames')))


def case_encoder(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '6', '--size', SIZE, '--fps', '30')
    out = os.path.join(tmp, 'o')
    ev = run_ok(clip, '-o', out, '--stand-gpu-fail', '--threads', '3')
    note = first(ev, 'note')
    check(note.get('fallback') == 'cpu-encoder' and 'stand: --stand-gpu-fail' in note.get('msg', ''),
          'fallback note %r' % note)
    start = first(ev, 'start')
    check(start.get('enc') == 'cpu' and start.get('workers') == 3, 'start %r' % start)
    ev = run_ok(clip, '-o', out, '--enc', 'cpu')
    check(first(ev, 'note') == {} and first(ev, 'done').get('enc') == 'cpu', '--enc cpu: %r' % ev)
    # taskset -c 0: one processor, one worker.
    r = subprocess.run(['taskset', '-c', '0', os.path.join(BIN, 'vxconv'), clip, '-o', out, '--enc', 'cpu'],
                       capture_output=True, timeout=TIMEOUT)
    start = next((json.loads(x) for x in r.stdout.decode().splitlines() if '"start"' in x), {})
    check(r.returncode == 0 and start.get('workers') == 1, 'taskset -c 0: workers %r' % start.get('workers'))
    one_error([clip, '-o', out, '--enc', 'gpu', '--stand-gpu-fail'], 'gpu', 'stand: --stand-gpu-fail')
    one_error([clip, '-o', out, '--enc', 'gpu', '--cpu'], 'arg', '--enc gpu needs GPU development (no --cpu)')
    one_error([clip, '-o', out, '--nr', '50', '--cpu'], 'arg', '--nr needs GPU development (no --cpu)')
    one_error([clip, '-o', out, '--nr', '151'], 'arg', '--nr must be 0..150')
    one_error([clip, '-o', out, '--stab', 'on', '--cpu'], 'stab', 'stabilization needs the GPU')
    # Noise reduction on a 512x116 clip (as wide as noise reduction needs, not as
    # high): the frame is too small, the movie is written.
    noisy = mklirvo(os.path.join(tmp, 'n.lirvo'), '--frames', '20', '--size', '512x%d' % H, '--fps', '30',
                    '--content', 'noise')
    ev = run_ok(noisy, '-o', os.path.join(tmp, 'nr'), '--nr', '50')
    notes = [e.get('fallback') for e in ev if e.get('ev') == 'note']
    check(('no-nr' in notes or 'no-model' in notes) and os.path.isfile(os.path.join(tmp, 'nr', 'n.mov')),
          '--nr 50 on 512x%d: %r' % (H, notes))


def case_failures(tmp):
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '6', '--size', '320x180', '--fps', '30')
    zipped = os.path.join(tmp, 'c.zip')
    tool('mkrawzip', zipped, '--frames', '3', '--size', '160x120')
    one_error([zipped, '-o', tmp], 'not_lirvo', 'the input is not .lirvo')
    hourly = mklirvo(os.path.join(tmp, 'h.lirvo'), '--frames', '3', '--size', '320x180', '--fps', '1/3600')
    one_error([hourly, '-o', os.path.join(tmp, 'hourly'), '--cpu'], 'arg', 'unsupported output frame rate for this clip')
    allbad = mklirvo(os.path.join(tmp, 'a.lirvo'), '--frames', '4', '--size', '320x180', '--fps', '30',
                     *sum((['--flip-slice', '%d:%d' % (f, s)] for f in range(4) for s in range(8)), []))
    ev = one_error([allbad, '-o', os.path.join(tmp, 'allbad')], 'read', 'no frame was developed')
    plain = os.path.join(tmp, 'plain')
    with open(plain, 'w') as f:
        f.write('x')
    one_error([clip, '-o', os.path.join(plain, 'sub')], 'output')
    narrow = mklirvo(os.path.join(tmp, 'w.lirvo'), '--frames', '3', '--size', '120x96', '--fps', '30')
    one_error([narrow, '-o', tmp], 'encoder', 'CineForm encoder: error -1 (frame 120x96)')
    # A sample beyond the file-size limit (ulimit -f): one write error, where
    # SIGXFSZ used to end the run without a word.
    one_error([clip, '-o', os.path.join(tmp, 'fsize')], 'write', 'File too large', fsize=16 * 1024)
    # --null: done, no new file, an earlier movie untouched.
    out = os.path.join(tmp, 'o')
    run_ok(clip, '-o', out)
    mov = os.path.join(out, 'c.mov')
    with open(mov, 'rb') as f:
        before = hashlib.sha256(f.read()).hexdigest()
    ev = run_ok(clip, '-o', out, '--null')
    check(first(ev, 'done').get('out') == mov, '--null: done %r' % first(ev, 'done'))
    with open(mov, 'rb') as f:
        check(hashlib.sha256(f.read()).hexdigest() == before, '--null changed the earlier movie')
    check(sorted(os.listdir(out)) == ['c.mov'], '--null left %r' % os.listdir(out))
    ev = run_ok(clip, '-o', os.path.join(tmp, 'n2'), '--null')
    check(os.listdir(os.path.join(tmp, 'n2')) == [], '--null wrote %r' % os.listdir(os.path.join(tmp, 'n2')))


def case_metadata(tmp):
    # The clip's file name is the Source item, whose data box says UTF-8: a
    # byte of the name that is no UTF-8 goes in as U+FFFD. Before, the bytes
    # went in as they were, and the item was no UTF-8 text.
    # So is the LUT's file name in the ConvLUT item.
    odd = mklirvo(os.path.join(tmp, os.fsdecode(b'n\xff\xc3 \xc3\xa4.lirvo')), '--frames', '2', '--size', '320x180')
    odd_lut = os.path.join(tmp, os.fsdecode(b'l\xff\xc3 \xc3\xa4.cube'))
    with open(odd_lut, 'w') as f:
        f.write('LUT_3D_SIZE 2\n' + ''.join('%d %d %d\n' % (i & 1, i >> 1 & 1, i >> 2) for i in range(8)))
    with open(odd_lut, 'rb') as f:
        odd_sha = hashlib.sha256(f.read()).hexdigest()
    run_ok(odd, '-o', os.path.join(tmp, 'odd'), '--lut', odd_lut)
    with open(os.path.join(tmp, 'odd', os.fsdecode(b'n\xff\xc3 \xc3\xa4.mov')), 'rb') as f:
        movie = f.read()

    def data_item(key):
        # The item's data box: size, 'data', type (1: UTF-8), locale, the value.
        at = movie.find(b'data', movie.find(key.encode())) - 4
        size, _, kind, _ = struct.unpack('>I4sII', movie[at:at + 16])
        return kind, movie[at + 16:at + size]
    kind, value = data_item('com.orvistudio.Source')
    check(kind == 1 and value == 'n\ufffd\ufffd \u00e4.lirvo'.encode(), 'Source: type %d, %r' % (kind, value))
    kind, value = data_item('com.orvistudio.ConvLUT')
    check(kind == 1 and value == ('l\ufffd\ufffd \u00e4.cube, sha256 ' + odd_sha).encode(),
          'ConvLUT: type %d, %r' % (kind, value))

    lut, = testfiles.outside_files([('lut/colour-science/iridas_Colour_Correct.cube', 0)])
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '4', '--size', '320x180', '--fps', '30')
    out = os.path.join(tmp, 'o')
    ev = run_ok(clip, '-o', out, '--level', 'max', '--lut', lut)
    r = subprocess.run(['exiftool', '-a', '-G1', '-s', os.path.join(out, 'c.mov')], capture_output=True,
                       timeout=TIMEOUT)
    items = {}
    for line in r.stdout.decode('utf-8', 'replace').splitlines():
        m = re.match(r'\[[^\]]*\]\s+(\S+)\s*:\s*(.*)$', line)
        if m:
            items.setdefault(m.group(1), m.group(2))

    def item(suffix):
        return next((v for k, v in items.items() if k.endswith(suffix)), '')
    with open(lut, 'rb') as f:
        sha = hashlib.sha256(f.read()).hexdigest()
    check(item('Codec') == 'CineForm HD 4:4:4 12 bit', 'Codec %r' % item('Codec'))
    check('DoziRava 3 (maximum)' in item('ConvCodec'), 'ConvCodec %r' % item('ConvCodec'))
    check(sha in item('ConvLUT'), 'ConvLUT %r, sha256 %s' % (item('ConvLUT'), sha))
    check(item('ConvDevice') == 'Linux, ' + first(ev, 'start').get('isa', '?'), 'ConvDevice %r' % item('ConvDevice'))


def case_stab(tmp):
    lens, = testfiles.outside_files([('gyro/lensprofiles/sony_a7siii_24-105_1920x1080_readout8.85ms.json', 0)])
    clip = mklirvo(os.path.join(tmp, 'g.lirvo'), '--frames', '12', '--size', '320x180', '--fps', '30',
                   '--gyro-every', '1', '--blob', '4:1:' + lens)
    ev = run_ok(clip, '-o', os.path.join(tmp, 'o'), '--stab', 'on')
    kinds = [e.get('ev') for e in ev]
    stab, done = first(ev, 'stab'), ev[-1]
    check(done.get('zoomMax') == stab.get('zoom') and stab.get('cropPct', 0) > 0, 'stab %r, %r' % (stab, done))
    check(order_ok(ev) and 'stab' in kinds and kinds.index('stab') < kinds.index('start') and
          kinds[-1] == 'stab_done', 'stab events %r' % kinds)
    ev = run_ok(clip, '-o', os.path.join(tmp, 'p'))
    check('stab' not in [e.get('ev') for e in ev] and ev[-1].get('ev') == 'done', 'no --stab: %r' % ev[-1])
    # The same profile with a camera matrix whose warps are not finite at the
    # clip's size: the set-up takes it (fx and fy are above 0), the solve
    # finds every matrix NaN or infinite. That is the lens profile's fault;
    # it was reported as "out of memory".
    with open(lens) as f:
        good = json.load(f)
    absurd = (  # name, camera matrix elements (row, column, value), calibration size or None
        ('fx 5e-324', [(0, 0, 5e-324)], None),
        ('fy 5e-324', [(1, 1, 5e-324)], None),
        ('cx 1e308', [(0, 2, 1e308)], None),
        ('fx 1e308 calibrated at 1x1', [(0, 0, 1e308)], {'w': 1, 'h': 1}),
    )
    for n, (name, elements, calib) in enumerate(absurd):
        prof = json.loads(json.dumps(good))
        for row, col, value in elements:
            prof['fisheye_params']['camera_matrix'][row][col] = value
        if calib:
            prof['calib_dimension'] = calib
        bad = os.path.join(tmp, 'lens%d.json' % n)
        with open(bad, 'w') as f:
            json.dump(prof, f)
        spoilt = mklirvo(os.path.join(tmp, 'b%d.lirvo' % n), '--frames', '12', '--size', '320x180', '--fps', '30',
                         '--gyro-every', '1', '--blob', '4:1:' + bad)
        ev = one_error([spoilt, '-o', os.path.join(tmp, 'b%d' % n), '--stab', 'on'], 'stab')
        detail = first(ev, 'error').get('detail')
        check(detail == 'the clip has no lens profile', '%s: detail %r' % (name, detail))


def case_shake(tmp):
    filters = subprocess.run(['ffmpeg', '-hide_banner', '-filters'], capture_output=True, timeout=TIMEOUT).stdout
    if b'vidstabdetect' not in filters:
        print('skipped: ffmpeg has no vidstabdetect filter (libvidstab)')
        sys.exit(77)
    tool('mkshaky', tmp, '--format', 'lirvo', '--name', 's')
    with open(os.path.join(tmp, 's.truth.json')) as f:
        truth = json.load(f)
    clip = os.path.join(tmp, 's.lirvo')
    rms = {}
    for name, opts in (('plain', []), ('stab', ['--stab', 'on'])):
        out = os.path.join(tmp, name)
        # The processor encoder: the shake is the developer's business.
        ev = run_ok(clip, '-o', out, '--enc', 'cpu', *opts)
        kinds = [e.get('ev') for e in ev]
        check(order_ok(ev) and ('stab' in kinds) == (name == 'stab'), '%s: events %r' % (name, kinds))
        check(first(ev, 'done').get('frames') == truth['frames'], '%s: done %r' % (name, first(ev, 'done')))
        trf = os.path.join(tmp, name + '.trf')
        ffmpeg('-i', os.path.join(out, 's.mov'), '-vf', 'format=yuv420p,vidstabdetect=result=' + trf, '-f', 'null',
               '-')
        r = subprocess.run(['/usr/bin/python3', os.path.join(SRC, 'tools', 'shake_measure.py'), 'motion', trf],
                           capture_output=True, timeout=TIMEOUT)
        if check(r.returncode == 0, 'shake_measure %s: %r' % (name, r.stderr[-300:])):
            rms[name] = json.loads(r.stdout)['shakeRms']
    if len(rms) == 2:
        print('shake RMS %.3f -> %.3f px' % (rms['plain'], rms['stab']))
        check(rms['plain'] >= truth['shakePxAmplitude'], 'the plain movie hardly shakes: %.3f px' % rms['plain'])
        check(rms['stab'] <= 0.5 * rms['plain'], 'shake RMS %.3f -> %.3f px: not halved' % (rms['plain'],
                                                                                           rms['stab']))


def case_signals(tmp):
    # Long enough that every signal comes while frames are still developed.
    clip = mklirvo(os.path.join(tmp, 'c.lirvo'), '--frames', '240', '--size', SIZE, '--fps', '30',
                   '--audio-gen', '48000:2:1')
    stopped_runs(clip, tmp, [
        ('int', [], signal.SIGINT, 0),
        ('term', ['--enc', 'cpu'], signal.SIGTERM, 1),
        ('hup', ['--cpu'], signal.SIGHUP, 1),
        ('null', ['--null'], signal.SIGTERM, 1),
    ])
    stopped_in_gap(tmp, 'gap', ['--cpu'])


CASES = {'default': case_default, 'same': case_same, 'content': case_content, 'encoder': case_encoder,
         'failures': case_failures, 'metadata': case_metadata, 'stab': case_stab, 'shake': case_shake,
         'signals': case_signals}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as d:
        CASES[sys.argv[1]](d)
    if failures:
        sys.exit('%d failure(s)' % len(failures))
    print('ok')
