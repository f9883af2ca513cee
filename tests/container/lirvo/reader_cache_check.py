#!/usr/bin/python3
"""Reader cache files and the quick open through lirvo_dump.

  crcmod: `lirvo_dump info --cache DIR` writes a cache file whose name, head
          and CRC-32C (checked with crcmod, independently of the core) are
          right, and the next open loads it;
  quick:  `lirvo_dump quick` prints the frame the quick open picks and the
          chunks it walked (the start of the full chunk table), or the reason
          it cannot.
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

import crcmod.predefined

BIN = os.environ['VX_BIN']
MK = os.path.join(BIN, 'mklirvo')
DUMP = os.path.join(BIN, 'lirvo_dump')
crc32c = crcmod.predefined.mkCrcFun('crc-32c')
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def mk(tmp, name, *args):
    path = os.path.join(tmp, name)
    subprocess.run([MK, '--no-manifest', *args, path], check=True)
    return path


def crcmod_part(tmp):
    for preset, letter in (('noindex', 'T'), ('cut', 'T'), ('clean', 'X')):
        clip = mk(tmp, preset + '.lirvo', '--preset', preset)
        cache = os.path.join(tmp, 'cache-' + preset)
        os.mkdir(cache)
        info = json.loads(run([DUMP, 'info', '--cache', cache, clip]).stdout)
        m = re.fullmatch(r'written (.*) \((\d+) bytes\)', info['cacheNote'])
        check(info['cacheStatus'] == 2 and m, '%s: first open: %s' % (preset, info['cacheNote']))
        if not m:
            continue
        path = m.group(1)
        data = open(path, 'rb').read()
        check(len(data) == int(m.group(2)), '%s: note gives %s bytes, file has %d' % (preset, m.group(2), len(data)))
        size = os.path.getsize(clip)
        mtime = int(os.stat(clip).st_mtime) * 1000000000
        name = os.path.basename(path)
        want = re.fullmatch(r'vx_([0-9a-f]{16})_([0-9a-f]{16})_([0-9a-f]{8})_([XT])\.rpvx', name)
        check(os.path.dirname(path) == cache and want, '%s: name %s' % (preset, path))
        if want:
            check(int(want.group(1), 16) == size and int(want.group(2), 16) == mtime and want.group(4) == letter,
                  '%s: name fields %s' % (preset, name))
        magic, version, fsize, ftime, key, flet = struct.unpack_from('<4sIQQIc', data, 0)
        check((magic, version, fsize, ftime, flet) == (b'RPVX', 1, size, mtime, letter.encode()) and
              data[29:32] == b'\0\0\0', '%s: head %r' % (preset, data[:32]))
        check(want and key == int(want.group(3), 16), '%s: key in the head and the name' % preset)
        stored = struct.unpack('<I', data[-4:])[0]
        check(crc32c(data[:-4]) == stored, '%s: CRC-32C %08x, stored %08x' % (preset, crc32c(data[:-4]), stored))
        again = json.loads(run([DUMP, 'info', '--cache', cache, clip]).stdout)
        check(again['cacheStatus'] == 1 and again['cacheNote'] == 'from cache ' + path,
              '%s: second open: %s' % (preset, again['cacheNote']))
        check(again['chunks'] == info['chunks'] and again['damagedAreas'] == info['damagedAreas'],
              '%s: the cached open differs' % preset)


def quick_part(tmp):
    clip = mk(tmp, 'q.lirvo', '--frames', '45')
    r = run([DUMP, 'quick', clip])
    lines = r.stdout.splitlines()
    check(r.returncode == 0 and lines and lines[0].startswith('frame 22 sequence 22 '), 'quick: %r' % lines[:1])
    full = run([DUMP, 'chunks', clip]).stdout.splitlines()
    walked = lines[1:]
    check(walked and walked == full[:len(walked)] and len(walked) < len(full), 'quick: chunks walked')
    cut = mk(tmp, 'c.lirvo', '--frames', '45', '--no-trailer')
    r = run([DUMP, 'quick', cut])
    check(r.returncode == 1 and 'no VXPH header or no VXPE trailer (the recording was cut off)' in r.stderr,
          'quick without trailer: %d %r' % (r.returncode, r.stderr))


PARTS = {'crcmod': crcmod_part, 'quick': quick_part}
with tempfile.TemporaryDirectory() as tmp:
    for name in (sys.argv[1:] or PARTS):
        PARTS[name](tmp)
sys.exit(1 if failures else 0)
