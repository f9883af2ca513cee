#!/usr/bin/python3
"""mov_walk.py [--json] FILE: walks a QuickTime movie file and prints its box
tree (offset, size, type) with the movie, track, media and handler headers,
the edit list, the media information headers (video, sound, base with
timecode display), track references, the sample descriptions (video with
avcC/hvcC and their parameter-set arrays, colr nclc/nclx, pasp, mdcv, clli;
sound versions 0-2; timecode), the sample tables (ctts included), the timecode
sample and the metadata items decoded.

Written from the QuickTime file layout: a box is a 32-bit big-endian size and
a four-character type (size 1: a 64-bit size follows; size 0: the box runs to
the end of its parent). Media data is never read, so huge sparse files walk
quickly. --json prints one JSON object instead of the text tree."""
import json
import struct
import sys

# Boxes whose body is a list of boxes.
CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'dinf', b'edts', b'udta', b'gmhd',
              b'ilst'}
# Sample tables: entry layout, and whether an entry is a single number.
TABLES = {b'stts': ('>II', False), b'ctts': ('>Ii', False), b'stss': ('>I', True),
          b'stsc': ('>III', False), b'stco': ('>I', True), b'co64': ('>Q', True)}
# Boxes whose body is read and decoded (bounded: they live in the movie box).
MAX_LEAF = 1 << 30


def fourcc(b):
    return b.decode('latin-1')


def fixed16(v):
    return v / 65536.0


