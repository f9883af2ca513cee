#!/usr/bin/python3
"""MOV files written by tools/movwrite, read back by outside readers (ffprobe,
ffmpeg, exiftool, mediainfo) and by tools/mov_walk.py.

usage: mov_check.py CASE, with CASE one of:
  ffprobe  random samples at uneven times: codec tag, size, colour, packet
           times, sizes and positions, handler name, compressor name
  rewrap   real CineForm samples from ffmpeg's encoder rewrapped: same frames
  tables   the sample tables: one time entry for even frames, no sync table,
           merged chunk runs
  above4g  a sparse hole past 4 GiB: 64-bit chunk offsets and media size
  sound:R:C:B[f]  PCM in one-second blocks half a second ahead of the video,
           and alone: codec, rate, channels, frames, the bytes, a clean decode;
           GStreamer's demuxer gives the same bytes (skipped without
           gst-launch-1.0)
  soundtables  sound blocks in the tables and the sound description
  offsets  the finish's sample offsets against ffprobe's packet positions
  timecode the start timecode track as readers and the walk see it
  items    40 queued items with UTF-8, quotes, an empty value and a null key
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ.get('VX_BIN', '')
SRC = os.environ.get('VX_SRC', '')
MOVWRITE = os.path.join(BIN, 'movwrite')
WALK = os.path.join(SRC, 'tools', 'mov_walk.py')

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL: ' + what)


def run(args):
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0:
        sys.stderr.write('command failed: %s\n%s\n' % (' '.join(args), r.stderr.decode('utf-8', 'replace')))
        sys.exit(1)
    return r.stdout


def ffprobe_sections(path, *args):
    """ffprobe's default output as a list of (section, {key: value})."""
    out = run(['ffprobe', '-v', 'error'] + list(args) + [path]).decode('utf-8')
    sections, cur = [], None
    for line in out.splitlines():
        if line.startswith('[/'):
            cur = None
        elif line.startswith('['):
            cur = {}
            sections.append((line.strip('[]'), cur))
        elif cur is not None and '=' in line:
            k, v = line.split('=', 1)
            cur[k] = v
    return sections


def streams(path, *args):
    return [s for name, s in ffprobe_sections(path, '-show_streams', *args) if name == 'STREAM']


def packets(path):
    return [s for name, s in ffprobe_sections(path, '-show_packets') if name == 'PACKET']


def walk(path):
    return json.loads(run([sys.executable, WALK, '--json', path]))


def framemd5(path):
    """Frame lines of ffmpeg's framemd5 (the comment header is left out: it
    carries the sample aspect ratio, which ffmpeg's muxer states in a box our
    sample entry does not have)."""
    out = run(['ffmpeg', '-v', 'error', '-i', path, '-map', '0:v', '-f', 'framemd5', '-'])
    return [l for l in out.decode().splitlines() if not l.startswith('#')]


def write_samples(tmp, samples):
    data = os.path.join(tmp, 'samples.bin')
    sizes = os.path.join(tmp, 'sizes.txt')
    with open(data, 'wb') as f:
        f.write(b''.join(samples))
    with open(sizes, 'w') as f:
        f.write('\n'.join(str(len(s)) for s in samples) + '\n')
    return ['--samples', data, '--sizes', sizes]


def check_positions(path, samples, pkts, what):
    with open(path, 'rb') as f:
        for i, (s, p) in enumerate(zip(samples, pkts)):
            f.seek(int(p['pos']))
            check(f.read(len(s)) == s, '%s: the bytes at pos of packet %d are that sample' % (what, i))


def reference_samples(tmp):
    """ffmpeg's own CineForm encoder: ref.mov and its samples."""
    ref = os.path.join(tmp, 'ref.mov')
    run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30000/1001',
         '-frames:v', '10', '-pix_fmt', 'yuv422p10le', '-c:v', 'cfhd', ref])
    raw = os.path.join(tmp, 's.bin')
    run(['ffmpeg', '-v', 'error', '-y', '-i', ref, '-map', '0:v', '-c', 'copy', '-f', 'data', raw])
    sizes = [int(p['size']) for p in packets(ref)]
    with open(raw, 'rb') as f:
        blob = f.read()
    samples, at = [], 0
    for n in sizes:
        samples.append(blob[at:at + n])
        at += n
    check(at == len(blob) and len(samples) == 10, 'ffmpeg gave 10 reference samples')
    return ref, samples


