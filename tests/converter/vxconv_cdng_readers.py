#!/usr/bin/python3
"""vxconv --cdng output read back by outside readers.

A .lirvo clip (640x360, 12 bits without decode table, 48 frames with 10 and
11 dropped, sound, gyro and a lens profile blob): dcraw -i -v must report
640x360 and the writer's filter pattern for every DNG; LibRaw's
unprocessed_raw must give the samples the writer encoded into the frame each
slot shows (frame 9 for the two repeats); exiftool's TimeCodes must advance
one frame per file; ffprobe must read the WAV with the clip's rate, channels
and bits and a bext time_reference equal to the report's; every lens profile
must pass jq -e.

A RAW-ZIP archive (a gap of one frame, a bext WAV and a .gcsv): every DNG
must equal its archive entry (unzip -p) except the TimeCodes bytes and, for
the repeat, the blanked private data; the WAV keeps its samples."""
import concurrent.futures
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []
W, H, SLOTS = 640, 360, 48
TC_START = 90000  # the writer's start timecode, frames at 30 fps
# The writer's camera module declares CFA index 1: green-red over blue-green.
PATTERN = 'GR/BG'
LENS = b'{"camera_matrix":[500,0,320,0,500,180,0,0,1],"distortion_coeffs":[0.1,0.01,0,0,0.001]}'


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, check=False, **kw)
    if r.returncode != 0:
        print('command failed (%d): %s' % (r.returncode, ' '.join(cmd)), r.stderr.decode(errors='replace')[-400:])
    return r


def vxconv(clip, out):
    """Runs vxconv --cdng; returns the done event's result (or {})."""
    r = run([os.path.join(BIN, 'vxconv'), clip, '-o', out, '--cdng'])
    check(r.returncode == 0, 'vxconv %s exit %d' % (clip, r.returncode))
    lines = r.stdout.decode().splitlines()
    last = json.loads(lines[-1]) if lines else {}
    check(last.get('ev') == 'done', 'last event of %s: %s' % (clip, lines[-1:] if lines else 'none'))
    return last.get('result', {})


