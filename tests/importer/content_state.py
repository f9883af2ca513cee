#!/usr/bin/python3
"""The content-state text of selector 57, computed here from the path and
the file's status as the importer describes it (lower-cased UTF-16LE path,
size halves, last-write time in 100 ns units since 1601, the value 1, two
64-bit hashes) and compared with what imp_host gets from the plug-in."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_script import fail, run_group  # noqa: E402
from imp_clip_host import first, host, result  # noqa: E402


def content_text(path):
    """The content-state text computed from the file's path and status."""
    units = []
    for ch in path:
        low = ch.lower()
        ch = low if len(low) == 1 else ch
        units.append(ch.encode('utf-16-le'))
    st = os.stat(path)
    size = st.st_size
    write_time = st.st_mtime_ns // 100 + 11644473600 * 10 ** 7
    data = b''.join(units) + struct.pack('<II', size >> 32, size & 0xFFFFFFFF) + struct.pack('<Q', write_time) + \
        struct.pack('<I', 1)
    m = (1 << 64) - 1
    a, b = 0x9E3778B97F4A7DA6, 0x14650FB0739D0383
    for byte in data:
        a = ((a ^ byte) * 0x100000001B3 + 0x632BE59BD9B4E019) & m
        b = ((b ^ byte) * 0x100000001B3) & m
    return '%08x-%04x-%04x-%04x-%012x' % (b >> 32, (b >> 16) & 0xFFFF, b & 0xFFFF, a >> 48, a & 0xFFFFFFFFFFFF)


def check_content(tmp):
    """Content state: the text of an independent computation, stable until
    the file changes; a missing file gives 5."""
    d = os.path.join(tmp, 'Ölçü_ΑΒΓ_Жж_ǄÆ')
    os.makedirs(d)
    path = os.path.join(d, 'Clip_ÉTÉ.LIRVO')
    with open(path, 'wb') as f:
        f.write(b'x' * 1000)
    os.utime(path, ns=(1700000000123456789, 1700000000123456789))
    rc, out, log = host(tmp, [], script='content %s\ncontent %s\n' % (path, path))
    got = [l for l in out if l.startswith('content -> ')]
    want = 'content -> 0: ' + content_text(path)
    if got != [want, want]:
        fail('content state: %s, want %s' % (got, want))
    # A path that differs only in case is the same identity: a second file
    # of the same size and time under another case gives the same text.
    other = os.path.join(tmp, os.path.basename(d).upper(), 'CLIP_été.lirvo')
    os.makedirs(os.path.dirname(other))
    with open(other, 'wb') as f:
        f.write(b'y' * 1000)
    os.utime(other, ns=(1700000000123456789, 1700000000123456789))
    rc, out, log = host(tmp, ['content', other])
    if first(out, 'content -> ') != want:
        fail('path in another case: %s, want %s' % (out, want))
    # Touching the file changes the text.
    os.utime(path, ns=(1700000000123456789, 1700000000123456789 + 100))
    rc, out, log = host(tmp, ['content', path])
    changed = first(out, 'content -> ')
    if changed == want or changed != 'content -> 0: ' + content_text(path):
        fail('touched file: %s (before %s)' % (changed, want))
    rc, out, log = host(tmp, [], script='content %s\ncontent null\ncontent %s\n' %
                        (os.path.join(tmp, 'missing.lirvo'), tmp))
    got = [result(l) for l in out if l.startswith('content -> ')]
    if got != [5, 5, 0]:
        fail('missing file / no path / folder: %s' % out)


def main():
    return run_group('content_state.py', {'content': check_content}, sys.argv)


if __name__ == '__main__':
    sys.exit(main())