def case_ffprobe(tmp):
    rng = random.Random(33)
    samples = [rng.randbytes(n)
               for n in [1, 300000] + [rng.randint(1, 300000) for _ in range(10)]]
    deltas = [1001, 2002, 1001, 500, 3003, 1, 1001, 7000, 1001, 999, 1001]
    times = [0]
    for d in deltas:
        times.append(times[-1] + d)
    last = 1234
    for colour, expect in ((1, 'bt709'), (2, 'unknown')):
        out = os.path.join(tmp, 'c%d.mov' % colour)
        run([MOVWRITE, '--size', '640x360', '--rate', '30000/1001', '--colour', str(colour),
             '--times', ','.join(map(str, times)), '--last-duration', str(last)]
            + write_samples(tmp, samples) + [out])
        st = streams(out, '-count_packets')
        check(len(st) == 1, 'one stream')
        s = st[0]
        check(s.get('codec_tag_string') == 'CFHD', 'codec tag CFHD: %s' % s.get('codec_tag_string'))
        check(s.get('width') == '640' and s.get('height') == '360', '640x360')
        check(s.get('nb_read_packets') == '12', '12 packets: %s' % s.get('nb_read_packets'))
        for k in ('color_primaries', 'color_transfer', 'color_space'):
            check(s.get(k) == expect, 'colour code %d: %s %s' % (colour, k, s.get(k)))
        check(s.get('TAG:handler_name') == 'L-SMASH Video Handler', 'handler name: %s' % s.get('TAG:handler_name'))
        pk = packets(out)
        check([int(p['dts']) for p in pk] == times, 'packet dts as appended')
        check([int(p['pts']) for p in pk] == times, 'packet pts as appended')
        check([int(p['duration']) for p in pk] == deltas + [last], 'packet durations: %s'
              % [p['duration'] for p in pk])
        check([int(p['size']) for p in pk] == [len(x) for x in samples], 'packet sizes')
        check_positions(out, samples, pk, 'colour %d' % colour)
        exif = json.loads(run(['exiftool', '-j', '-CompressorName', out]))
        check(exif[0].get('CompressorName') == 'CineForm HD', 'exiftool CompressorName: %s' % exif)


def case_rewrap(tmp):
    ref, samples = reference_samples(tmp)
    out = os.path.join(tmp, 'x.mov')
    run([MOVWRITE, '--rate', '30000/1001'] + write_samples(tmp, samples) + [out])
    a, b = framemd5(ref), framemd5(out)
    check(len(a) == 10 and a == b, 'framemd5 of the rewrapped samples equals the reference')
    info = json.loads(run(['mediainfo', '--Output=JSON', out]))
    video = [t for t in info['media']['track'] if t['@type'] == 'Video']
    check(len(video) == 1, 'mediainfo: one video track')
    v = video[0] if video else {}
    check(v.get('Format') == 'CineForm', 'mediainfo Format: %s' % v.get('Format'))
    check(v.get('Width') == '640' and v.get('Height') == '360', 'mediainfo 640x360')
    check(v.get('FrameRate') == '29.970', 'mediainfo frame rate: %s' % v.get('FrameRate'))


def chunk_samples(track):
    """Samples per chunk from stsc and the chunk count."""
    chunks = track.get('stco') or track.get('co64') or []
    runs = track['stsc']
    out = []
    for i in range(len(chunks)):
        spc = [r[1] for r in runs if r[0] <= i + 1][-1]
        out.append(spc)
    return out