def pgm(path):
    """(width, height, big-endian bytes) of a 16-bit P5 PGM."""
    data = open(path, 'rb').read()
    m = re.match(rb'P5\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + 2 * w * h]


def ifd0_places(data):
    """{tag: (value offset, bytes)} of IFD0's entries, read with the file's byte order."""
    e = '<' if data[:2] == b'II' else '>'
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
    ifd = struct.unpack(e + 'I', data[4:8])[0]
    n = struct.unpack(e + 'H', data[ifd:ifd + 2])[0]
    out = {}
    for i in range(n):
        p = ifd + 2 + 12 * i
        tag, typ, count = struct.unpack(e + 'HHI', data[p:p + 8])
        size = sizes.get(typ, 1) * count
        out[tag] = (p + 8 if size <= 4 else struct.unpack(e + 'I', data[p + 8:p + 12])[0], size)
    return out


def timecode_frames(text):
    hms, _, ff = text.partition('.')
    h, m, s = (int(x) for x in hms.split(':'))
    return ((h * 60 + m) * 60 + s) * 30 + int(ff)


def check_lirvo(tmp):
    lens = os.path.join(tmp, 'lens.json')
    with open(lens, 'wb') as f:
        f.write(LENS)
    clip = os.path.join(tmp, 'demo.lirvo')
    truth = os.path.join(tmp, 'truth')
    r = run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', str(SLOTS), '--size', '%dx%d' % (W, H),
             '--rows', '24', '--full-area', '--header-field', '4109:I:12', '--drop', '10,11', '--audio-gen',
             '48000:2:1', '--gyro-every', '2', '--blob', '4:1:' + lens, '--truth', truth, '--no-manifest', clip])
    check(r.returncode == 0, 'mklirvo')
    rep = vxconv(clip, os.path.join(tmp, 'out'))
    out = os.path.join(tmp, 'out', 'demo')
    names = sorted(os.listdir(out))
    dngs = [n for n in names if n.endswith('.DNG')]
    check(len(dngs) == SLOTS == rep.get('slots') and len(names) == rep.get('files'),
          'files %d, DNGs %d, report %s/%s' % (len(names), len(dngs), rep.get('files'), rep.get('slots')))

    def read_back(slot):
        dng = os.path.join(out, dngs[slot])
        info = run(['dcraw', '-i', '-v', dng]).stdout.decode(errors='replace')
        size = re.search(r'^Image size: *(\d+) x (\d+)', info, re.M)
        pattern = re.search(r'^Filter pattern: *(\S+)', info, re.M)
        rr = run(['unprocessed_raw', dng], cwd=tmp)
        got = pgm(dng + '.pgm') if rr.returncode == 0 and os.path.exists(dng + '.pgm') else None
        want = pgm(os.path.join(truth, 'frame-%d.pgm' % (9 if slot in (10, 11) else slot)))
        return slot, size and size.groups(), pattern and pattern.group(1), got, want
    with concurrent.futures.ThreadPoolExecutor(4) as ex:
        for slot, size, pattern, got, want in ex.map(read_back, range(SLOTS)):
            check(size == (str(W), str(H)), 'dcraw size of slot %d: %s' % (slot, size))
            check(pattern == PATTERN, 'dcraw filter pattern of slot %d: %s' % (slot, pattern))
            check(got is not None and got[:2] == (W, H) and got[2] == want[2], 'unprocessed_raw samples of slot %d'
                  % slot)

    r = run(['exiftool', '-j', '-TimeCodes'] + [os.path.join(out, n) for n in dngs])
    tcs = [t.get('TimeCodes', '') for t in sorted(json.loads(r.stdout or b'[]'), key=lambda t: t['SourceFile'])]
    counts = [timecode_frames(t) if t else -1 for t in tcs]
    check(counts == list(range(TC_START, TC_START + SLOTS)), 'TimeCodes %s' % tcs[:4])

    wav = [n for n in names if n.endswith('.wav')]
    check(len(wav) == 1, 'one WAV: %s' % wav)
    if wav:
        r = run(['ffprobe', '-v', 'error', '-show_entries',
                 'stream=codec_name,sample_rate,channels,bits_per_sample:format_tags=time_reference', '-of', 'json',
                 os.path.join(out, wav[0])])
        j = json.loads(r.stdout or b'{}')
        s = (j.get('streams') or [{}])[0]
        tags = {k.lower(): v for k, v in j.get('format', {}).get('tags', {}).items()}
        check((s.get('codec_name'), s.get('sample_rate'), s.get('channels'), s.get('bits_per_sample')) ==
              ('pcm_s16le', '48000', 2, 16), 'WAV stream %s' % s)
        check('time_reference' in tags and tags['time_reference'] == str(rep.get('timeRef')),
              'bext time_reference %s, report %s' % (tags.get('time_reference'), rep.get('timeRef')))

    profiles = [n for n in names if n.endswith('.lensprofile.json')]
    check(len(profiles) == rep.get('lensProfiles') and profiles, 'lens profiles %s' % profiles)
    for p in profiles:
        check(run(['jq', '-e', '.', os.path.join(out, p)]).returncode == 0, 'jq -e %s' % p)


