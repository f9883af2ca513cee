#!/usr/bin/python3
"""An independent decoder of the importer's preferences block, written with
struct from the block's layout: it decodes the blocks `imp_prefs write`
stores for a table of settings (Cyrillic, CJK and supplementary-plane LUT
paths among them) and gets back what was asked, and it builds version 2 and
version 3 blocks by hand that `imp_prefs read` must report as this script
reads them (accepted, valid length, generation, every clamped field, the
path)."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

IMP = os.path.join(os.environ['VX_BIN'], 'imp_prefs')
failures = []

FIELDS = ['curve', 'narrowRange', 'cpuOnly', 'lutPath', 'ev', 'wbKelvin', 'temperature', 'tint',
          'debayer', 'warp', 'vignette', 'nr', 'hotPixels', 'stabilize', 'autoMode']
DEFAULTS = {'curve': 0, 'narrowRange': 0, 'cpuOnly': 0, 'lutPath': '', 'ev': 0.0, 'wbKelvin': 0,
            'temperature': 0.0, 'tint': 0.0, 'debayer': 0, 'warp': 100, 'vignette': 100, 'nr': 0,
            'hotPixels': 0, 'stabilize': 0, 'autoMode': 1}


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def f32(x):
    """x rounded to a 32-bit float, as the block stores exposure."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def units_to_str(units):
    return struct.pack('<%dH' % len(units), *units).decode('utf-16-le', 'surrogatepass')