def case_tables(tmp):
    out = os.path.join(tmp, 'even.mov')
    run([MOVWRITE, '--random', '100', '--seed', '7', out])
    w = walk(out)
    check(not w['errors'], 'walk without errors: %s' % w['errors'])
    t = w['tracks'][0]
    check(t['stts'] == [[100, 1001]], 'one stts entry for even frames: %s' % t['stts'])
    check('stss' not in t, 'no stss when every sample is sync')
    check(t['stsz']['count'] == 100 and len(t['stsz']['sizes']) == 100, 'stsz lists 100 sizes')
    runs = t['stsc']
    merged = all((a[1], a[2]) != (b[1], b[2]) for a, b in zip(runs, runs[1:]))
    check(merged, 'stsc runs merged: %s' % runs)
    per_chunk = chunk_samples(t)
    check(sum(per_chunk) == 100 and len(runs) < len(per_chunk),
          'chunks hold 100 samples in fewer runs than chunks: %s %s' % (runs, per_chunk))
    check(t['hdlr'] == {'component_type': 'mhlr', 'subtype': 'vide', 'name': 'L-SMASH Video Handler'},
          'QuickTime handler: %s' % t['hdlr'])
    check(t['tkhd']['flags'] == 7 and t['tkhd']['width'] == 640 and t['tkhd']['height'] == 360,
          'tkhd mode 7 and 640x360: %s' % t['tkhd'])
    check(t['mdhd']['timescale'] == 30000 and t['mdhd']['duration'] == 100100, 'mdhd: %s' % t['mdhd'])
    e = t['stsd'][0]
    check(e['type'] == 'CFHD' and e['size'] == 104 and e['compressor_name'] == 'CineForm HD' and
          e['depth'] == 24 and e['color_table_id'] == -1 and
          e['children'] == [{'type': 'colr', 'size': 18, 'colour_type': 'nclc',
                             'primaries': 1, 'transfer': 1, 'matrix': 1}],
          'CFHD entry: %s' % e)
    top = [b['type'] for b in w['boxes'] if b['depth'] == 0]
    check(top == ['ftyp', 'wide', 'mdat', 'moov'], 'top boxes: %s' % top)
    check(w['boxes'][0]['fields'] == {'major_brand': 'qt  ', 'minor_version': 0, 'compatible': ['qt  ']},
          'ftyp: %s' % w['boxes'][0].get('fields'))

    # Uneven times: the run-length entries expand to the given durations.
    deltas = [1001, 1001, 2002, 1001, 5, 5, 7]
    times = [0]
    for d in deltas[:-1]:
        times.append(times[-1] + d)
    out = os.path.join(tmp, 'uneven.mov')
    run([MOVWRITE, '--random', str(len(times)), '--times', ','.join(map(str, times)),
         '--last-duration', '7', out])
    t = walk(out)['tracks'][0]
    expanded = [d for c, d in t['stts'] for _ in range(c)]
    check(expanded == deltas and len(t['stts']) == 5, 'uneven stts: %s' % t['stts'])
    check(t['mdhd']['duration'] == sum(deltas), 'media duration: %s' % t['mdhd'])


def case_above4g(tmp):
    ref, samples = reference_samples(tmp)
    args = ['--rate', '30000/1001'] + write_samples(tmp, samples)
    small = os.path.join(tmp, 'small.mov')
    big = os.path.join(tmp, 'big.mov')
    run([MOVWRITE] + args + [small])
    run([MOVWRITE, '--hole-gib', '5'] + args + [big])
    st = os.stat(big)
    check(st.st_size > 5 << 30, 'file above 5 GiB: %d' % st.st_size)
    check(st.st_blocks * 512 < 10 << 20, 'sparse: %d bytes on disk' % (st.st_blocks * 512))
    w = walk(big)
    check(not w['errors'], 'walk without errors: %s' % w['errors'])
    t = w['tracks'][0]
    check('co64' in t and 'stco' not in t, 'co64 instead of stco')
    mdat = w['mdat'][0]
    check(mdat['header'] == 16 and mdat['size'] > 1 << 32, '64-bit mdat size: %s' % mdat)
    top = [b['type'] for b in w['boxes'] if b['depth'] == 0]
    check(top == ['ftyp', 'mdat', 'moov'], 'top boxes: %s' % top)
    pk = packets(big)
    check(len(pk) == 10 and all(int(p['pos']) > 1 << 32 for p in pk), 'packet positions above 2^32')
    check_positions(big, samples, pk, 'big')
    check(framemd5(big) == framemd5(small) == framemd5(ref), 'framemd5 equal above 4 GiB')
    small_t = walk(small)['tracks'][0]
    check('stco' in small_t and walk(small)['mdat'][0]['header'] == 8, 'small file keeps stco and a 32-bit mdat')


