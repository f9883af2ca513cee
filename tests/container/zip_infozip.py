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


def dump_list(path, verbose=False):
    r = run([DUMP, 'list'] + (['-v'] if verbose else []) + [path])
    check(r.returncode == 0, 'zip_dump list %s: %s' % (path, r.stderr.decode(errors='replace')))
    return r.stdout


def state(path):
    """The '# ' lines of zip_dump list -v as a dict of words."""
    out = {}
    for line in dump_list(path, True).decode().splitlines():
        if line.startswith('# entries') or line.startswith('# scan_bytes'):
            w = line[2:].split()
            out.update(zip(w[0::2], w[1::2]))
    return out


def names(listing):
    return [line.split(b'\t')[0] for line in listing.splitlines()]


def same_as_zipfile(path, limit=None, ref_path=None):
    mine = dump_list(path)
    ref = zip_list.listing(ref_path or path, limit)
    check(mine == ref, 'listing of %s differs from zipfile:\n%s\n---\n%s'
          % (path, mine.decode(errors='replace'), ref.decode(errors='replace')))
    return mine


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
            listing = same_as_zipfile(path)
            st = state(path)
            check(st.get('rebuilt') == '0', '%s: rebuilt %s' % (path, st.get('rebuilt')))
            check(st.get('zip64') == ('1' if tag == 'zip64' else '0'),
                  '%s: zip64 %s' % (path, st.get('zip64')))
            for name in names(listing):
                mine = run([DUMP, 'cat', path, name]).stdout
                ref = run(['unzip', '-p', path, name]).stdout
                check(mine == ref, '%s: %s reads differently' % (path, name.decode()))

        # Cut copies of the stored archive: N inside each record but the first.
        full = open('store.zip', 'rb').read()
        starts = [int(line.split(b'\t')[5]) for line in dump_list('store.zip').splitlines()]
        cuts = [(a + b) // 2 for a, b in zip(starts[1:], starts[2:])] + [starts[-1] + 20]
        for n in cuts:
            with open('cut.zip', 'wb') as f:
                f.write(full[:n])
            st = state('cut.zip')
            check(st.get('rebuilt') == '1', 'cut at %d: rebuilt %s' % (n, st.get('rebuilt')))
            same_as_zipfile('cut.zip', n, 'store.zip')

        # The writer: DEFLATE and STORE entries checked by unzip; ZSTD entries
        # by the zstd tool on the stored bytes.
        r = run([MKZIP, 'w.zip', '-m', 'deflate', 'text.txt', 'noise.bin', '-m', 'store',
                 'd/small', '--central-zip64', 'x=text.txt', '--zip64-end', '--comment', 'K:v'])
        check(r.returncode == 0, 'mkzip w.zip: %s' % r.stderr.decode())
        check(run(['unzip', '-tq', 'w.zip']).returncode == 0, 'unzip -t w.zip')
        same_as_zipfile('w.zip')
        for name in names(dump_list('w.zip')):
            check(run([DUMP, 'cat', 'w.zip', name]).stdout == run(['unzip', '-p', 'w.zip', name]).stdout,
                  'w.zip: %s' % name.decode())
        for extra in ([], ['--frames', '3', '--checksum'], ['--no-content-size']):
            r = run([MKZIP, 'z.zip', '-m', 'zstd'] + extra + ['text.txt', 'noise.bin'])
            check(r.returncode == 0, 'mkzip z.zip %s' % extra)
            same_as_zipfile('z.zip')
            for name in files[:2]:
                raw = run([DUMP, 'raw', 'z.zip', name]).stdout
                dec = run(['zstd', '-dq', '-c'], input=raw)
                src = open(name, 'rb').read()
                check(dec.returncode == 0 and dec.stdout == src, 'zstd -d of %s %s' % (name, extra))
                check(run([DUMP, 'cat', 'z.zip', name]).stdout == src, 'cat %s %s' % (name, extra))

        # Recorder style without a directory lists as the same entries with a
        # directory do.
        for method in ('zstd', 'deflate', 'store'):
            for desc in (['--descriptor', 'sig'], ['--descriptor', 'sig', '--local-zip64']):
                common = ['-m', method, '--local', 'recorder'] + desc + files[:2] + ['d/small']
                check(run([MKZIP, 'rec_dir.zip'] + common).returncode == 0, 'mkzip rec_dir')
                check(run([MKZIP, 'rec.zip', '--no-directory'] + common).returncode == 0,
                      'mkzip rec')
                st = state('rec.zip')
                check(st.get('rebuilt') == '1', 'recorder %s %s: rebuilt' % (method, desc))
                check(dump_list('rec.zip') == same_as_zipfile('rec_dir.zip'),
                      'recorder %s %s lists differently' % (method, desc))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
