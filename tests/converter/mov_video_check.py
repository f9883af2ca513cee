#!/usr/bin/python3
"""H.264 and HEVC movies written by tools/movwrite --annexb from annexb_gen's
streams (libx264, libx265), read back by ffmpeg, ffprobe, mediainfo,
tools/mov_walk.py and tools/ps_dump.

usage: mov_video_check.py CASE, with CASE one of:
  stream:PRESET:HDR  the stream PRESET (annexb_gen) with --hdr HDR and
           --shift auto: a clean decode; codec tag, profile, pixel format,
           colour and HDR side data; packet times against the sidecar; the
           duration; mediainfo; the codec configuration against ps_dump
  edges    no sound, no timecode, shift 0: one track without edits or
           composition offsets; HEVC with B-frames: offsets and one edit
           starting at the shift; PQ without a light level: mdcv, no clli
  offsets  the finish's sample offsets of a B-frame HEVC movie interleaved
           with sound against ffprobe's packet positions, also past 4 GiB
"""
import json
import os
import re
import subprocess
import sys
import tempfile

BIN = os.environ.get('VX_BIN', '')
SRC = os.environ.get('VX_SRC', '')
MOVWRITE = os.path.join(BIN, 'movwrite')
ANNEXB_GEN = os.path.join(BIN, 'annexb_gen')
PS_DUMP = os.path.join(BIN, 'ps_dump')
FRAMES = 30
RATE = 25      # frames per second: time scale 25000, 1000 ticks a frame
TICK = 1000

# The checks, runner and readers of the CineForm, sound and item checks.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mov_check import check, failures, ffprobe_sections, run, walk  # noqa: E402


def make_stream(tmp, preset):
    """annexb_gen's stream of the preset; None (with a message) when the
    installed library cannot encode it."""
    codec = 'hevc' if preset.startswith('hevc') else 'h264'
    path = os.path.join(tmp, '%s.%s' % (preset, codec))
    r = subprocess.run([ANNEXB_GEN, '--preset', preset, '--frames', str(FRAMES), path], capture_output=True)
    if r.returncode == 3:
        print('SKIP %s: %s' % (preset, r.stderr.decode().strip()))
        return None
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode())
        sys.exit(1)
    return path


def sidecar(path):
    with open(path + '.txt') as f:
        return [tuple(int(x) for x in line.split()) for line in f if line.strip()]


def movwrite(stream, out, *args):
    return run([MOVWRITE, '--annexb', stream, '--rate', '%d/1' % RATE] + list(args) + [out])


def dump_sets(stream, hevc):
    """ps_dump's sets of a stream: a list of (title, [(name, value)])."""
    out = run([PS_DUMP, '--codec', 'hevc' if hevc else 'h264', stream]).decode()
    sets = []
    for line in out.splitlines():
        if ' = ' not in line:
            sets.append((line.strip(), []))
        elif sets:
            k, v = line.split(' = ', 1)
            sets[-1][1].append((k, int(v)))
    return sets


def first_set(sets, title):
    for t, fields in sets:
        if t == title:
            return fields
    return None


def units_of(path, hevc):
    """The NAL units of an Annex-B file, by type, in order."""
    data = open(path, 'rb').read()
    starts = [m.end() for m in re.finditer(b'\x00\x00\x01', data)]
    units = []
    for i, s in enumerate(starts):
        e = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        u = data[s:e].rstrip(b'\x00') if i + 1 < len(starts) else data[s:e]
        t = (u[0] >> 1) & 63 if hevc else u[0] & 31
        units.append((t, u))
    return units


def annexb_of(units_hex):
    return b''.join(b'\x00\x00\x00\x01' + bytes.fromhex(u) for u in units_hex)


# ps_dump lines that the colour rewrite of the SPS changes.
COLOUR_LINES = {'video_signal_type_present_flag', 'video_format', 'video_full_range_flag',
                'colour_description_present_flag', 'colour_primaries', 'transfer_characteristics',
                'matrix_coeffs', 'matrix_coefficients'}

# --hdr: codes (primaries, transfer, matrix) and ffprobe's names.
HDR = {'sdr': ((1, 1, 1), ('bt709', 'bt709', 'bt709')),
       'hlg': ((9, 18, 9), ('bt2020', 'arib-std-b67', 'bt2020nc')),
       'pq': ((9, 16, 9), ('bt2020', 'smpte2084', 'bt2020nc'))}
PROFILES = {'bframes0': 'High', 'bframes3': 'High', 'high': 'High', 'hevc-main': 'Main',
            'hevc-main10': 'Main 10'}
