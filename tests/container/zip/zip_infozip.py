#!/usr/bin/python3
"""The ZIP reader against independent tools: Info-ZIP archives (stored,
deflated, forced ZIP64, streamed with descriptors) list as Python's zipfile
lists them and every entry reads as `unzip -p` gives it; copies cut inside a
record list the records before the cut; the test writer's DEFLATE archives
pass `unzip -t` and its ZSTD entries decompress with the zstd tool."""
import os
import random
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
SRC = os.environ['VX_SRC']
DUMP = os.path.join(BIN, 'zip_dump')
MKZIP = os.path.join(BIN, 'mkzip')
sys.path.insert(0, os.path.join(SRC, 'tools'))
import zip_list  # noqa: E402  (the zipfile reference, run in this process)

failures = []


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, check=False, **kw)


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def dump(path):
    """zip_dump list -v: the entry lines, and the '# ' state lines as a dict."""
    r = run([DUMP, 'list', '-v', path])
    check(r.returncode == 0, 'zip_dump list %s: %s' % (path, r.stderr.decode(errors='replace')))
    entries, st = [], {}
    for line in r.stdout.splitlines(keepends=True):
        if line.startswith(b'# '):
            if line.startswith(b'# entries') or line.startswith(b'# scan_bytes'):
                w = line[2:].decode().split()
                st.update(zip(w[0::2], w[1::2]))
        else:
            entries.append(line)
    return b''.join(entries), st


def names(listing):
    return [line.split(b'\t')[0] for line in listing.splitlines()]


def same_as_zipfile(path, limit=None, ref_path=None):
    """Checks zip_dump's listing against zipfile's; returns it and the state."""
    mine, st = dump(path)
    ref = zip_list.listing(ref_path or path, limit)
    check(mine == ref, 'listing of %s differs from zipfile:\n%s\n---\n%s'
          % (path, mine.decode(errors='replace'), ref.decode(errors='replace')))
    return mine, st


def main():
    rng = random.Random(1140)
    with tempfile.TemporaryDirectory() as tmp:
        os.chdir(tmp)
        os.mkdir('d')
        with open('noise.bin', 'wb') as f:
            f.write(rng.randbytes(200000))
        with open('text.txt', 'w') as f:
            f.write(''.join('line %d of the text\n' % i for i in range(30000)))
        open('empty', 'wb').close()
        with open('d/small', 'w') as f:
            f.write('small\n')
        files = ['noise.bin', 'text.txt', 'empty', 'd/small']

        archives = {}
        for tag, flags in (('store', ['-0']), ('deflate', []), ('best', ['-9']),
                           ('zip64', ['-fz'])):
            r = run(['zip', '-q', '-X'] + flags + ['%s.zip' % tag] + files)
            check(r.returncode == 0, 'zip %s' % tag)
            archives[tag] = '%s.zip' % tag
        # Streamed: read from a pipe and written to one, so every entry has
        # zero sizes locally and a data descriptor.
        with open('text.txt', 'rb') as src, open('stream.zip', 'wb') as dst:
            z = subprocess.Popen(['zip', '-q', '-', '-'], stdin=src, stdout=subprocess.PIPE)
            c = subprocess.Popen(['cat'], stdin=z.stdout, stdout=dst)
            z.stdout.close()
            check(z.wait() == 0 and c.wait() == 0, 'streamed zip')
        archives['stream'] = 'stream.zip'

        for tag, path in archives.items():
            check(run(['unzip', '-tq', path]).returncode == 0, 'unzip -t %s' % path)
            listing, st = same_as_zipfile(path)
            check(st.get('rebuilt') == '0', '%s: rebuilt %s' % (path, st.get('rebuilt')))
            check(st.get('zip64') == ('1' if tag == 'zip64' else '0'),
                  '%s: zip64 %s' % (path, st.get('zip64')))
            for name in names(listing):
                mine = run([DUMP, 'cat', path, name]).stdout
                ref = run(['unzip', '-p', path, name]).stdout
                check(mine == ref, '%s: %s reads differently' % (path, name.decode()))

        # Cut copies of the stored archive: N inside each record but the first.
        full = open('store.zip', 'rb').read()
        starts = [int(line.split(b'\t')[5]) for line in dump('store.zip')[0].splitlines()]
        cuts = [(a + b) // 2 for a, b in zip(starts[1:], starts[2:])] + [starts[-1] + 20]
        for n in cuts:
            with open('cut.zip', 'wb') as f:
                f.write(full[:n])
            _, st = same_as_zipfile('cut.zip', n, 'store.zip')
            check(st.get('rebuilt') == '1', 'cut at %d: rebuilt %s' % (n, st.get('rebuilt')))

        # The writer: DEFLATE and STORE entries checked by unzip; ZSTD entries
        # (one frame, three frames with checksums, no content size) by the
        # zstd tool on the stored bytes.
        r = run([MKZIP, 'w.zip', '-m', 'deflate', 'text.txt', 'noise.bin', '-m', 'store',
                 'd/small', '--central-zip64', 'x=text.txt', '--zip64-end', '--comment', 'K:v'])
        check(r.returncode == 0, 'mkzip w.zip: %s' % r.stderr.decode())
        check(run(['unzip', '-tq', 'w.zip']).returncode == 0, 'unzip -t w.zip')
        for name in names(same_as_zipfile('w.zip')[0]):
            check(run([DUMP, 'cat', 'w.zip', name]).stdout ==
                  run(['unzip', '-p', 'w.zip', name]).stdout, 'w.zip: %s' % name.decode())
        r = run([MKZIP, 'z.zip', '-m', 'zstd', 'a=text.txt', '--frames', '3', '--checksum',
                 'b=noise.bin', '--frames', '1', '--no-content-size', 'c=text.txt'])
        check(r.returncode == 0, 'mkzip z.zip: %s' % r.stderr.decode())
        same_as_zipfile('z.zip')
        for name, src_path in (('a', 'text.txt'), ('b', 'noise.bin'), ('c', 'text.txt')):
            src = open(src_path, 'rb').read()
            raw = run([DUMP, 'raw', 'z.zip', name]).stdout
            dec = run(['zstd', '-dq', '-c'], input=raw)
            check(dec.returncode == 0 and dec.stdout == src, 'zstd -d of z.zip %s' % name)
            check(run([DUMP, 'cat', 'z.zip', name]).stdout == src, 'cat z.zip %s' % name)

        # Recorder style without a directory lists as the same entries with a
        # directory do.
        for method, wide in (('zstd', []), ('deflate', ['--local-zip64']), ('store', [])):
            common = (['-m', method, '--local', 'recorder', '--descriptor', 'sig'] + wide +
                      files[:2] + ['d/small'])
            check(run([MKZIP, 'rec_dir.zip'] + common).returncode == 0, 'mkzip rec_dir')
            check(run([MKZIP, 'rec.zip', '--no-directory'] + common).returncode == 0,
                  'mkzip rec')
            listing, st = dump('rec.zip')
            check(st.get('rebuilt') == '1', 'recorder %s %s: rebuilt' % (method, wide))
            check(listing == same_as_zipfile('rec_dir.zip')[0],
                  'recorder %s %s lists differently' % (method, wide))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