# Sample format of each PCM layout as ffmpeg names its codec and raw format.
PCM_FORMATS = {'16': 's16le', '24': 's24le', '32': 's32le', '32f': 'f32le'}
GST_FORMATS = {'16': 'S16LE', '24': 'S24LE', '32': 'S32LE', '32f': 'F32LE'}


def mediainfo_tracks(path, kind):
    info = json.loads(run(['mediainfo', '--Output=JSON', path]))
    return [t for t in info['media']['track'] if t['@type'] == kind]


def case_sound(tmp, spec):
    rate, channels, bits = spec.split(':')
    raw_format = PCM_FORMATS[bits]
    frames = int(rate) * 5 // 2
    ref, samples = reference_samples(tmp)
    video = write_samples(tmp, samples * 3)
    pcm_out = os.path.join(tmp, 'pcm.raw')
    for name, args in (('interleaved', video + ['--interleave']), ('sound only', [])):
        out = os.path.join(tmp, 'snd.mov')
        run([MOVWRITE, '--pcm', '%s:%s:%s:%d' % (rate, channels, bits, frames), '--pcm-out', pcm_out]
            + args + [out])
        what = '%s %s' % (spec, name)
        st = [s for s in streams(out) if s.get('codec_type') == 'audio']
        check(len(st) == 1, '%s: one sound stream' % what)
        s = st[0] if st else {}
        check(s.get('codec_name') == 'pcm_' + raw_format, '%s: codec %s' % (what, s.get('codec_name')))
        check(s.get('sample_rate') == rate and s.get('channels') == channels,
              '%s: rate and channels %s %s' % (what, s.get('sample_rate'), s.get('channels')))
        check(s.get('duration_ts') == str(frames), '%s: duration_ts %s' % (what, s.get('duration_ts')))
        copy = run(['ffmpeg', '-v', 'error', '-i', out, '-map', '0:a', '-c', 'copy', '-f', raw_format, '-'])
        with open(pcm_out, 'rb') as f:
            check(copy == f.read(), '%s: the sound bytes read back as written' % what)
        r = subprocess.run(['ffmpeg', '-v', 'error', '-i', out, '-f', 'null', '-'], capture_output=True)
        check(r.returncode == 0 and not r.stdout and not r.stderr,
              '%s: ffmpeg decodes without a word: %s' % (what, r.stderr[:300]))
        if shutil.which('gst-launch-1.0'):
            # GStreamer (and the players and editors built on it) must take
            # the description as written: the sample format and channels it
            # states give back the written bytes, frame for frame.
            gst_out = os.path.join(tmp, 'gst.raw')
            r = subprocess.run(['gst-launch-1.0', '-q', 'filesrc', 'location=' + out, '!', 'qtdemux', 'name=d',
                                'd.audio_0', '!', 'queue', '!', 'audioconvert', '!',
                                'audio/x-raw,format=%s,channels=%s' % (GST_FORMATS[bits], channels), '!',
                                'filesink', 'location=' + gst_out], capture_output=True, timeout=120)
            got = open(gst_out, 'rb').read() if os.path.exists(gst_out) else b''
            with open(pcm_out, 'rb') as f:
                want = f.read()
            check(r.returncode == 0 and got == want,
                  '%s: GStreamer gives the written sound (exit %d, %d of %d bytes, equal %s): %s'
                  % (what, r.returncode, len(got), len(want), got == want,
                     (r.stdout + r.stderr).decode('utf-8', 'replace')[-300:]))
        else:
            print('%s: GStreamer check skipped: gst-launch-1.0 is not installed' % what)
        audio = mediainfo_tracks(out, 'Audio')
        a = audio[0] if audio else {}
        check(a.get('Format') == 'PCM' and a.get('BitDepth') == bits.rstrip('f'),
              '%s: mediainfo %s %s' % (what, a.get('Format'), a.get('BitDepth')))
        if name == 'interleaved':
            # The first sound block follows the first video sample and is one
            # second long: sound runs ahead of the video in the file.
            w = walk(out)
            v, snd = w['tracks'][0], w['tracks'][1]
            check(snd['stco'][0] > v['stco'][0] and snd['stsc'][0][1] == int(rate),
                  '%s: one-second blocks after the first frame: %s' % (what, snd['stsc']))


