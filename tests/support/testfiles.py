"""Real test files and outside tools for the script tests.

Real files whose licence lets them travel with the sources live in
tests/data/real/<rel> (tests/data/real/SOURCES.md lists them); the others stay
outside, under $VX_TESTDATA/<rel> (default ../shared/testdata beside the
source tree). A script takes a file kept with the sources through real_file()
or real_files(), which end the run with a failure naming the file when it is
missing or of the wrong size, and outside files through outside_files(), which
ends the run as skipped (exit code SKIP, one line per missing file) when one
is absent. A tool or locale that scripts/install-deps provides is never a
reason to skip: require_tools() and require_locale() fail naming it.

Scripts import this module after putting its folder on sys.path:
    sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
"""
import locale
import os
import shutil
import subprocess
import sys
import tempfile

# The exit code CTest reports as a skip (SKIP_RETURN_CODE of every script test).
SKIP = 77

SRC = os.environ.get('VX_SRC') or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REAL = os.path.join(SRC, 'tests', 'data', 'real')
OUTSIDE = os.environ.get('VX_TESTDATA') or os.path.join(SRC, '..', 'shared', 'testdata')


def _problem(path, size):
    """None when the file at path holds size bytes (any size above zero for 0)."""
    if not os.path.isfile(path):
        return 'test file %s not found' % path
    have = os.path.getsize(path)
    if (have != size) if size else (have == 0):
        return 'test file %s holds %d bytes, expected %s' % (path, have, size or 'some')
    return None


def real_file(rel, size=0):
    """The path of tests/data/real/<rel>; the run fails unless it holds size bytes."""
    path = os.path.join(REAL, rel)
    why = _problem(path, size)
    if why:
        sys.exit(why)
    return path


def real_files(folder, suffix, count):
    """The sorted paths of the count files kept with the sources in
    tests/data/real/<folder> whose names end in suffix; the run fails on any
    other count or an empty file."""
    base = os.path.join(REAL, folder)
    names = sorted(n for n in os.listdir(base) if n.endswith(suffix)) if os.path.isdir(base) else []
    if len(names) != count:
        sys.exit('tests/data/real/%s holds %d %s files, expected %d' % (folder, len(names), suffix, count))
    return [real_file(os.path.join(folder, n)) for n in names]


def outside_missing(rel):
    """The line a test skips with when the outside file rel is absent."""
    return ('outside test file %s not found: put it at %s (VX_TESTDATA, default ../shared/testdata; '
            'see tests/data/real/SOURCES.md)' % (rel, os.path.join(OUTSIDE, rel)))


def outside_files(files):
    """The paths of the outside files [(rel, size), ...] in the same order.
    When any is absent the run ends as skipped with one line per missing file;
    a present file of the wrong size fails the run."""
    missing = [rel for rel, _ in files if not os.path.exists(os.path.join(OUTSIDE, rel))]
    if missing:
        for rel in missing:
            print(outside_missing(rel))
        sys.exit(SKIP)
    paths = []
    for rel, size in files:
        path = os.path.join(OUTSIDE, rel)
        why = _problem(path, size)
        if why:
            sys.exit(why)
        paths.append(path)
    return paths


def outside_listed(folder):
    """[(rel, size), ...] of the outside files tests/data/real/SOURCES.md
    lists under folder/, for outside_files(); the run fails when it lists
    none (a test named a folder the record does not know)."""
    rows = []
    with open(os.path.join(REAL, 'SOURCES.md'), encoding='utf-8') as f:
        for line in f:
            cells = [c.strip() for c in line.split('|')]
            if len(cells) > 3 and cells[1].startswith('`' + folder + '/') and cells[2].isdigit():
                rows.append((cells[1].strip('`'), int(cells[2])))
    if not rows:
        sys.exit('tests/data/real/SOURCES.md lists no outside file under %s/' % folder)
    return rows


def require_tools(*tools):
    """Fails the run naming every tool missing from PATH (scripts/install-deps
    installs them all)."""
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        sys.exit('%s not installed (scripts/install-deps installs it)' % ', '.join(missing))


def require_locale(name):
    """Fails the run when the locale cannot be set (scripts/install-deps
    generates it); a missing locale would quietly run the check under C."""
    old = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, name)
    except locale.Error:
        sys.exit('locale %s not installed (scripts/install-deps generates it)' % name)
    finally:
        locale.setlocale(locale.LC_ALL, old)


def ffmpeg_outputs(inputs, out_opts, timeout=None):
    """What one ffmpeg run writes for each of inputs, with out_opts[i] the
    output options of input i (stream map included, as '-map', '%d:a' % i):
    ffmpeg's start-up costs more than reading a small file, so a script that
    reads several reads them in one run. None when that run fails; the caller
    then reads each alone, which names the one that fails."""
    with tempfile.TemporaryDirectory() as d:
        cmd = ['ffmpeg', '-v', 'error', '-nostdin']
        for path in inputs:
            cmd += ['-i', path]
        outs = [os.path.join(d, '%d' % i) for i in range(len(inputs))]
        for opts, out in zip(out_opts, outs):
            cmd += list(opts) + [out]
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
        if r.returncode != 0 or r.stderr != b'' or not all(os.path.isfile(o) for o in outs):
            return None
        got = []
        for out in outs:
            with open(out, 'rb') as f:
                got.append(f.read())
        return got