def check_rawzip(tmp):
    wav = os.path.join(tmp, 'bext.wav')
    run([os.path.join(BIN, 'wavgen'), '--bext', '--time-reference', '1000', '--frames', '24000', wav])
    gcsv = os.path.join(tmp, 'g.gcsv')
    with open(gcsv, 'w') as f:
        f.write('GYROFLOW IMU LOG\nt,gx,gy,gz\n0,0,0,0\n')
    z = os.path.join(tmp, 'take.zip')
    r = run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '12', '--drop', '5', '--size', '64x48', '--fps-tag',
             '30/1', '--timecode', '01:00:00:00', '--tc-mark', '0:0', '--sound', wav, '--extra', 'take.gcsv=' + gcsv])
    check(r.returncode == 0, 'mkrawzip')
    rep = vxconv(z, os.path.join(tmp, 'zout'))
    out = os.path.join(tmp, 'zout', 'take.zip')
    names = sorted(os.listdir(out))
    dngs = [n for n in names if n.endswith('.dng')]
    check(len(dngs) == 12 and rep.get('repeats') == 1 and len(names) == rep.get('files') == 14,
          'files %s, report %s' % (names, rep))
    for n in dngs:
        number = int(re.search(r'(\d+)\.dng$', n).group(1))
        repeat = number == 5
        src = run(['unzip', '-p', z, 'frame_%08d.dng' % (4 if repeat else number)]).stdout
        got = open(os.path.join(out, n), 'rb').read()
        places = ifd0_places(got)
        tc = places.get(0xC763)
        private = places.get(0xC634)
        check(len(got) == len(src) and tc is not None, '%s: size %d/%d, TimeCodes %s' % (n, len(got), len(src), tc))
        if len(got) != len(src) or tc is None:
            continue
        for pos in (i for i in range(len(got)) if got[i] != src[i]):
            in_tc = tc[0] <= pos < tc[0] + tc[1]
            blanked = repeat and private and private[0] <= pos < private[0] + private[1] and got[pos] == 0
            check(in_tc or blanked, '%s: byte %d differs' % (n, pos))
        # The repeat carries its own slot's TimeCodes, not its source's.
        check(not repeat or got[tc[0]:tc[0] + tc[1]] != src[tc[0]:tc[0] + tc[1]], '%s: TimeCodes of the repeat' % n)
    r = run(['exiftool', '-j', '-TimeCodes'] + [os.path.join(out, n) for n in dngs])
    tcs = [t.get('TimeCodes', '') for t in sorted(json.loads(r.stdout or b'[]'), key=lambda t: t['SourceFile'])]
    check([timecode_frames(t) if t else -1 for t in tcs] == list(range(108000, 108012)), 'zip TimeCodes %s' % tcs)
    # The sound: same samples, bext kept.
    wavs = [n for n in names if n.endswith('.wav')]
    check(len(wavs) == 1, 'one WAV: %s' % wavs)
    if wavs:
        pcm = [run(['ffmpeg', '-v', 'error', '-i', p, '-f', 's16le', '-']).stdout
               for p in (wav, os.path.join(out, wavs[0]))]
        check(pcm[0] == pcm[1] and len(pcm[0]) == 24000 * 4, 'WAV samples')


def check_small_active_area(tmp):
    """The writer's frames preset: a 256x128 frame whose active area is 64x32.
    The default crop must lie inside the active area (DefaultCropOrigin counts
    from its corner), and dcraw must take the active area as the image."""
    clip = os.path.join(tmp, 's.lirvo')
    r = run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '4', clip])
    check(r.returncode == 0, 'mklirvo small active area')
    vxconv(clip, os.path.join(tmp, 'out'))
    out = os.path.join(tmp, 'out', 's')
    dngs = sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith('.DNG'))
    check(len(dngs) == 4, 'small active area: %d DNGs' % len(dngs))
    r = run(['exiftool', '-j', '-n', '-ActiveArea', '-DefaultCropOrigin', '-DefaultCropSize'] + dngs)
    for t in json.loads(r.stdout or b'[]'):
        top, left, bottom, right = [int(v) for v in str(t.get('ActiveArea', '0 0 0 0')).split()]
        ox, oy = [float(v) for v in str(t.get('DefaultCropOrigin', '-1 -1')).split()]
        cw, ch = [float(v) for v in str(t.get('DefaultCropSize', '0 0')).split()]
        check((top, left, bottom, right) == (0, 0, 32, 64), 'ActiveArea %s' % t.get('ActiveArea'))
        check((ox, oy, cw, ch) == (2, 2, 60, 28), 'default crop %s %s' % (t.get('DefaultCropOrigin'),
                                                                           t.get('DefaultCropSize')))
        check(0 <= ox and 0 <= oy and ox + cw <= right - left and oy + ch <= bottom - top,
              'crop outside the active area in %s' % t.get('SourceFile'))
    info = run(['dcraw', '-i', '-v', dngs[0]]) if dngs else None
    size = info and re.search(r'^Image size: *(\d+) x (\d+)', info.stdout.decode(errors='replace'), re.M)
    check(bool(size) and size.groups() == ('64', '32'), 'dcraw image size %r' % (size and size.groups(),))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        parts = {'l': check_lirvo, 'z': check_rawzip, 's': check_small_active_area}
        for d in parts:
            os.makedirs(os.path.join(tmp, d))
        with concurrent.futures.ThreadPoolExecutor(3) as ex:
            for j in [ex.submit(f, os.path.join(tmp, d)) for d, f in parts.items()]:
                j.result()
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('ok')
    return 0


sys.exit(main())