PIX_FMTS = {'hevc-main10': 'yuv420p10le'}


def check_hvcc(tmp, stream, hvcc, what):
    sets = dump_sets(stream, True)
    sps = dict(first_set(sets, 'Sequence Parameter Set'))
    pps = dict(first_set(sets, 'Picture Parameter Set'))
    names = [k for k, _ in first_set(sets, 'Sequence Parameter Set')]
    # The 44 bits after the four source flags, in the order ps_dump names
    # them (a name ending in _<n>bits covers n bits).
    fields = first_set(sets, 'Sequence Parameter Set')
    lo = names.index('general_frame_only_constraint_flag') + 1
    hi = names.index('general_level_idc')
    bits, width = 0, 0
    for k, v in fields[lo:hi]:
        m = re.search(r'_(\d+)bits$', k)
        n = int(m.group(1)) if m else 1
        bits, width = bits << n | v, width + n
    check(width == 44, '%s: ps_dump names 44 constraint bits (%d)' % (what, width))
    flags48 = (sps['general_progressive_source_flag'] << 47 | sps['general_interlaced_source_flag'] << 46 |
               sps['general_non_packed_constraint_flag'] << 45 |
               sps['general_frame_only_constraint_flag'] << 44 | bits)
    compat = 0
    for j in range(32):
        compat = compat << 1 | sps['general_profile_compatibility_flag[%d]' % j]
    min_seg = sps.get('min_spatial_segmentation_idc', 0)
    parallelism = 0
    if min_seg:
        wpp, tiles = pps['entropy_coding_sync_enabled_flag'], pps['tiles_enabled_flag']
        parallelism = 0 if wpp and tiles else 3 if wpp else 2 if tiles else 1
    want = {'version': 1, 'profile_space': sps['general_profile_space'], 'tier_flag': sps['general_tier_flag'],
            'profile_idc': sps['general_profile_idc'], 'profile_compatibility_flags': compat,
            'constraint_indicator_flags': flags48, 'level_idc': sps['general_level_idc'],
            'min_spatial_segmentation_idc': min_seg, 'parallelism_type': parallelism,
            'chroma_format': sps['chroma_format_idc'], 'bit_depth_luma_minus8': sps['bit_depth_luma_minus8'],
            'bit_depth_chroma_minus8': sps['bit_depth_chroma_minus8'],
            'num_temporal_layers': sps['sps_max_sub_layers_minus1'] + 1,
            'temporal_id_nested': sps['sps_temporal_id_nesting_flag'], 'length_size': 4,
            'avg_frame_rate': 0, 'constant_frame_rate': 0, 'trailing_bytes': 0,
            'reserved_bits': [15, 63, 63, 31, 31]}
    got = {k: hvcc[k] for k in want}
    check(got == want, '%s: hvcC %s, ps_dump %s' % (what, got, want))
    arrays = hvcc['arrays']
    check([(a['nal_unit_type'], a['completeness'], len(a['units'])) for a in arrays] ==
          [(32, 1, 1), (33, 1, 1), (34, 1, 1)], '%s: hvcC arrays VPS, SPS, PPS once, complete' % what)
    check_array_sets(tmp, stream, True, [a['units'][0] for a in arrays], [32, 33, 34], what)


def check_array_sets(tmp, stream, hevc, units, types, what):
    """The record's sets are the stream's first ones; the SPS only differs in
    the colour the rewrite put into it."""
    first = {}
    for t, u in units_of(stream, hevc):
        first.setdefault(t, u)
    sps_type = 33 if hevc else 7
    for t, u in zip(types, units):
        if t != sps_type:
            check(bytes.fromhex(u) == first.get(t), '%s: set of type %d equals the stream\'s' % (what, t))
    rec = os.path.join(tmp, 'record.bin')
    with open(rec, 'wb') as f:
        f.write(annexb_of(units))
    a = first_set(dump_sets(rec, hevc), 'Sequence Parameter Set')
    b = first_set(dump_sets(stream, hevc), 'Sequence Parameter Set')
    strip = lambda fs: [(k, v) for k, v in fs if k not in COLOUR_LINES]
    check(a is not None and strip(a) == strip(b), '%s: the record\'s SPS reads as the stream\'s' % what)
    return a


