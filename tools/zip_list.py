#!/usr/bin/python3
"""zip_list.py [--data-ends-by N] A.zip

Lists a ZIP archive with Python's zipfile in the format of `zip_dump list`:
one line per entry, tab-separated: name (bytes as stored), method, CRC-32 (8
hex digits), compressed size, uncompressed size, local header offset.

--data-ends-by N keeps only the entries whose data ends at or before byte N of
the archive (the records a copy cut to N bytes still holds whole)."""
import struct
import sys
import zipfile


def data_end(f, info):
    f.seek(info.header_offset)
    head = f.read(30)
    if len(head) != 30 or head[:4] != b'PK\x03\x04':
        raise ValueError('no local header at %d' % info.header_offset)
    name_len, extra_len = struct.unpack('<HH', head[26:30])
    return info.header_offset + 30 + name_len + extra_len + info.compress_size


def listing(path, limit=None):
    """The listing as bytes; limit as --data-ends-by."""
    lines = []
    with open(path, 'rb') as f, zipfile.ZipFile(f) as z:
        for info in z.infolist():
            if limit is not None and data_end(f, info) > limit:
                continue
            name = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
            lines.append(name + ('\t%d\t%08x\t%d\t%d\t%d\n' % (
                info.compress_type, info.CRC, info.compress_size, info.file_size,
                info.header_offset)).encode('ascii'))
    return b''.join(lines)


def main(argv):
    limit = None
    if len(argv) >= 2 and argv[0] == '--data-ends-by':
        limit = int(argv[1])
        argv = argv[2:]
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    sys.stdout.buffer.write(listing(argv[0], limit))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
