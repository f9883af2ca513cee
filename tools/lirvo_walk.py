#!/usr/bin/python3
"""Independent .lirvo chunk walker.

Walks a .lirvo file chunk by chunk from offset 0, checks every chunk head
(CRC32C over bytes 0-11 and 16..length-1), every slice CRC of the frame
chunks, and the structure the index chunks, the end index and the trailer
describe. Prints one line per chunk and the errors, then "N errors".

  --list         only "offset tag sequence timestamp" per valid chunk
  --json         the whole report as one JSON object
  --audio-out F  writes the sound payloads (placed by first sample frame,
                 silence in gaps) to F
  --gyro-out F   writes the IMU samples of the gyro chunks to F, one line
                 each, "TIME_NS GX GY GZ AX AY AZ" (values as stored, %.9g),
                 sorted by time, then by collection order
  --no-slices    skip the slice CRCs (fast on huge sparse clips)

Exit status: 0 without errors, 1 with errors, 2 for usage or I/O errors.
"""
import json
import mmap
import os
import re
import struct
import sys

import crcmod.predefined

CRC = crcmod.predefined.mkCrcFun('crc-32c')
KINDS = ['VXPH', 'VXRL', 'VXRF', 'VXPM', 'VXPB', 'VXPA', 'VXPG', 'VXPI', 'VXPX', 'VXPE']
MAX_LENGTH = 0x4000000
NONE64 = 0xFFFFFFFFFFFFFFFF
SAMPLE_BYTES = {1: 2, 2: 3, 3: 4, 4: 4}
CANDIDATE = re.compile(rb'(?=[A-Z]{4})')


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def u64(b, o):
    return struct.unpack_from('<Q', b, o)[0]