def check_avcc(tmp, stream, avcc, hdr, what):
    sps = dict(first_set(dump_sets(stream, False), 'Sequence Parameter Set'))
    compat = 0
    for i in range(6):
        compat = compat << 1 | sps['constraint_set%d_flag' % i]
    compat = compat << 2 | sps['reserved_zero_2bits']
    want = {'version': 1, 'profile_idc': sps['profile_idc'], 'profile_compatibility': compat,
            'level_idc': sps['level_idc'], 'length_size': 4, 'trailing_bytes': 0}
    if sps['profile_idc'] in (100, 110, 122, 144):
        want.update({'chroma_format': sps['chroma_format_idc'],
                     'bit_depth_luma_minus8': sps['bit_depth_luma_minus8'],
                     'bit_depth_chroma_minus8': sps['bit_depth_chroma_minus8'], 'sps_ext': 0})
    got = {k: avcc.get(k) for k in want}
    check(got == want and 'chroma_format' in want, '%s: avcC %s, ps_dump %s' % (what, got, want))
    check(len(avcc['sps']) == 1 and len(avcc['pps']) == 1, '%s: one SPS and one PPS' % what)
    a = check_array_sets(tmp, stream, False, avcc['sps'] + avcc['pps'], [7, 8], what)
    codes = HDR[hdr][0]
    got_codes = a and dict(a)
    check(got_codes and (got_codes.get('colour_primaries'), got_codes.get('transfer_characteristics'),
                         got_codes.get('matrix_coefficients')) == codes,
          '%s: the record\'s SPS carries the colour %s' % (what, codes))