def case_soundtables(tmp):
    out = os.path.join(tmp, 'two.mov')
    run([MOVWRITE, '--pcm', '44100:1:16:88200', out])
    w = walk(out)
    check(not w['errors'], 'walk without errors: %s' % w['errors'])
    t = w['tracks'][0]
    check(t['stts'] == [[88200, 1]], 'one stts entry for two blocks: %s' % t['stts'])
    check(len(t['stco']) == 2 and t['stsc'] == [[1, 44100, 1]], 'two chunks, one stsc entry: %s %s'
          % (t['stco'], t['stsc']))
    check(t['stsz']['sample_size'] == 2 and t['stsz']['count'] == 88200, 'stsz: %s' % t['stsz'])
    check(t['hdlr']['name'] == 'L-SMASH Audio Handler' and t['smhd'] == {'balance': 0},
          'sound handler and header: %s %s' % (t['hdlr'], t.get('smhd')))
    check(t['tkhd']['flags'] == 7 and t['tkhd']['volume'] == 1.0, 'sound tkhd: %s' % t['tkhd'])
    for spec, fourcc, flags, bpf in (('48000:2:16:100', 'lpcm', 12, 4), ('48000:6:24:100', 'lpcm', 12, 18),
                                     ('48000:2:32f:100', 'lpcm', 5, 8)):
        out = os.path.join(tmp, 'd.mov')
        run([MOVWRITE, '--pcm', spec, out])
        e = walk(out)['tracks'][0]['stsd'][0]
        rate, channels, bits = spec.split(':')[:3]
        want = {'type': fourcc, 'size': 72, 'data_reference_index': 1, 'version': 2, 'revision': 0,
                'vendor': '\0\0\0\0', 'fixed': [3, 16, -2, 0, 65536, 0x7F000000], 'struct_size': 72,
                'sample_rate': float(rate), 'channels': int(channels),
                'bits_per_channel': int(bits.rstrip('f')), 'format_flags': flags,
                'bytes_per_packet': bpf, 'frames_per_packet': 1}
        check(e == want, 'sound description %s: %s' % (spec, e))


def case_offsets(tmp):
    rng = random.Random(34)
    samples = [rng.randbytes(rng.randint(1, 5000)) for _ in range(100)]
    out = os.path.join(tmp, 'off.mov')
    listed = run([MOVWRITE, '--pcm', '48000:2:16:200000', '--interleave', '--offsets']
                 + write_samples(tmp, samples) + [out]).decode().split()
    pos = [int(p['pos']) for p in packets(out) if p.get('codec_type') == 'video']
    check(len(listed) == 100, '100 offsets from the finish: %d' % len(listed))
    check([int(x) for x in listed] == pos, 'offsets equal the video packet positions')
    check(len(walk(out)['tracks'][1]['stco']) > 1, 'sound in several chunks between the video')


