#!/usr/bin/python3
"""vxconv --cdng over hostile and damaged RAW-ZIP archives, each built from a
clip of our writer (mkrawzip) by a small script here.

- repeat: a directory of 1,000,000 records that all name the one DNG record of
  the archive. Records whose data overlap an earlier record's are refused, so
  the export writes one frame and no more than twice the archive's size.
- bomb: a .gcsv sidecar whose DEFLATE stream gives 1000 MiB. It is copied
  through fixed buffers: the export's peak RSS (/usr/bin/time -v) stays under
  64 MB, and the file arrives whole.
- liar: a sound entry, a .gcsv and a lens profile that each declare 10 GiB
  (ZIP64) over 4 KiB of DEFLATE. Each is skipped, one note names the first;
  the frames are all exported, nothing of the skipped files is left, exit 0.
- link: a symbolic link (Unix mode in the external attributes) named like a
  frame, and a directory entry: neither becomes a frame.
- flipped: one flipped bit near the end of every frame (each fails its
  CRC-32): every frame is still exported, each counted bad; the probe
  describes the clip from its first frame.

Usage: hostile_archives.py [CASE...] (all cases without arguments)."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

BIN = os.environ['VX_BIN']
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, timeout=120):
    return subprocess.run(cmd, capture_output=True, check=False, timeout=timeout)


def mkrawzip(path, frames, *more):
    r = run([os.path.join(BIN, 'mkrawzip'), path, '--frames', str(frames)] + list(more))
    if r.returncode != 0:
        raise SystemExit('mkrawzip failed: %s' % r.stderr.decode(errors='replace'))


def events(stdout):
    """The JSON events; any other line is a failure."""
    out = []
    for line in stdout.decode(errors='replace').splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            check(False, 'not a JSON line: %r' % line[:200])
    return out


def vxconv(clip, out, timed=False):
    """(exit code, events, max RSS in kB or None)."""
    cmd = [os.path.join(BIN, 'vxconv'), clip, '-o', out, '--cdng']
    if timed:
        cmd = ['/usr/bin/time', '-v'] + cmd
    r = run(cmd)
    rss = None
    m = re.search(rb'Maximum resident set size \(kbytes\): (\d+)', r.stderr)
    if m:
        rss = int(m.group(1))
    return r.returncode, events(r.stdout), rss


def result_of(evs):
    done = [e for e in evs if e.get('ev') in ('done', 'error')]
    return done[-1].get('result', {}) if done else {}


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            total += os.path.getsize(os.path.join(root, f))
    return total


def case_repeat(tmp):
    base = os.path.join(tmp, 'one.zip')
    mkrawzip(base, 1)
    data = open(base, 'rb').read()
    # The archive's one local record, then a directory naming it again and again.
    with zipfile.ZipFile(base) as z:
        info = z.infolist()[0]
    local_end = info.header_offset + 30 + len(info.filename.encode()) + info.compress_size
    rec = data[:local_end]
    n = 1000000
    parts = []
    for i in range(n):
        name = b'frame_%07d.dng' % i
        parts.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, info.CRC,
                                 info.compress_size, info.file_size, len(name), 0, 0, 0, 0, 0, 0) + name)
    directory = b''.join(parts)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, len(directory), len(rec), 0)
    # More than 65,535 records: the counts go into a ZIP64 end record.
    end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(directory), len(rec))
    loc64 = struct.pack('<IIQI', 0x07064b50, 0, len(rec) + len(directory), 1)
    clip = os.path.join(tmp, 'repeat.zip')
    with open(clip, 'wb') as f:
        f.write(rec + directory + end64 + loc64 + end)
    size = os.path.getsize(clip)
    out = os.path.join(tmp, 'out')
    code, evs, _ = vxconv(clip, out)
    res = result_of(evs)
    written = folder_bytes(out)
    check(code == 0, 'repeat: exit %d' % code)
    check(res.get('frames') == 1 and res.get('slots', 0) <= 1, 'repeat: frames %s slots %s' % (
        res.get('frames'), res.get('slots')))
    check(res.get('damagedRecords') == n - 1, 'repeat: damagedRecords %s' % res.get('damagedRecords'))
    check(written <= 2 * size, 'repeat: %d bytes written for an archive of %d' % (written, size))
    print('repeat: archive %d bytes, written %d bytes' % (size, written))


def repack(src, dst, extra):
    """dst: the entries of src, then the extra ones: (ZipInfo or name, bytes or writer)."""
    with zipfile.ZipFile(src) as zi, zipfile.ZipFile(dst, 'w') as zo:
        for info in zi.infolist():
            zo.writestr(info, zi.read(info.filename))
        for name, payload in extra:
            if callable(payload):
                payload(zo)
            else:
                zo.writestr(name, payload)


def case_bomb(tmp):
    base = os.path.join(tmp, 'base.zip')
    mkrawzip(base, 3)
    clip = os.path.join(tmp, 'bomb.zip')
    zero = bytes(1 << 20)

    def bomb(zo):
        info = zipfile.ZipInfo('clip.gcsv')
        info.compress_type = zipfile.ZIP_DEFLATED
        with zo.open(info, 'w', force_zip64=True) as f:
            for _ in range(1000):
                f.write(zero)
    repack(base, clip, [('clip.gcsv', bomb)])
    check(os.path.getsize(clip) < 4 << 20, 'bomb: archive of %d bytes' % os.path.getsize(clip))
    out = os.path.join(tmp, 'out')
    code, evs, rss = vxconv(clip, out, timed=True)
    res = result_of(evs)
    check(code == 0, 'bomb: exit %d' % code)
    check(rss is not None and rss < 64 * 1024, 'bomb: peak RSS %s kB' % rss)
    sidecars = [os.path.join(r, f) for r, _, fs in os.walk(out) for f in fs if f.endswith('.gcsv')]
    check(len(sidecars) == 1 and os.path.getsize(sidecars[0]) == 1000 << 20,
          'bomb: sidecar %s' % [(s, os.path.getsize(s)) for s in sidecars])
    check(res.get('frames') == 3 and res.get('sidecars') == 1, 'bomb: report %s' % res)
    print('bomb: archive %d bytes, peak RSS %s kB' % (os.path.getsize(clip), rss))


def rewrite_directory(path, change):
    """Rewrites the central directory of the archive at path, record by
    record through change(name, record bytes) -> record bytes, and its end
    records to match."""
    b = open(path, 'rb').read()
    end = b.rfind(b'PK\x05\x06')
    count, size, start = struct.unpack_from('<HII', b, end + 10)
    records, pos = [], start
    for _ in range(count):
        nl, el, cl = struct.unpack_from('<HHH', b, pos + 28)
        rec = b[pos:pos + 46 + nl + el + cl]
        records.append(change(rec[46:46 + nl], rec))
        pos += len(rec)
    directory = b''.join(records)
    tail = bytearray(b[end:])
    struct.pack_into('<I', tail, 12, len(directory))
    open(path, 'wb').write(b[:start] + directory + bytes(tail))


def case_liar(tmp):
    base = os.path.join(tmp, 'base.zip')
    mkrawzip(base, 4)
    clip = os.path.join(tmp, 'liar.zip')
    liars = (b'audio.wav', b'clip.gcsv', b'clip.lensprofile.json')
    with zipfile.ZipFile(base) as zi, zipfile.ZipFile(clip, 'w') as zo:
        for info in zi.infolist():
            zo.writestr(info, zi.read(info.filename))
        for name in liars:
            info = zipfile.ZipInfo(name.decode())
            info.compress_type = zipfile.ZIP_DEFLATED
            zo.writestr(info, b'RIFF' + bytes(4092))

    def declare_10_gib(name, rec):
        if name not in liars:
            return rec
        # The uncompressed size moves into a ZIP64 extra field: 10 GiB.
        nl, el, cl = struct.unpack_from('<HHH', rec, 28)
        extra = struct.pack('<HHQ', 1, 8, 10 << 30)
        head = bytearray(rec[:46])
        struct.pack_into('<I', head, 24, 0xFFFFFFFF)
        struct.pack_into('<H', head, 30, el + len(extra))
        return bytes(head) + rec[46:46 + nl] + rec[46 + nl:46 + nl + el] + extra + rec[46 + nl + el:]
    rewrite_directory(clip, declare_10_gib)
    with zipfile.ZipFile(clip) as z:
        sizes = {i.filename: i.file_size for i in z.infolist()}
    check(all(sizes.get(n.decode()) == 10 << 30 for n in liars), 'liar: declared sizes %s' % sizes)
    out = os.path.join(tmp, 'out')
    code, evs, _ = vxconv(clip, out)
    res = result_of(evs)
    notes = [e for e in evs if e.get('ev') == 'note' and 'skippedFiles' in e]
    check(code == 0, 'liar: exit %d (%s)' % (code, evs[-1:]))
    check(res.get('frames') == 4 and res.get('slots') == 4, 'liar: frames %s' % res)
    check(res.get('skippedFiles') == 3 and len(notes) == 1, 'liar: skipped %s, notes %s' % (
        res.get('skippedFiles'), notes))
    if notes:
        check(any(n.decode() in notes[0].get('msg', '') for n in liars), 'liar: the note names no file: %s' % notes[0])
    left = [f for _, _, fs in os.walk(out) for f in fs if not f.lower().endswith('.dng')]
    check(not left, 'liar: files of skipped records left behind: %s' % left)


def case_link(tmp):
    base = os.path.join(tmp, 'base.zip')
    mkrawzip(base, 3)
    clip = os.path.join(tmp, 'link.zip')

    def link(zo):
        info = zipfile.ZipInfo('frame_00000009.dng')
        info.create_system = 3
        info.external_attr = (0o120777 << 16)
        zo.writestr(info, b'/etc/passwd' + bytes(64))
        d = zipfile.ZipInfo('frames/')
        d.create_system = 3
        d.external_attr = (0o040755 << 16) | 0x10
        zo.writestr(d, b'')
    repack(base, clip, [('', link)])
    out = os.path.join(tmp, 'out')
    code, evs, _ = vxconv(clip, out)
    res = result_of(evs)
    check(code == 0, 'link: exit %d' % code)
    check(res.get('frames') == 3 and res.get('slots') == 3, 'link: frames %s slots %s' % (res.get('frames'),
                                                                                        res.get('slots')))
    check(res.get('specialRecords') == 1, 'link: specialRecords %s' % res.get('specialRecords'))
    for root, _, files in os.walk(out):
        for f in files:
            check(b'/etc/passwd' not in open(os.path.join(root, f), 'rb').read(), 'link: target text in %s' % f)


def case_flipped(tmp):
    base = os.path.join(tmp, 'base.zip')
    mkrawzip(base, 6)
    b = bytearray(open(base, 'rb').read())
    with zipfile.ZipFile(base) as z:
        frames = [i for i in z.infolist() if i.filename.endswith('.dng')]
    for info in frames:
        data_at = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
        b[data_at + info.compress_size - 3] ^= 0x04
    clip = os.path.join(tmp, 'flipped.zip')
    open(clip, 'wb').write(b)
    out = os.path.join(tmp, 'out')
    code, evs, _ = vxconv(clip, out)
    res = result_of(evs)
    dngs = [f for _, _, fs in os.walk(out) for f in fs if f.lower().endswith('.dng')]
    check(code == 0, 'flipped: exit %d (%s)' % (code, evs[-1:]))
    check(len(dngs) == 6 and res.get('repeats') == 0, 'flipped: %d DNGs, repeats %s' % (len(dngs), res.get('repeats')))
    check(res.get('badFrames') == 6 and res.get('crcFallback') == 1, 'flipped: report %s' % res)
    # The probe takes the first frame that parses, as the export does.
    r = run([os.path.join(BIN, 'probe'), clip])
    try:
        probe = json.loads(r.stdout.decode(errors='replace'))
    except ValueError:
        probe = {}
    check(r.returncode == 0 and probe.get('ok') == 1 and probe.get('frames') == 6 and probe.get('width', 0) > 0,
          'flipped: probe %s' % r.stdout[:300])


CASES = {'repeat': case_repeat, 'bomb': case_bomb, 'liar': case_liar, 'link': case_link, 'flipped': case_flipped}


def main():
    names = sys.argv[1:] or list(CASES)
    for name in names:
        with tempfile.TemporaryDirectory() as tmp:
            CASES[name](tmp)
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('ok')
    return 0


sys.exit(main())