def case_stream(tmp, preset, hdr):
    stream = make_stream(tmp, preset)
    if not stream:
        return
    hevc = preset.startswith('hevc')
    what = '%s %s' % (preset, hdr)
    out = os.path.join(tmp, 'v.mov')
    extra = ['--light', '512:300'] if hdr == 'pq' else []
    movwrite(stream, out, '--hdr', hdr, '--shift', 'auto', *extra)
    r = subprocess.run(['ffmpeg', '-v', 'error', '-i', out, '-f', 'null', '-'], capture_output=True)
    check(r.returncode == 0 and not r.stdout and not r.stderr, '%s: ffmpeg decodes without a word: %s'
          % (what, r.stderr[:300]))

    st = [s for name, s in ffprobe_sections(out, '-show_streams') if name == 'STREAM']
    check(len(st) == 1, '%s: one stream' % what)
    s = st[0] if st else {}
    names = HDR[hdr][1]
    got = (s.get('codec_tag_string'), s.get('profile'), s.get('pix_fmt'), s.get('color_primaries'),
           s.get('color_transfer'), s.get('color_space'), s.get('color_range'))
    want = ('hvc1' if hevc else 'avc1', PROFILES[preset], PIX_FMTS.get(preset, 'yuv420p')) + names + ('tv',)
    check(got == want, '%s: ffprobe stream %s, want %s' % (what, got, want))
    sides = [sd for name, sd in ffprobe_sections(out, '-show_streams') if name == 'SIDE_DATA']
    kinds = [sd.get('side_data_type') for sd in sides]
    if hdr == 'pq':
        md = [sd for sd in sides if sd.get('side_data_type') == 'Mastering display metadata']
        cl = [sd for sd in sides if sd.get('side_data_type') == 'Content light level metadata']
        m = md[0] if md else {}
        check(md and (m.get('red_x'), m.get('red_y'), m.get('green_x'), m.get('green_y'), m.get('blue_x'),
                      m.get('blue_y'), m.get('white_point_x'), m.get('white_point_y'), m.get('max_luminance'),
                      m.get('min_luminance')) ==
              ('34000/50000', '16000/50000', '13250/50000', '34500/50000', '7500/50000', '3000/50000',
               '15635/50000', '16450/50000', '10000000/10000', '1/10000'),
              '%s: mastering display (Display P3, D65, 1000, 0.0001): %s' % (what, m))
        c = cl[0] if cl else {}
        check((c.get('max_content'), c.get('max_average')) == ('512', '300'), '%s: light level %s' % (what, c))
    else:
        check('Mastering display metadata' not in kinds and 'Content light level metadata' not in kinds,
              '%s: no HDR side data: %s' % (what, kinds))

    # Packets in decode order: the sidecar's presentation times (the edit takes
    # the shift off), rising decode times, the first shown frame at 0.
    side = sidecar(stream)
    pk = [p for name, p in ffprobe_sections(out, '-show_packets') if name == 'PACKET']
    first = min(p for _, p, _, _ in side)
    check([int(p['pts']) for p in pk] == [(pts - first) * TICK for _, pts, _, _ in side],
          '%s: packet pts equal the sidecar\'s times: %s' % (what, [p['pts'] for p in pk][:8]))
    dts = [int(p['dts']) for p in pk]
    check(all(a < b for a, b in zip(dts, dts[1:])), '%s: dts rise' % what)
    check(min(int(p['pts']) for p in pk) == 0, '%s: the first shown frame at 0' % what)
    check([p['flags'].startswith('K') for p in pk] == [k == 1 for _, _, _, k in side], '%s: key flags' % what)
    fmt = [f for name, f in ffprobe_sections(out, '-show_format') if name == 'FORMAT'][0]
    check(abs(float(fmt['duration']) - FRAMES / RATE) < 1e-6, '%s: duration %s' % (what, fmt['duration']))

    info = json.loads(run(['mediainfo', '--Output=JSON', out]))
    video = [t for t in info['media']['track'] if t['@type'] == 'Video']
    v = video[0] if video else {}
    check(v.get('Format') == ('HEVC' if hevc else 'AVC') and
          str(v.get('Format_Profile', '')).startswith(PROFILES[preset]),
          '%s: mediainfo %s %s' % (what, v.get('Format'), v.get('Format_Profile')))
    if hdr == 'pq':
        text = run(['mediainfo', out]).decode()
        check(re.search(r'HDR format\s+: SMPTE ST 2086', text) and
              re.search(r'Maximum Content Light Level\s+: 512 cd/m2', text) and
              re.search(r'Maximum Frame-Average Light Level\s+: 300 cd/m2', text),
              '%s: mediainfo HDR format and light levels' % what)

    w = walk(out)
    check(not w['errors'], '%s: walk without errors: %s' % (what, w['errors']))
    t = w['tracks'][0]
    e = t['stsd'][0]
    kids = {c['type']: c for c in e['children']}
    order = ['hvcC' if hevc else 'avcC', 'colr', 'pasp'] + (['mdcv', 'clli'] if hdr == 'pq' else [])
    check([c['type'] for c in e['children']] == order,
          '%s: entry children %s' % (what, [c['type'] for c in e['children']]))
    check(e['type'] == ('hvc1' if hevc else 'avc1') and e['depth'] == 24 and e['color_table_id'] == -1 and
          e['horizontal_resolution'] == 72.0 and e['compressor_name'] == ('HEVC Coding' if hevc else 'AVC Coding'),
          '%s: visual entry %s' % (what, {k: e[k] for k in ('type', 'depth', 'compressor_name')}))
    codes = HDR[hdr][0]
    check(kids.get('colr') == {'type': 'colr', 'size': 19, 'colour_type': 'nclx', 'primaries': codes[0],
                               'transfer': codes[1], 'matrix': codes[2], 'full_range': 0},
          '%s: colr %s' % (what, kids.get('colr')))
    check(kids.get('pasp', {}).get('h_spacing') == 1 and kids.get('pasp', {}).get('v_spacing') == 1,
          '%s: pasp 1:1' % what)
    if hdr == 'pq':
        check(kids.get('clli') == {'type': 'clli', 'size': 12, 'max_cll': 512, 'max_fall': 300},
              '%s: clli %s' % (what, kids.get('clli')))
    if hevc:
        check_hvcc(tmp, stream, kids['hvcC'], what)
    else:
        check_avcc(tmp, stream, kids['avcC'], hdr, what)


