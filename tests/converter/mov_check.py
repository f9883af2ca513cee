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
"""
import json
import os
import random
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


CASES = {'ffprobe': case_ffprobe, 'rewrap': case_rewrap, 'tables': case_tables, 'above4g': case_above4g}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        CASES[sys.argv[1]](tmp)
    print('%s: %d failures' % (sys.argv[1], len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