def timecode_checks(tmp, samples, tc, fps, rate, frames, last):
    out = os.path.join(tmp, 'tc.mov')
    run([MOVWRITE, '--rate', rate, '--tc', '%s@%d' % (tc, fps), '--last-duration', str(last)]
        + write_samples(tmp, samples) + [out])
    what = '%s@%d on %s' % (tc, fps, rate)
    st = streams(out, '-show_entries', 'stream_tags=timecode')
    tags = [(s.get('codec_type'), s.get('TAG:timecode')) for s in st]
    check(tags == [('video', tc), ('data', tc)], '%s: ffprobe timecodes %s' % (what, tags))
    text = run(['mediainfo', out]).decode()
    check('Time code of first frame                 : %s\n' % tc in text, '%s: mediainfo first frame' % what)
    w = walk(out)
    check(not w['errors'], 'walk without errors: %s' % w['errors'])
    v, t = w['tracks'][0], w['tracks'][1]
    check(v['tref'] == {'tmcd': [t['tkhd']['track_ID']]}, '%s: tref %s' % (what, v.get('tref')))
    e = t['stsd'][0]
    check(e['timescale'] == fps * 1000 and e['frame_duration'] == 1000 and e['number_of_frames'] == fps
          and e['reserved_byte'] == 0xCF and e['flags'] == 0 and e['size'] == 34,
          '%s: entry %s' % (what, e))
    check(t['tmcd_sample'] == frames, '%s: sample %d' % (what, t['tmcd_sample']))
    vd, vs = v['mdhd']['duration'], v['mdhd']['timescale']
    want = (vd * fps * 1000 + vs // 2) // vs
    if last == 1002:
        check(want == 8009, 'the duration is rounded: %d' % want)
    check(t['stts'] == [[1, want]] and t['mdhd']['timescale'] == fps * 1000,
          '%s: duration %s, want %d' % (what, t['stts'], want))
    check(t['tkhd']['flags'] == 3 and t['hdlr']['name'] == 'L-SMASH Timecode Handler',
          '%s: track mode and handler %s %s' % (what, t['tkhd'], t['hdlr']))
    check(t['gmin']['graphics_mode'] == 64 and t['tcmi']['text_size'] == 12,
          '%s: base header and text display %s %s' % (what, t.get('gmin'), t.get('tcmi')))


def case_timecode(tmp):
    ref, samples = reference_samples(tmp)
    timecode_checks(tmp, samples, '01:00:00:00', 25, '25/1', 90000, 1000)
    # 9 x 1001 + 1002 ticks of 30000 are 8008.8 ticks of 24000: rounded up.
    timecode_checks(tmp, samples, '23:59:59:23', 24, '30000/1001', ((23 * 60 + 59) * 60 + 59) * 24 + 23,
                    1002)
    out = os.path.join(tmp, 'none.mov')
    run([MOVWRITE, '--random', '3', '--tc', '01:00:00:00@0', out])
    check(len(walk(out)['tracks']) == 1, 'fps 0: no timecode track')


def case_items(tmp):
    items = [('com.test.key%02d' % i, 'value %d' % i) for i in range(40)]
    items[3] = ('com.test.utf8', 'Grüße')
    items[17] = ('com.test.cjk', '日本')
    items[33] = ('com.test.quote', 'a "b"')
    items[35] = ('com.test.empty', '')
    items[37] = ('', 'no key')
    out = os.path.join(tmp, 'items.mov')
    run([MOVWRITE, '--random', '2'] + [a for k, v in items for a in ('--meta', '%s=%s' % (k, v))] + [out])
    kept = [(k, v) for k, v in items if k and v]
    check(len(kept) == 38, '38 items kept')
    probe = json.loads(run(['ffprobe', '-v', 'error', '-of', 'json', '-show_entries', 'format_tags', out]))
    tags = [(k, v) for k, v in probe['format']['tags'].items() if k.startswith('com.test.')]
    check(tags == kept, 'ffprobe lists the kept items in order: %s' % tags[:5])
    lines = run(['mediainfo', out]).decode().splitlines()
    info = [tuple(part.strip() for part in l.split(' : ', 1)) for l in lines if l.startswith('com.test.')]
    check(info == kept, 'mediainfo lists the kept items in order: %s' % info[:5])
    w = walk(out)
    check(not w['errors'], 'walk without errors: %s' % w['errors'])
    check(w['items'] == [{'type': '----', 'mean': 'com.apple.quicktime', 'name': k, 'data_type': 1,
                          'locale': 0, 'value': v} for k, v in kept], 'walk items: %s' % w['items'][:2])
    meta = [b for b in w['boxes'] if b['type'] == 'hdlr' and b['path'].startswith('moov/udta/meta')]
    check(len(meta) == 1 and meta[0]['fields']['subtype'] == 'mdir', 'meta handler mdir')


CASES = {'ffprobe': case_ffprobe, 'rewrap': case_rewrap, 'tables': case_tables, 'above4g': case_above4g,
         'soundtables': case_soundtables, 'offsets': case_offsets, 'timecode': case_timecode,
         'items': case_items}


def main():
    if len(sys.argv) != 2 or (sys.argv[1] not in CASES and not sys.argv[1].startswith('sound:')):
        sys.stderr.write(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        if sys.argv[1].startswith('sound:'):
            case_sound(tmp, sys.argv[1][len('sound:'):])
        else:
            CASES[sys.argv[1]](tmp)
    print('%s: %d failures' % (sys.argv[1], len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