def case_edges(tmp):
    # No sound, no timecode, no reordering: shift 0, one track, no edit list.
    stream = make_stream(tmp, 'bframes0')
    if stream:
        out = os.path.join(tmp, 'plain.mov')
        movwrite(stream, out, '--shift', 'auto')
        w = walk(out)
        check(len(w['tracks']) == 1, 'bframes0: one track')
        t = w['tracks'][0]
        boxes = [b['type'] for b in w['boxes']]
        check('edts' not in boxes and 'ctts' not in t, 'bframes0: no edit list, no offsets: %s' % boxes)
        check(t['tkhd']['duration'] == FRAMES * TICK and t['mdhd']['duration'] == FRAMES * TICK,
              'bframes0: track and media last the frames')
    # HEVC with B-frames: offsets and one edit from the shift.
    stream = make_stream(tmp, 'hevc-main')
    if stream:
        side = sidecar(stream)
        depth = max(n - (pts - min(p for _, p, _, _ in side)) for n, (_, pts, _, _) in enumerate(side))
        check(depth > 0, 'hevc-main reorders')
        out = os.path.join(tmp, 'b.mov')
        movwrite(stream, out, '--shift', 'auto')
        t = walk(out)['tracks'][0]
        shift = depth * TICK
        check('ctts' in t and t['elst'] == {'version': 0, 'entries': [
            {'duration': FRAMES * TICK, 'media_time': shift, 'rate': 1.0}]},
            'hevc-main: ctts and one edit at the shift %d: %s' % (shift, t.get('elst')))
        expanded = [o for c, o in t['ctts'] for _ in range(c)]
        first = min(p for _, p, _, _ in side)
        check(expanded == [(pts - first) * TICK + shift - n * TICK for n, (_, pts, _, _) in enumerate(side)],
              'hevc-main: composition offsets')
        check(t['mdhd']['duration'] == FRAMES * TICK and t['tkhd']['duration'] == FRAMES * TICK
              and sum(c * d for c, d in t['stts']) == FRAMES * TICK,
              'hevc-main: the media and the track last the frames: %s %s %s' % (t['mdhd'], t['tkhd'], t['stts']))
        # Readers take the frame rate from the sample durations.
        st = [s for name, s in ffprobe_sections(out, '-show_streams') if name == 'STREAM']
        rates = [(s.get('avg_frame_rate'), s.get('r_frame_rate'), s.get('nb_frames')) for s in st]
        check(rates == [('%d/1' % RATE, '%d/1' % RATE, str(FRAMES))],
              'hevc-main: ffprobe frame rates and count: %s' % rates)
        # A fixed shift beyond the reorder moves the edit with it.
        movwrite(stream, out, '--shift', str(shift + 500))
        t = walk(out)['tracks'][0]
        check(t['elst']['entries'] == [{'duration': FRAMES * TICK, 'media_time': shift + 500, 'rate': 1.0}],
              'hevc-main: --shift N: %s' % t['elst'])
    # PQ without a light level: mastering data only.
    stream = make_stream(tmp, 'hevc-main10')
    if stream:
        out = os.path.join(tmp, 'm.mov')
        movwrite(stream, out, '--hdr', 'pq', '--peak', '4000', '--shift', 'auto')
        kids = {c['type']: c for c in walk(out)['tracks'][0]['stsd'][0]['children']}
        check('mdcv' in kids and 'clli' not in kids and kids['mdcv']['max_luminance'] == 40000000 and
              kids['mdcv']['min_luminance'] == 1, 'PQ without a light level: %s' % sorted(kids))
        sides = [sd.get('side_data_type') for name, sd in ffprobe_sections(out, '-show_streams')
                 if name == 'SIDE_DATA']
        check(sides == ['Mastering display metadata'], 'ffprobe: mastering data only: %s' % sides)


def case_offsets(tmp):
    stream = make_stream(tmp, 'hevc-main')
    if not stream:
        return
    for hole in (0, 5):
        out = os.path.join(tmp, 'o.mov')
        args = ['--shift', 'auto', '--pcm', '48000:2:16:72000', '--interleave', '--offsets']
        if hole:
            args += ['--hole-gib', str(hole)]
        listed = [int(x) for x in movwrite(stream, out, *args).decode().split()]
        pos = [int(p['pos']) for name, p in ffprobe_sections(out, '-show_packets')
               if name == 'PACKET' and p.get('codec_type') == 'video']
        what = 'hole %d GiB' % hole
        check(len(listed) == FRAMES and listed == pos, '%s: offsets equal the packet positions' % what)
        w = walk(out)
        v = w['tracks'][0]
        check(len(w['tracks']) == 2 and len(w['tracks'][1]['stco' if not hole else 'co64']) > 1,
              '%s: sound between the video' % what)
        if hole:
            check(min(listed) > 1 << 32 and 'co64' in v, '%s: offsets above 2^32 in co64' % what)
        r = subprocess.run(['ffmpeg', '-v', 'error', '-i', out, '-f', 'null', '-'], capture_output=True)
        check(r.returncode == 0 and not r.stderr, '%s: clean decode: %s' % (what, r.stderr[:300]))


def main():
    arg = sys.argv[1] if len(sys.argv) == 2 else ''
    with tempfile.TemporaryDirectory() as tmp:
        if arg.startswith('stream:') and len(arg.split(':')) == 3:
            _, preset, hdr = arg.split(':')
            case_stream(tmp, preset, hdr)
        elif arg == 'edges':
            case_edges(tmp)
        elif arg == 'offsets':
            case_offsets(tmp)
        else:
            sys.stderr.write(__doc__)
            return 2
    print('%s: %d failures' % (arg, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