class Walker:
    def __init__(self, data, check_slices=True):
        self.d = data
        self.size = len(data)
        self.check_slices = check_slices
        self.chunks = []       # valid chunks in file order
        self.damage = []       # walk damage: crc, partial, misplaced, garbage, slice, foreign
        self.structure = []    # structure checks that failed
        self.slices_checked = 0

    # -- chunk heads -------------------------------------------------------
    def plausible(self, p):
        """The head's own rules, without the CRC: (stride, length, head length) or None."""
        if p + 40 > self.size:
            return None
        tag = self.d[p:p + 4]
        if not all(65 <= c <= 90 for c in tag):
            return None
        stride, length = u32(self.d, p + 4), u32(self.d, p + 8)
        hl = u16(self.d, p + 30)
        if stride < 40 or stride % 8 or length < 40 or length > stride or length > MAX_LENGTH:
            return None
        if hl < 40 or hl > length:
            return None
        return stride, length, hl

    def crc_ok(self, p, length):
        if p + length > self.size:
            return False
        c = CRC(self.d[p:p + 12])
        c = CRC(self.d[p + 16:p + length], c)
        return c == u32(self.d, p + 12)

    def record(self, p):
        b = self.d
        return {
            'offset': p, 'tag': b[p:p + 4].decode('ascii'), 'stride': u32(b, p + 4),
            'length': u32(b, p + 8), 'crc': u32(b, p + 12), 'recordingId': u32(b, p + 16),
            'prevStride': u32(b, p + 20), 'sequence': u32(b, p + 24), 'flags': u16(b, p + 28),
            'headLength': u16(b, p + 30), 'timestamp': u64(b, p + 32),
        }

    def next_valid(self, start):
        """The first offset >= start (any alignment) that holds a head whose CRC matches."""
        for m in CANDIDATE.finditer(self.d, start):
            q = m.start()
            h = self.plausible(q)
            if h and q + h[1] <= self.size and self.crc_ok(q, h[1]):
                return q
        return None

    # -- the walk ------------------------------------------------------------
    def walk(self):
        p = 0
        while p < self.size:
            if p + 40 > self.size:
                self.damage.append({'kind': 'partial', 'offset': p, 'detail': 'a head cut short'})
                break
            h = self.plausible(p)
            if h and p + h[1] > self.size:
                self.damage.append({'kind': 'partial', 'offset': p,
                                    'detail': 'covered part ends past the file end'})
                break
            if h and self.crc_ok(p, h[1]):
                rec = self.record(p)
                if p % 8:
                    self.damage.append({'kind': 'misplaced', 'offset': p,
                                        'detail': 'valid head at an offset that is not a multiple of 8'})
                self.chunks.append(rec)
                if p + rec['stride'] > self.size:
                    self.damage.append({'kind': 'partial', 'offset': p,
                                        'detail': 'stride runs past the file end'})
                    break
                p += rec['stride']
                continue
            q = self.next_valid(p + 1)
            end = q if q is not None else self.size
            if h:
                self.damage.append({'kind': 'crc', 'offset': p, 'skipped': end - p,
                                    'detail': 'head CRC32C does not match'})
            else:
                self.damage.append({'kind': 'garbage', 'offset': p, 'skipped': end - p,
                                    'detail': 'no chunk head'})
            if q is None:
                break
            p = q

    # -- slices --------------------------------------------------------------
    def slices(self):
        for c in self.chunks:
            if c['tag'] != 'VXRF':
                continue
            p, hl, length = c['offset'], c['headLength'], c['length']
            if hl < 93:
                continue
            n = u16(self.d, p + 60)
            has_crc = self.d[p + 92] != 0
            if n == 0 or not has_crc or hl + 8 * n > length:
                continue
            at = p + length
            for i in range(n):
                size = u32(self.d, p + hl + 4 * i)
                want = u32(self.d, p + hl + 4 * (n + i))
                if at + size > self.size:
                    self.damage.append({'kind': 'partial', 'offset': p, 'slice': i,
                                        'detail': 'slice runs past the file end'})
                    break
                self.slices_checked += 1
                if self.check_slices and CRC(self.d[at:at + size]) != want:
                    self.damage.append({'kind': 'slice', 'offset': p, 'slice': i, 'sequence': c['sequence'],
                                        'detail': 'slice CRC32C does not match'})
                at += size

    # -- structure -------------------------------------------------------------
    def err(self, kind, offset, detail):
        self.structure.append({'kind': kind, 'offset': offset, 'detail': detail})

    def structure_checks(self):
        by_off = {c['offset']: c for c in self.chunks}
        ids = []
        for c in self.chunks:
            if c['recordingId'] not in ids:
                ids.append(c['recordingId'])
        self.recording_ids = ids
        if len(ids) > 1:
            self.damage.append({'kind': 'foreign', 'offset': 0, 'ids': ids,
                                'detail': '%d recording ids' % len(ids)})
        self.header_at_0 = bool(self.chunks) and self.chunks[0]['offset'] == 0 and self.chunks[0]['tag'] == 'VXPH'
        if not self.header_at_0:
            self.err('header', 0, 'no header chunk at offset 0')
        elif self.d[40:48] != b'\x89LIRVO\r\n':
            self.err('header', 0, 'header signature wrong')

        for c in self.chunks:
            if c['tag'] not in KINDS:
                self.err('tag', c['offset'], 'unknown tag %s' % c['tag'])
        # back links between neighbours
        for a, b in zip(self.chunks, self.chunks[1:]):
            if a['offset'] + a['stride'] == b['offset'] and b['prevStride'] != a['stride']:
                self.err('backlink', b['offset'], 'previous stride %d, the chunk before has %d'
                         % (b['prevStride'], a['stride']))
        if self.chunks and self.chunks[0]['offset'] == 0 and self.chunks[0]['prevStride'] != 0:
            self.err('backlink', 0, 'first chunk has a previous stride')

        def names(off, tag, seq, ts):
            c = by_off.get(off)
            return c is not None and c['tag'] == tag and c['sequence'] == seq and c['timestamp'] == ts

        def entries(c, count_at, size_at):
            if c['headLength'] < size_at + 2:
                return []
            count, esize = u32(self.d, c['offset'] + count_at), u16(self.d, c['offset'] + size_at)
            if esize < 24:
                self.err('index', c['offset'], 'entry size %d below 24' % esize)
                return []
            room = (c['length'] - c['headLength']) // esize
            if count > room:
                self.err('index', c['offset'], '%d entries, room for %d' % (count, room))
                count = room
            out = []
            for i in range(count):
                e = c['offset'] + c['headLength'] + i * esize
                out.append((u64(self.d, e), self.d[e + 8:e + 12].decode('latin-1'), u32(self.d, e + 12),
                            u64(self.d, e + 16)))
            return out

        def check_entries(c, ents):
            for off, tag, seq, ts in ents:
                if not names(off, tag, seq, ts):
                    self.err('entry', c['offset'], '%s entry (%d %s %d %d) names no such chunk'
                             % (c['tag'], off, tag, seq, ts))

        # trailer -> end index, header, preview
        trailers = [c for c in self.chunks if c['tag'] == 'VXPE']
        self.trailer = None
        if trailers:
            t = trailers[-1]
            p = t['offset']
            self.trailer = t
            if t['headLength'] < 96:
                self.err('trailer', p, 'head length %d below 96' % t['headLength'])
            else:
                xoff, hoff = u64(self.d, p + 40), u64(self.d, p + 56)
                part_bytes, poff = u64(self.d, p + 80), u64(self.d, p + 88)
                t['flagsWord'] = u32(self.d, p + 68)
                t['partBytes'] = part_bytes
                t['previewOffset'] = poff if poff != NONE64 else -1
                if part_bytes != self.size:
                    self.err('trailer', p, 'partBytes %d, file size %d' % (part_bytes, self.size))
                if hoff not in by_off or by_off[hoff]['tag'] != 'VXPH':
                    self.err('trailer', p, 'header offset %d names no VXPH' % hoff)
                if poff != NONE64:
                    b = by_off.get(poff)
                    if b is None or b['tag'] != 'VXPB' or b['headLength'] < 48 or u16(self.d, poff + 40) != 3:
                        self.err('trailer', p, 'preview offset %d names no kind-3 VXPB' % poff)
                if xoff != NONE64:
                    x = by_off.get(xoff)
                    if x is None or x['tag'] != 'VXPX':
                        self.err('trailer', p, 'end index offset %d names no VXPX' % xoff)
                    else:
                        ents = entries(x, 40, 44)
                        check_entries(x, ents)
                        listed = set(e[0] for e in ents)
                        for c in self.chunks:
                            if c['offset'] >= xoff:
                                break
                            if c['offset'] not in listed:
                                self.err('endindex', c['offset'], '%s chunk not in the end index' % c['tag'])

        # index chain
        idx = [c for c in self.chunks if c['tag'] == 'VXPI']
        if idx:
            seen = []
            c = idx[-1]
            while True:
                seen.append(c['offset'])
                ents = entries(c, 64, 68)
                check_entries(c, ents)
                prev = u64(self.d, c['offset'] + 40) if c['headLength'] >= 48 else NONE64
                if prev == NONE64:
                    break
                if prev in seen:
                    self.err('chain', c['offset'], 'index chain loops back to %d' % prev)
                    break
                n = by_off.get(prev)
                if n is None or n['tag'] != 'VXPI':
                    self.err('chain', c['offset'], 'previous index %d is no VXPI' % prev)
                    break
                c = n
            for c in idx:
                if c['offset'] not in seen:
                    self.err('chain', c['offset'], 'index chunk not reached from the last one')
            ranges = sorted((u64(self.d, c['offset'] + 48) if c['headLength'] >= 56 else 0,
                             c['offset'] + c['stride'], c['offset']) for c in idx)
            end = 0
            for start, stop, off in ranges:
                if start > end:
                    self.err('cover', off, 'gap [%d, %d) covered by no index' % (end, start))
                elif start < end:
                    self.err('cover', off, 'covered range starts at %d inside the one before (ends %d)'
                             % (start, end))
                end = max(end, stop)

    def run(self):
        self.walk()
        self.slices()
        self.structure_checks()

    def audio(self):
        sound = sorted((c for c in self.chunks if c['tag'] == 'VXPA' and c['headLength'] >= 59),
                       key=lambda c: c['sequence'])
        if not sound:
            return b''
        def fmt(c):
            p = c['offset']
            return u64(self.d, p + 40), u32(self.d, p + 48), u32(self.d, p + 52), u16(self.d, p + 56), self.d[p + 58]
        first, _, rate0, ch0, f0 = fmt(sound[0])
        bpf = SAMPLE_BYTES.get(f0, 0) * ch0
        if not bpf:
            return b''
        out = bytearray()
        for c in sound:
            start, frames, rate, ch, f = fmt(c)
            if (rate, ch, f) != (rate0, ch0, f0) or start < first:
                continue
            payload = self.d[c['offset'] + c['headLength']:c['offset'] + c['length']]
            payload = payload[:min(len(payload), frames * bpf)]
            payload = payload[:len(payload) - len(payload) % bpf]
            at = (start - first) * bpf
            if len(out) < at + len(payload):
                out.extend(bytes(at + len(payload) - len(out)))
            out[at:at + len(payload)] = payload
        return bytes(out)

    def gyro(self):
        """IMU samples of the VXPG chunks: type 1 with records of at least 32
        bytes whose payload holds them all; chunks by sequence, the first of a
        repeated sequence kept."""
        seen, chunks = set(), []
        for c in sorted((c for c in self.chunks if c['tag'] == 'VXPG' and c['headLength'] >= 46),
                        key=lambda c: (c['sequence'], c['offset'])):
            if c['sequence'] not in seen:
                seen.add(c['sequence'])
                chunks.append(c)
        out = []
        for c in chunks:
            p = c['offset']
            count, kind, size = u32(self.d, p + 40), self.d[p + 44], self.d[p + 45]
            if kind != 1 or size < 32 or count == 0 or c['length'] < count * size + c['headLength']:
                continue
            at = p + c['headLength']
            for r in range(count):
                q = at + r * size
                out.append((u64(self.d, q), len(out), struct.unpack_from('<6f', self.d, q + 8)))
        out.sort(key=lambda x: (x[0], x[1]))
        return ''.join('%d %s\n' % (t, ' '.join('%.9g' % v for v in vals)) for t, _, vals in out)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith('--')]
    opts = [a for a in argv[1:] if a.startswith('--')]
    outs = {}
    for opt in ('--audio-out', '--gyro-out'):
        if opt in argv:
            i = argv.index(opt)
            if i + 1 >= len(argv):
                print('%s needs a file' % opt, file=sys.stderr)
                return 2
            outs[opt] = argv[i + 1]
            args = [a for a in args if a != outs[opt]]
    known = {'--list', '--json', '--audio-out', '--gyro-out', '--no-slices', '--help'}
    if len(args) != 1 or any(o not in known for o in opts) or '--help' in opts:
        print(__doc__, file=sys.stderr)
        return 2
    path = args[0]
    try:
        f = open(path, 'rb')
        size = os.fstat(f.fileno()).st_size
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if size else b''
    except OSError as e:
        print('lirvo_walk: %s' % e, file=sys.stderr)
        return 2
    w = Walker(data, check_slices='--no-slices' not in opts)
    w.run()
    if '--audio-out' in outs:
        with open(outs['--audio-out'], 'wb') as o:
            o.write(w.audio())
    if '--gyro-out' in outs:
        with open(outs['--gyro-out'], 'w') as o:
            o.write(w.gyro())
    errors = w.damage + w.structure
    if '--list' in opts:
        out = ['%d %s %d %d' % (c['offset'], c['tag'], c['sequence'], c['timestamp']) for c in w.chunks]
        sys.stdout.write(''.join(line + '\n' for line in out))
    elif '--json' in opts:
        report = {
            'fileSize': w.size, 'chunks': w.chunks, 'damage': w.damage, 'structure': w.structure,
            'errors': len(errors), 'recordingIds': w.recording_ids, 'headerAt0': w.header_at_0,
            'slicesChecked': w.slices_checked,
            'tags': sorted(set(c['tag'] for c in w.chunks)),
            'trailer': w.trailer,
        }
        json.dump(report, sys.stdout)
        sys.stdout.write('\n')
    else:
        for c in w.chunks:
            print('%d %s seq %d ts %d stride %d length %d rec %d crc ok'
                  % (c['offset'], c['tag'], c['sequence'], c['timestamp'], c['stride'], c['length'],
                     c['recordingId']))
        for e in errors:
            print('error: %s at %d: %s' % (e['kind'], e['offset'], e['detail']))
        print('%d slices checked' % w.slices_checked)
        print('%d errors' % len(errors))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