def str_units(s):
    b = s.encode('utf-16-le', 'surrogatepass')
    return list(struct.unpack('<%dH' % (len(b) // 2), b))


def cut_units(units, most=259):
    """At most `most` units, never ending in the first half of a pair."""
    if len(units) <= most:
        return units
    units = units[:most]
    if units and 0xD800 <= units[-1] <= 0xDBFF:
        units = units[:-1]
    return units


def decode(b):
    """The settings a reader must take from block bytes b, or None when the
    block is refused."""
    if len(b) < 76 or b[:4] != b'VXPS':
        return None
    version, length = struct.unpack_from('<II', b, 4)
    if version < 2 or length < 76 or length > len(b):
        return None
    b = b[:length]
    curve, cpu, narrow, debayer, warp, vignette, _marker, wbk = struct.unpack_from('<8i', b, 16)
    (ev,) = struct.unpack_from('<f', b, 48)
    (packed,) = struct.unpack_from('<I', b, 52)
    temp, tint = struct.unpack_from('<dd', b, 56)
    s = dict(DEFAULTS)
    s['curve'] = clamp(curve, 0, 6)
    s['cpuOnly'] = int(cpu != 0)
    s['narrowRange'] = int(narrow != 0)
    s['debayer'] = clamp(debayer, 0, 3)
    s['warp'] = clamp(warp, 0, 100)
    s['vignette'] = clamp(vignette, 0, 100)
    s['wbKelvin'] = int(wbk != 0)
    s['ev'] = 0.0 if math.isnan(ev) else clamp(ev, -4.0, 4.0)
    s['nr'] = min(packed & 0xFFFF, 150)
    s['hotPixels'] = (packed >> 16) & 1
    s['stabilize'] = (packed >> 17) & 1
    s['temperature'] = temp if math.isfinite(temp) else 0.0
    s['tint'] = tint if math.isfinite(tint) else 0.0
    if version == 2:
        if length >= 592:
            units = list(struct.unpack_from('<260H', b, 72))
            units = units[:units.index(0)] if 0 in units else units
            s['lutPath'] = units_to_str(cut_units(units))
    else:
        (plen,) = struct.unpack_from('<I', b, 72)
        if 1 <= plen <= length - 76:
            try:
                text = b[76:76 + plen].decode('utf-8', 'strict')
                s['lutPath'] = units_to_str(cut_units(str_units(text))).split('\0')[0]
            except UnicodeDecodeError:
                pass
    return s


def run(args, ok_codes=(0,)):
    p = subprocess.run([IMP] + args, capture_output=True)
    if p.returncode not in ok_codes:
        fail('%s: exit %d: %s' % (' '.join(args), p.returncode, p.stderr.decode(errors='replace')))
        return None
    return p


def check_write(tmp):
    """Blocks stored by `imp_prefs write`, decoded field by field."""
    cases = [
        ('defaults', {}, 1, 1024),
        ('every field', {'curve': 5, 'narrowRange': 1, 'cpuOnly': 1, 'ev': 1.3, 'wbKelvin': 1,
                         'temperature': 3250.75, 'tint': -42.5, 'debayer': 3, 'warp': 12,
                         'vignette': 99, 'nr': 77, 'hotPixels': 1, 'stabilize': 1}, 7, 1024),
        ('Cyrillic LUT', {'lutPath': '/home/анна/LUT/Фильм, тёплый.cube', 'curve': 2}, 2, 1024),
        ('CJK LUT', {'lutPath': '/映像/カラー/暖色調整.cube', 'ev': -0.5}, 3, 1024),
        ('supplementary LUT', {'lutPath': '/\U00020000/\U0001F3AC.cube'}, 4, 600),
        ('nr above and flags', {'nr': 400, 'hotPixels': 5, 'stabilize': -1}, 0xFFFFFFFF, 1024),
        ('nr negative', {'nr': -3}, 1, 76),
        ('out-of-range fields stored as is', {'curve': 9, 'debayer': -3, 'warp': 300, 'ev': 9.5}, 1, 1024),
        ('path fits 300', {'lutPath': 'a' * 224}, 1, 300),
        ('path too long for 300', {'lutPath': 'b' * 259, 'curve': 3}, 1, 300),
        ('CJK path too long for 300', {'lutPath': '色' * 75}, 1, 300),
        ('longer buffer', {'curve': 1}, 5, 2000),
    ]
    for name, settings, gen, length in cases:
        out = os.path.join(tmp, 'w.bin')
        args = ['write', out, '--gen', str(gen), '--len', str(length)]
        args += ['%s=%s' % (k, v) for k, v in settings.items()]
        path = settings.get('lutPath', '')
        path_bytes = path.encode('utf-8')
        fits = len(path_bytes) <= min(length, 1024) - 76
        p = run(args, ok_codes=(0, 1))
        if p is None:
            continue
        if p.returncode != (0 if fits else 1):
            fail('%s: exit %d, expected %d' % (name, p.returncode, 0 if fits else 1))
        b = open(out, 'rb').read()
        block = min(length, 1024)
        want = dict(DEFAULTS)
        want.update(settings)
        if len(b) != length:
            fail('%s: file of %d bytes, expected %d' % (name, len(b), length))
            continue
        head = struct.unpack_from('<4sIII', b, 0)
        if head != (b'VXPS', 3, block, gen):
            fail('%s: header %r' % (name, head))
        ints = struct.unpack_from('<8i', b, 16)
        expect_ints = (want['curve'], want['cpuOnly'], want['narrowRange'], want['debayer'],
                       want['warp'], want['vignette'], 1, want['wbKelvin'])
        if ints != expect_ints:
            fail('%s: fields 16..44 %r, expected %r' % (name, ints, expect_ints))
        (ev,) = struct.unpack_from('<f', b, 48)
        if ev != f32(want['ev']):
            fail('%s: ev %r' % (name, ev))
        (packed,) = struct.unpack_from('<I', b, 52)
        nr = 0 if want['nr'] < 1 else min(want['nr'], 150)
        expect_packed = nr | (0x10000 if want['hotPixels'] else 0) | (0x20000 if want['stabilize'] else 0)
        if packed != expect_packed:
            fail('%s: word at 52 is %#x, expected %#x' % (name, packed, expect_packed))
        temp, tint = struct.unpack_from('<dd', b, 56)
        if (temp, tint) != (want['temperature'], want['tint']):
            fail('%s: temperature/tint %r %r' % (name, temp, tint))
        (plen,) = struct.unpack_from('<I', b, 72)
        stored = b[76:76 + plen]
        if fits and stored != path_bytes:
            fail('%s: path %r, expected %r' % (name, stored, path_bytes))
        if not fits and plen != 0:
            fail('%s: a path that does not fit was stored (%d bytes)' % (name, plen))
        rest = b[76 + plen:block]
        if rest.strip(b'\0'):
            fail('%s: bytes after the path are not zero' % name)
        if b[block:].strip(b'\0'):
            fail('%s: bytes after the block are not zero' % name)
        # The reader's view of it agrees with this script's decoder.
        check_read_file(name + ' (read back)', out, b)
    # Below 76 bytes nothing is written at all.
    out = os.path.join(tmp, 'small.bin')
    p = run(['write', out, '--len', '75'], ok_codes=(1,))
    if p is not None and os.path.exists(out):
        fail('a 75-byte block was written')


def check_read_file(name, path, b):
    p = run(['read', path], ok_codes=(0, 1))
    if p is None:
        return
    got = json.loads(p.stdout)
    want = decode(b)
    if got['accepted'] != (want is not None):
        fail('%s: accepted %r' % (name, got['accepted']))
    if want is None:
        want = dict(DEFAULTS)
    for k in FIELDS:
        if got['settings'][k] != want[k]:
            fail('%s: %s is %r, expected %r' % (name, k, got['settings'][k], want[k]))
    if list(got['settings'].keys()) != FIELDS:
        fail('%s: fields %r' % (name, list(got['settings'].keys())))
    valid = 0
    gen = 0
    if len(b) >= 12 and b[:4] == b'VXPS':
        version, length, g = struct.unpack_from('<III', b + bytes(4), 4)
        valid = length if 76 <= length <= 1024 else 0
        gen = g if version >= 2 and 76 <= length <= len(b) else 0
    if got['validLength'] != valid or got['generation'] != gen:
        fail('%s: valid length %d, generation %d; expected %d, %d' %
             (name, got['validLength'], got['generation'], valid, gen))


def block(size, version=3, length=None, gen=1):
    b = bytearray(size)
    struct.pack_into('<4sIII', b, 0, b'VXPS', version, size if length is None else length, gen)
    return b


def v3_path(b, raw):
    struct.pack_into('<I', b, 72, len(raw))
    b[76:76 + len(raw)] = raw
    return b


def v2_path(b, text):
    raw = text.encode('utf-16-le', 'surrogatepass')
    b[72:72 + len(raw)] = raw
    return b


def check_read(tmp):
    """Blocks built here, read by `imp_prefs read`."""
    nan = float('nan')
    inf = float('inf')
    cases = []

    b = block(1024, gen=12)
    struct.pack_into('<8i', b, 16, 9, 7, -1, -3, 101, -5, 0, 2)
    struct.pack_into('<fI', b, 48, 9.5, 200 | 0x30000)
    struct.pack_into('<dd', b, 56, 5000.5, -33.0)
    cases.append(('clamps', v3_path(b, '/лут/暖.cube'.encode())))

    b = block(1024, gen=3)
    struct.pack_into('<fI', b, 48, nan, 0xFFFF)
    struct.pack_into('<dd', b, 56, nan, -inf)
    cases.append(('NaN and infinities', b))

    b = block(1024)
    struct.pack_into('<f', b, 48, -inf)
    struct.pack_into('<dd', b, 56, inf, nan)
    cases.append(('negative infinite exposure', b))

    for size in (600, 592, 591):
        b = block(size, version=2, gen=5)
        struct.pack_into('<i', b, 16, 4)
        cases.append(('v2 of %d bytes' % size, v2_path(b, 'C:\\LUTs\\Закат 夕日.cube')))
    b = block(1024, version=2)
    cases.append(('v2 without NUL', v2_path(b, 'n' * 260)))
    b = block(1024, version=2)
    cases.append(('v2 pair at the cut', v2_path(b, 'p' * 258 + '\U0001F600')))
    b = block(1024, version=2)
    cases.append(('v2 lone surrogate kept', v2_path(b, 'a\udc00b')))

    for name, raw in [('v3 Cyrillic', 'Плёнка.cube'.encode()),
                      ('v3 CJK', '/色/調整.cube'.encode()),
                      ('v3 emoji', '/\U0001F3A5.cube'.encode()),
                      ('v3 overlong', b'/\xc0\xaf.cube'),
                      ('v3 surrogate', b'/\xed\xa0\x80.cube'),
                      ('v3 above U+10FFFF', b'\xf4\x90\x80\x80'),
                      ('v3 cut sequence', b'/\xe8\x89'),
                      ('v3 long ASCII', b'L' * 400),
                      ('v3 emoji at the cut', b'e' * 258 + '\U0001F600'.encode()),
                      ('v3 NUL inside', b'/a\0junk')]:
        b = block(1024, gen=2)
        struct.pack_into('<i', b, 16, 1)
        cases.append((name, v3_path(b, raw)))

    b = block(1024)
    struct.pack_into('<I', b, 72, 0xFFFFFFFF)
    cases.append(('v3 path length 0xFFFFFFFF', b))
    b = v3_path(block(100), b'z' * 24)
    cases.append(('v3 path to the last byte', b))
    b = v3_path(block(100), b'z' * 24)
    struct.pack_into('<I', b, 72, 25)
    cases.append(('v3 path one past', b))
    b = block(1024, version=9, gen=99)
    cases.append(('version 9', v3_path(b, b'/v9.cube')))

    cases.append(('75 bytes', block(75)))
    b = block(1024)
    b[0:4] = b'VXPT'
    cases.append(('magic VXPT', b))
    cases.append(('version 1', block(1024, version=1)))
    cases.append(('length beyond the buffer', block(1024, length=1025)))
    cases.append(('length 75', block(1024, length=75)))
    for length in (76, 1024, 1025):
        cases.append(('length %d in 1025 bytes' % length, block(1025, length=length, gen=8)))
    cases.append(('8 bytes', bytes(b'VXPS\x03\0\0\0')))
    cases.append(('empty file', b''))

    for name, b in cases:
        path = os.path.join(tmp, 'r.bin')
        with open(path, 'wb') as f:
            f.write(bytes(b))
        check_read_file(name, path, bytes(b))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        check_write(tmp)
        check_read(tmp)
    if failures:
        print('%d failures' % len(failures))
        return 1
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
