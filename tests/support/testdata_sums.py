#!/usr/bin/python3
"""The real test files kept with the sources are the ones their records name:
`sha256sum -c SHA256SUMS` passes in tests/data/real, every file there is
listed in SHA256SUMS, and the file tables of SOURCES.md name the same files
with the same sizes and checksums. The outside files that SOURCES.md lists
are checked against their checksums where they are present."""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testfiles  # noqa: E402

RECORDS = ('SHA256SUMS', 'SOURCES.md')
OUTSIDE_HEADING = '## Files kept outside'


def sha256(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def source_rows(text):
    """The file rows of SOURCES.md as two dicts path -> (size, sha256): the
    files kept here and those kept outside."""
    here, outside = {}, {}
    rows = here
    for line in text.splitlines():
        if line.startswith(OUTSIDE_HEADING):
            rows = outside
        if not line.startswith('| `'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        rows[cells[0].strip('`')] = (int(cells[1]), cells[2].strip('`'))
    return here, outside


def main():
    real = testfiles.REAL
    problems = []
    r = subprocess.run(['sha256sum', '-c', '--quiet', 'SHA256SUMS'], cwd=real, capture_output=True, text=True)
    if r.returncode != 0:
        problems.append('sha256sum -c SHA256SUMS in %s:\n%s%s' % (real, r.stdout, r.stderr))
    sums = {}
    with open(os.path.join(real, 'SHA256SUMS')) as f:
        for line in f.read().splitlines():
            digest, name = line.split('  ', 1)
            sums[name] = digest
    on_disk = set()
    for folder, _, names in os.walk(real):
        for n in names:
            rel = os.path.relpath(os.path.join(folder, n), real)
            if rel not in RECORDS:
                on_disk.add(rel)
    for rel in sorted(on_disk - set(sums)):
        problems.append('%s is not listed in SHA256SUMS' % rel)
    with open(os.path.join(real, 'SOURCES.md'), encoding='utf-8') as f:
        here, outside = source_rows(f.read())
    for rel in sorted(set(sums) ^ set(here)):
        problems.append('%s is in %s only' % (rel, 'SHA256SUMS' if rel in sums else 'SOURCES.md'))
    for rel in sorted(set(sums) & set(here)):
        size, digest = here[rel]
        if digest != sums[rel]:
            problems.append('%s: SOURCES.md and SHA256SUMS give different checksums' % rel)
        path = os.path.join(real, rel)
        if os.path.isfile(path) and os.path.getsize(path) != size:
            problems.append('%s holds %d bytes, SOURCES.md says %d' % (rel, os.path.getsize(path), size))
    present = 0
    for rel, (size, digest) in sorted(outside.items()):
        path = os.path.join(testfiles.OUTSIDE, rel)
        if not os.path.exists(path):
            continue
        present += 1
        if os.path.getsize(path) != size or sha256(path) != digest:
            problems.append('outside file %s differs from its record in SOURCES.md' % path)
    for p in problems:
        print('FAIL: ' + p)
    print('%d files kept here; %d of %d outside files present under %s' % (
        len(sums), present, len(outside), testfiles.OUTSIDE))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