class Walker:
    def __init__(self, f, size):
        self.f = f
        self.file_size = size
        self.boxes = []
        self.tracks = []
        self.mvhd = None
        self.mdat = []
        self.items = []
        self.errors = []

    def read_at(self, offset, n):
        self.f.seek(offset)
        data = self.f.read(n)
        if len(data) != n:
            raise ValueError('short read at %d' % offset)
        return data

    def headers(self, start, end):
        """Yields (offset, size, header size, type) of the boxes in [start, end)."""
        pos = start
        while pos + 8 <= end:
            size, typ = struct.unpack('>I4s', self.read_at(pos, 8))
            head = 8
            if size == 1:
                if pos + 16 > end:
                    self.errors.append('box at %d: 64-bit size cut off' % pos)
                    return
                size = struct.unpack('>Q', self.read_at(pos + 8, 8))[0]
                head = 16
            elif size == 0:
                size = end - pos
            if size < head or pos + size > end:
                self.errors.append('box %s at %d: size %d does not fit' % (fourcc(typ), pos, size))
                return
            yield pos, size, head, typ
            pos += size
        if pos != end:
            self.errors.append('%d stray bytes at %d' % (end - pos, pos))

    def walk(self, start, end, depth, path, track):
        for pos, size, head, typ in self.headers(start, end):
            name = fourcc(typ)
            entry = {'offset': pos, 'size': size, 'type': name, 'depth': depth,
                     'path': '/'.join(path + [name])}
            self.boxes.append(entry)
            body_at, body_end = pos + head, pos + size
            if typ == b'mdat':
                self.mdat.append({'offset': pos, 'size': size, 'header': head,
                                  'payload_offset': body_at})
                continue
            if typ == b'trak':
                track = {}
                self.tracks.append(track)
            if typ in CONTAINERS or (typ == b'tmcd' and path and path[-1] == 'gmhd'):
                self.walk(body_at, body_end, depth + 1, path + [name], track)
                continue
            if typ == b'meta':
                # iTunes-style metadata is a full box; QuickTime's own is not.
                head_of_child = self.read_at(body_at, 8) if body_end - body_at >= 8 else b''
                skip = 0 if head_of_child[4:8] in (b'hdlr', b'keys', b'ilst') else 4
                self.walk(body_at + skip, body_end, depth + 1, path + [name], track)
                continue
            if path and path[-1] == 'ilst':
                self.item(body_at, body_end, depth + 1, path + [name], name)
                continue
            if size - head > MAX_LEAF:
                continue
            body = self.read_at(body_at, body_end - body_at)
            try:
                decoded = self.decode(typ, body, track, path)
            except (struct.error, ValueError, IndexError) as e:
                self.errors.append('%s at %d: %s' % (name, pos, e))
                decoded = None
            if decoded is not None:
                entry['fields'] = decoded

    # Leaf decoders: each returns a dict of fields (also stored in the track).
    def decode(self, typ, b, track, path):
        if typ == b'ftyp':
            major, minor = struct.unpack_from('>4sI', b)
            compat = [fourcc(b[i:i + 4]) for i in range(8, len(b) - 3, 4)]
            return {'major_brand': fourcc(major), 'minor_version': minor, 'compatible': compat}
        if typ == b'mvhd':
            d = self.header_times(b)
            d['rate'] = fixed16(struct.unpack_from('>I', b, d.pop('_at'))[0])
            d['next_track_ID'] = struct.unpack_from('>I', b, len(b) - 4)[0]
            self.mvhd = d
            return d
        if typ == b'tkhd':
            version, flags = b[0], int.from_bytes(b[1:4], 'big')
            if version == 1:
                _, _, tid, _, dur = struct.unpack_from('>QQIIQ', b, 4)
                at = 36
            else:
                _, _, tid, _, dur = struct.unpack_from('>IIIII', b, 4)
                at = 24
            at += 8
            layer, group, volume = struct.unpack_from('>hhH', b, at)
            w, h = struct.unpack_from('>II', b, len(b) - 8)
            d = {'version': version, 'flags': flags, 'track_ID': tid, 'duration': dur,
                 'layer': layer, 'alternate_group': group, 'volume': volume / 256.0,
                 'width': fixed16(w), 'height': fixed16(h)}
            track['tkhd'] = d
            return d
        if typ == b'mdhd':
            d = self.header_times(b)
            at = d.pop('_at')
            d['language'], d['quality'] = struct.unpack_from('>HH', b, at)
            track['mdhd'] = d
            return d
        if typ == b'hdlr':
            ctype, subtype = struct.unpack_from('>4s4s', b, 4)
            raw = b[24:]
            # QuickTime names are Pascal strings; some writers use C strings.
            if raw and raw[0] == len(raw) - 1:
                name = raw[1:]
            else:
                name = raw.split(b'\0')[0]
            d = {'component_type': fourcc(ctype), 'subtype': fourcc(subtype),
                 'name': name.decode('utf-8', 'replace')}
            if 'mdia' in path and 'minf' not in path:
                track['hdlr'] = d
            return d
        if typ == b'vmhd':
            mode, r, g, bl = struct.unpack_from('>HHHH', b, 4)
            d = {'flags': int.from_bytes(b[1:4], 'big'), 'graphics_mode': mode, 'opcolor': [r, g, bl]}
            track['vmhd'] = d
            return d
        if typ == b'smhd':
            d = {'balance': struct.unpack_from('>h', b, 4)[0]}
            track['smhd'] = d
            return d
        if typ == b'gmin':
            mode, r, g, bl, bal = struct.unpack_from('>HHHHh', b, 4)
            d = {'graphics_mode': mode, 'opcolor': [r, g, bl], 'balance': bal}
            track['gmin'] = d
            return d
        if typ == b'tcmi':
            font, face, size, _ = struct.unpack_from('>HHHH', b, 4)
            fg = list(struct.unpack_from('>HHH', b, 12))
            bg = list(struct.unpack_from('>HHH', b, 18))
            n = b[24]
            d = {'text_font': font, 'text_face': face, 'text_size': size, 'text_color': fg,
                 'background_color': bg, 'font_name': b[25:25 + n].decode('latin-1')}
            track['tcmi'] = d
            return d
        if typ == b'tref':
            refs, at = {}, 0
            while at + 8 <= len(b):
                size, rtyp = struct.unpack_from('>I4s', b, at)
                if size < 8 or at + size > len(b):
                    raise ValueError('reference box size %d' % size)
                refs.setdefault(fourcc(rtyp), []).extend(
                    struct.unpack_from('>%dI' % ((size - 8) // 4), b, at + 8))
                at += size
            track['tref'] = refs
            return refs
        if typ == b'dref':
            n = struct.unpack_from('>I', b, 4)[0]
            refs, at = [], 8
            for _ in range(n):
                size, rtyp = struct.unpack_from('>I4s', b, at)
                refs.append({'type': fourcc(rtyp), 'flags': int.from_bytes(b[at + 9:at + 12], 'big')})
                at += size
            return {'entries': refs}
        if typ == b'stsd':
            return self.decode_stsd(b, track)
        if typ == b'elst':
            version, n = b[0], struct.unpack_from('>I', b, 4)[0]
            fmt = '>QqI' if version == 1 else '>IiI'
            step = struct.calcsize(fmt)
            if 8 + n * step > len(b):
                raise ValueError('edit list of %d entries does not fit' % n)
            edits = [{'duration': dur, 'media_time': mt, 'rate': fixed16(rate)}
                     for dur, mt, rate in (struct.unpack_from(fmt, b, 8 + i * step) for i in range(n))]
            d = {'version': version, 'entries': edits}
            track['elst'] = d
            return d
        if typ in TABLES:
            fmt, single = TABLES[typ]
            d = self.table(b, fmt)
            if single:
                d = [e[0] for e in d]
            track[fourcc(typ)] = d
            return {'entries': d}
        if typ == b'stsz':
            size, count = struct.unpack_from('>II', b, 4)
            sizes = list(struct.unpack_from('>%dI' % count, b, 12)) if size == 0 else None
            d = {'sample_size': size, 'count': count, 'sizes': sizes}
            track['stsz'] = d
            return d
        return None

    def header_times(self, b):
        version = b[0]
        if version == 1:
            ctime, mtime, scale, dur = struct.unpack_from('>QQIQ', b, 4)
            at = 32
        else:
            ctime, mtime, scale, dur = struct.unpack_from('>IIII', b, 4)
            at = 20
        return {'version': version, 'creation_time': ctime, 'modification_time': mtime,
                'timescale': scale, 'duration': dur, '_at': at}

    def table(self, b, fmt):
        n = struct.unpack_from('>I', b, 4)[0]
        step = struct.calcsize(fmt)
        if 8 + n * step > len(b):
            raise ValueError('table of %d entries does not fit' % n)
        return [list(struct.unpack_from(fmt, b, 8 + i * step)) for i in range(n)]

    def decode_stsd(self, b, track):
        n = struct.unpack_from('>I', b, 4)[0]
        handler = track.get('hdlr', {}).get('subtype')
        entries, at = [], 8
        for _ in range(n):
            size, typ = struct.unpack_from('>I4s', b, at)
            if size < 16 or at + size > len(b):
                raise ValueError('sample entry size %d' % size)
            body = b[at + 8:at + size]
            e = {'type': fourcc(typ), 'size': size,
                 'data_reference_index': struct.unpack_from('>H', body, 6)[0]}
            if handler == 'vide':
                e.update(self.video_entry(body))
            elif handler == 'soun':
                e.update(self.sound_entry(body))
            elif handler == 'tmcd' and typ == b'tmcd':
                flags, scale, frame_duration, frames, last = struct.unpack_from('>4xIIIBB', body, 8)
                e.update({'flags': flags, 'timescale': scale, 'frame_duration': frame_duration,
                          'number_of_frames': frames, 'reserved_byte': last})
            entries.append(e)
            at += size
        track['stsd'] = entries
        return {'entries': entries}

    def sound_entry(self, body):
        version, revision, vendor = struct.unpack_from('>HH4s', body, 8)
        e = {'version': version, 'revision': revision, 'vendor': fourcc(vendor)}
        if version == 2:
            (a3, a16, am2, a0, a65536, struct_size, rate, channels, a7f, bits, flags,
             bytes_per_packet, frames_per_packet) = struct.unpack_from('>HHhHIIdIIIIII', body, 16)
            e.update({'fixed': [a3, a16, am2, a0, a65536, a7f], 'struct_size': struct_size,
                      'sample_rate': rate, 'channels': channels, 'bits_per_channel': bits,
                      'format_flags': flags, 'bytes_per_packet': bytes_per_packet,
                      'frames_per_packet': frames_per_packet})
            return e
        channels, bits, compression, packet, rate = struct.unpack_from('>HHhHI', body, 16)
        e.update({'channels': channels, 'sample_size': bits, 'compression_id': compression,
                  'packet_size': packet, 'sample_rate': fixed16(rate)})
        if version == 1:
            spp, bpp, bpf, bps = struct.unpack_from('>IIII', body, 36)
            e.update({'samples_per_packet': spp, 'bytes_per_packet': bpp, 'bytes_per_frame': bpf,
                      'bytes_per_sample': bps})
        return e

    def item(self, start, end, depth, path, name):
        """One metadata item of an ilst: a custom '----' item with mean, name
        and data, or a plain item with data."""
        item = {'type': name}
        for pos, size, head, typ in self.headers(start, end):
            self.boxes.append({'offset': pos, 'size': size, 'type': fourcc(typ), 'depth': depth,
                               'path': '/'.join(path + [fourcc(typ)])})
            body = self.read_at(pos + head, size - head)
            if typ in (b'mean', b'name'):
                item[fourcc(typ)] = body[4:].decode('utf-8', 'replace')
            elif typ == b'data' and len(body) >= 8:
                item['data_type'] = int.from_bytes(body[1:4], 'big')
                item['locale'] = struct.unpack_from('>I', body, 4)[0]
                item['value'] = body[8:].decode('utf-8', 'replace') if item['data_type'] == 1 \
                    else body[8:].hex()
        self.items.append(item)

    def timecode_samples(self):
        """The 4-byte frame number of each timecode track's first sample."""
        for t in self.tracks:
            chunks = t.get('stco') or t.get('co64')
            if t.get('hdlr', {}).get('subtype') != 'tmcd' or not chunks:
                continue
            try:
                t['tmcd_sample'] = struct.unpack('>I', self.read_at(chunks[0], 4))[0]
            except ValueError as e:
                self.errors.append('timecode sample: %s' % e)

    def video_entry(self, body):
        (version, revision, vendor, tq, sq, w, h, hres, vres, dsize,
         frames) = struct.unpack_from('>HH4sIIHHIIIH', body, 8)
        name_len = min(body[42], 31)
        depth, ctab = struct.unpack_from('>Hh', body, 74)
        e = {'version': version, 'revision': revision, 'vendor': fourcc(vendor),
             'temporal_quality': tq, 'spatial_quality': sq, 'width': w, 'height': h,
             'horizontal_resolution': fixed16(hres), 'vertical_resolution': fixed16(vres),
             'data_size': dsize, 'frame_count': frames,
             'compressor_name': body[43:43 + name_len].decode('latin-1'),
             'depth': depth, 'color_table_id': ctab, 'children': []}
        at = 78
        while at + 8 <= len(body):
            size, typ = struct.unpack_from('>I4s', body, at)
            if size < 8 or at + size > len(body):
                raise ValueError('child of the video entry: size %d' % size)
            child = {'type': fourcc(typ), 'size': size}
            inner = body[at + 8:at + size]
            if typ == b'colr' and inner[:4] in (b'nclc', b'nclx'):
                child['colour_type'] = fourcc(inner[:4])
                child['primaries'], child['transfer'], child['matrix'] = \
                    struct.unpack_from('>HHH', inner, 4)
                if inner[:4] == b'nclx':
                    child['full_range'] = inner[10] >> 7
            elif typ in ENTRY_CHILDREN:
                child.update(ENTRY_CHILDREN[typ](inner))
            e['children'].append(child)
            at += size
        return e


def avcc(b):
    """The AVC decoder configuration record."""
    d = {'version': b[0], 'profile_idc': b[1], 'profile_compatibility': b[2], 'level_idc': b[3],
         'length_size': (b[4] & 3) + 1}
    at = 5
    for key, mask in (('sps', 31), ('pps', 255)):
        n = b[at] & mask
        at += 1
        units = []
        for _ in range(n):
            size = struct.unpack_from('>H', b, at)[0]
            units.append(b[at + 2:at + 2 + size].hex())
            if at + 2 + size > len(b):
                raise ValueError('avcC: %s cut off' % key)
            at += 2 + size
        d[key] = units
    if at + 4 <= len(b):
        d['chroma_format'] = b[at] & 3
        d['bit_depth_luma_minus8'] = b[at + 1] & 7
        d['bit_depth_chroma_minus8'] = b[at + 2] & 7
        d['sps_ext'] = b[at + 3]
        at += 4
    d['trailing_bytes'] = len(b) - at
    return d


def hvcc(b):
    """The HEVC decoder configuration record with its arrays."""
    if len(b) < 23:
        raise ValueError('hvcC of %d bytes' % len(b))
    d = {'version': b[0], 'profile_space': b[1] >> 6, 'tier_flag': (b[1] >> 5) & 1,
         'profile_idc': b[1] & 31, 'profile_compatibility_flags': struct.unpack_from('>I', b, 2)[0],
         'constraint_indicator_flags': int.from_bytes(b[6:12], 'big'), 'level_idc': b[12],
         'min_spatial_segmentation_idc': struct.unpack_from('>H', b, 13)[0] & 0xFFF,
         'parallelism_type': b[15] & 3, 'chroma_format': b[16] & 3,
         'bit_depth_luma_minus8': b[17] & 7, 'bit_depth_chroma_minus8': b[18] & 7,
         'avg_frame_rate': struct.unpack_from('>H', b, 19)[0], 'constant_frame_rate': b[21] >> 6,
         'num_temporal_layers': (b[21] >> 3) & 7, 'temporal_id_nested': (b[21] >> 2) & 1,
         'length_size': (b[21] & 3) + 1,
         'reserved_bits': [b[13] >> 4, b[15] >> 2, b[16] >> 2, b[17] >> 3, b[18] >> 3]}
    at, arrays = 23, []
    for _ in range(b[22]):
        completeness, typ = b[at] >> 7, b[at] & 63
        n = struct.unpack_from('>H', b, at + 1)[0]
        at += 3
        units = []
        for _ in range(n):
            size = struct.unpack_from('>H', b, at)[0]
            if at + 2 + size > len(b):
                raise ValueError('hvcC: unit cut off')
            units.append(b[at + 2:at + 2 + size].hex())
            at += 2 + size
        arrays.append({'completeness': completeness, 'nal_unit_type': typ, 'units': units})
    d['arrays'] = arrays
    d['trailing_bytes'] = len(b) - at
    return d


def mdcv(b):
    """Mastering display colour volume: primaries in the order green, blue,
    red, then white, maximum and minimum luminance."""
    v = struct.unpack('>8HII', b)
    return {'primaries': [list(v[0:2]), list(v[2:4]), list(v[4:6])], 'white': list(v[6:8]),
            'max_luminance': v[8], 'min_luminance': v[9]}


ENTRY_CHILDREN = {
    b'avcC': avcc,
    b'hvcC': hvcc,
    b'pasp': lambda b: dict(zip(('h_spacing', 'v_spacing'), struct.unpack('>II', b))),
    b'mdcv': mdcv,
    b'clli': lambda b: dict(zip(('max_cll', 'max_fall'), struct.unpack('>HH', b))),
}


def walk(path):
    with open(path, 'rb') as f:
        f.seek(0, 2)
        size = f.tell()
        w = Walker(f, size)
        w.walk(0, size, 0, [], None)
        w.timecode_samples()
    return {'file_size': size, 'boxes': w.boxes, 'mvhd': w.mvhd, 'tracks': w.tracks,
            'mdat': w.mdat, 'items': w.items, 'errors': w.errors}


def print_text(result):
    for box in result['boxes']:
        line = '%s%s offset %d size %d' % ('  ' * box['depth'], box['type'], box['offset'], box['size'])
        fields = box.get('fields')
        if fields:
            text = json.dumps(fields, ensure_ascii=False)
            if len(text) > 400:
                text = text[:400] + '...'
            line += ' ' + text
        print(line)
    for t in result['tracks']:
        if 'tmcd_sample' in t:
            print('timecode track %s: sample %d' % (t.get('tkhd', {}).get('track_ID'), t['tmcd_sample']))
    for item in result['items']:
        print('item ' + json.dumps(item, ensure_ascii=False))
    for e in result['errors']:
        print('error: ' + e)


def main():
    args = sys.argv[1:]
    as_json = '--json' in args
    args = [a for a in args if a != '--json']
    if len(args) != 1:
        sys.stderr.write('usage: mov_walk.py [--json] FILE\n')
        return 2
    result = walk(args[0])
    if as_json:
        print(json.dumps(result, ensure_ascii=False))
    else:
        print_text(result)
    return 1 if result['errors'] else 0


if __name__ == '__main__':
    sys.exit(main())
