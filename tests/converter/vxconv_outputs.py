#!/usr/bin/python3
"""Where a movie run's output meets its inputs or an earlier movie.

- inputs: a movie name that reaches the clip (the clip named NAME.mov, a
  symbolic link or a hard link to it in the output folder) or the --lut file,
  on the CineForm and the H.264 road: exit 1 with one "output" error, and the
  clip and the LUT byte-identical.
- replace: an earlier movie under the run's name stays byte-identical when
  the new run fails (a file-size limit, on both roads) or is stopped by
  SIGTERM, and nothing else is left in the folder; a run that succeeds
  replaces it (the new clip's frames, mode 0644 under umask 022, or the
  earlier movie's mode and owner when there was one: 0600, 0640, 0664,
  owned by nobody as root, on both roads). Two runs
  side by side writing one name (the second started once the first has
  written frames, its temporary movie locked and named by its start event)
  both end done, and the movie
  left is one of them whole: its frames are those of that clip converted
  alone, and ffmpeg decodes it without an error.
- names: a movie name of 250 and 251 bytes (NAME.mov of 254 and 255) ends
  done with NAME.mov alone in the folder (the temporary file, whose name is
  cut and which the start event names, gone); one of 252 or 300 bytes, which no file name takes, fails at
  the start with one "output" error and no frame converted, the folder
  empty; --null with such a name still ends done and leaves nothing. On the
  CineForm and the H.264 road.
- kinds: a name that a finished movie's rename would remove rather than
  write (a FIFO, a character device) or may not replace (another user's
  writable movie in another user's folder with the sticky bit, the run
  being nobody's): one "output" error before any frame, the entry as it
  was. On the CineForm and the H.264 road; the device and the sticky
  folder only as root.
- cleanup: 120 runs, four at a time, beside a clean-up that removes, over
  and over, every temporary movie of the name that no one holds a lock on
  (under a lock of its own, as the app does after a killed converter): each
  run ends done and only x.mov is left.

Usage: vxconv_outputs.py CASE"""
import fcntl
import hashlib
import json
import multiprocessing
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conv_script import (BIN, check, failures, frame_md5s, mklirvo, one_error, run_ok, testfiles,  # noqa: E402
                         TIMEOUT)

testfiles.require_tools('ffprobe', 'ffmpeg', 'jq')

def sha(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def clip(path, frames=6, seed=1):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return mklirvo(path, '--frames', str(frames), '--size', '320x180', '--fps', '30', '--audio-gen', '48000:2:1',
                   '--seed', str(seed))


def start(args):
    """A vxconv run and the events it has printed up to its first progress
    event after frame 0 (the movie then holds frames)."""
    p = subprocess.Popen([os.path.join(BIN, 'vxconv')] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = []
    for raw in p.stdout:
        seen.append(json.loads(raw))
        if seen[-1].get('ev') == 'progress' and seen[-1].get('done', 0) > 0:
            break
    return p, seen


def locked(path):
    """Whether another open of the file holds a lock on it."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def finish(p, seen):
    """(exit code, every event)."""
    out, _ = p.communicate(timeout=TIMEOUT)
    return p.returncode, seen + [json.loads(x) for x in out.splitlines()]


def case_inputs(tmp):
    src = clip(os.path.join(tmp, 'src.lirvo'))
    lut_text = '# identity\nLUT_3D_SIZE 2\n' + ''.join(
        '%d %d %d\n' % (r, g, b) for b in (0, 1) for g in (0, 1) for r in (0, 1))

    def same_name(d):
        c = os.path.join(d, 'take.mov')
        shutil.copy(src, c)
        return c, [c, '-o', d, '--name', 'take'], c

    def symlink(d):
        c = os.path.join(d, 'take.lirvo')
        shutil.copy(src, c)
        os.makedirs(os.path.join(d, 'out'))
        os.symlink('../take.lirvo', os.path.join(d, 'out', 'take.mov'))
        return c, [c, '-o', os.path.join(d, 'out')], c

    def hard_link(d):
        c = os.path.join(d, 'take.lirvo')
        shutil.copy(src, c)
        os.makedirs(os.path.join(d, 'out'))
        os.link(c, os.path.join(d, 'out', 'take.mov'))
        return c, [c, '-o', os.path.join(d, 'out')], c

    def lut(d):
        c = os.path.join(d, 'take.lirvo')
        shutil.copy(src, c)
        cube = os.path.join(d, 'take.mov')
        with open(cube, 'w') as f:
            f.write(lut_text)
        return c, [c, '-o', d, '--lut', cube], cube

    detail = {'lut': 'the output file is the LUT'}
    for label, make in (('same name', same_name), ('symlink', symlink), ('hard link', hard_link), ('lut', lut)):
        for road in ([], ['--h264']):
            d = os.path.join(tmp, '%s%s' % (label.replace(' ', '_'), '_'.join(road)))
            os.makedirs(d)
            c, args, victim = make(d)
            before = {p: sha(p) for p in (c, victim)}
            one_error(args + road + ['--cpu'], 'output', detail.get(label, 'the output file is the input clip'))
            for p, h in before.items():
                check(os.path.exists(p) and sha(p) == h,
                      '%s %s: %s changed (%d bytes now)' % (label, road, os.path.basename(p),
                                                             os.path.getsize(p) if os.path.exists(p) else -1))


def case_replace(tmp):
    os.umask(0o022)
    long_clip = clip(os.path.join(tmp, 'a', 'x.lirvo'), 240, 3)
    short_clip = clip(os.path.join(tmp, 'b', 'x.lirvo'), 60, 4)
    alone = {}
    for label, c in (('long', long_clip), ('short', short_clip)):
        d = os.path.join(tmp, 'alone_' + label)
        run_ok(c, '-o', d, '--cpu')
        alone[label] = frame_md5s(os.path.join(d, 'x.mov'))
    earlier = os.path.join(tmp, 'alone_short', 'x.mov')
    out = os.path.join(tmp, 'out')
    movie = os.path.join(out, 'x.mov')

    def put_earlier():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        shutil.copy(earlier, movie)
        return sha(movie)

    def kept(what, h):
        check(sorted(os.listdir(out)) == ['x.mov'], '%s: the folder holds %r' % (what, sorted(os.listdir(out))))
        check(os.path.exists(movie) and sha(movie) == h, '%s: the earlier movie changed (%d bytes)' %
              (what, os.path.getsize(movie) if os.path.exists(movie) else -1))

    for road in ([], ['--h264']):
        h = put_earlier()
        one_error([long_clip, '-o', out, '--cpu'] + road, 'write', 'File too large', fsize=64 * 1024)
        kept('file-size limit %r' % road, h)

    h = put_earlier()
    p, seen = start([long_clip, '-o', out, '--cpu'])
    p.send_signal(signal.SIGTERM)
    code, ev = finish(p, seen)
    check(code == 1 and ev[-1].get('code') == 'cancel', 'SIGTERM: exit %d, %r' % (code, ev[-1:]))
    kept('SIGTERM', h)

    put_earlier()
    run_ok(long_clip, '-o', out, '--cpu')
    check(frame_md5s(movie) == alone['long'], 'replaced: not the new clip\'s frames')
    check(os.stat(movie).st_mode & 0o777 == 0o644, 'replaced: mode %o' % (os.stat(movie).st_mode & 0o777))
    # An earlier movie's permissions (and, as root, its owner) stay with the
    # movie that replaces it.
    owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    for mode in (0o600, 0o640, 0o664):
        for road in ([], ['--h264']):
            h = put_earlier()
            os.chmod(movie, mode)
            os.chown(movie, *owner)
            run_ok(short_clip, '-o', out, '--cpu', *road)
            st = os.stat(movie)
            check((st.st_mode & 0o777, st.st_uid, st.st_gid) == (mode, *owner) and sha(movie) != h,
                  'replaced at mode %o %r: mode %o, owner %d:%d' %
                  (mode, road, st.st_mode & 0o777, st.st_uid, st.st_gid))

    shutil.rmtree(out)
    first = start([long_clip, '-o', out, '--cpu'])
    # The run holds a lock on its temporary movie while it writes it, which
    # tells a clean-up after killed runs (the app's) that it is not theirs.
    temps = [os.path.join(out, n) for n in os.listdir(out) if n.startswith('x.mov.')]
    check(len(temps) == 1 and locked(temps[0]), 'side by side: the first run\'s temporary movie %r is not locked' %
          temps)
    # The start event names that file, the one a clean-up after a killed run
    # may remove.
    tmp_named = [e.get('tmp') for e in first[1] if e.get('ev') == 'start']
    check(tmp_named == temps, 'side by side: the start event names %r, the folder holds %r' % (tmp_named, temps))
    second = start([short_clip, '-o', out, '--cpu'])
    for label, run in (('first', first), ('second', second)):
        code, ev = finish(*run)
        check(code == 0 and ev[-1].get('ev') == 'done', 'side by side, %s run: exit %d, %r' % (label, code, ev[-1:]))
    check(sorted(os.listdir(out)) == ['x.mov'], 'side by side: the folder holds %r' % sorted(os.listdir(out)))
    got = frame_md5s(movie)
    check(got in (alone['long'], alone['short']),
          'side by side: %d frames, %d of the long clip\'s and %d of the short clip\'s' %
          (len(got), sum(a == b for a, b in zip(got, alone['long'])),
           sum(a == b for a, b in zip(got, alone['short']))))
    r = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', movie, '-f', 'null', '-'], capture_output=True,
                       timeout=TIMEOUT)
    check(r.returncode == 0 and not r.stderr, 'side by side: ffmpeg %d %r' % (r.returncode, r.stderr[-300:]))


def case_names(tmp):
    c = clip(os.path.join(tmp, 'clip', 'x.lirvo'), 6)
    for road in ([], ['--h264']):
        for length, null, fits in ((250, False, True), (251, False, True), (252, False, False),
                                   (300, False, False), (252, True, True)):
            name = 'n' * length
            out = os.path.join(tmp, 'out')
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            args = [c, '-o', out, '--cpu', '--name', name] + road + (['--null'] if null else [])
            what = '%d bytes%s %r' % (length, ' --null' if null else '', road)
            if fits:
                ev = run_ok(*args)
                want = [] if null else [name + '.mov']
                check(sorted(os.listdir(out)) == want, '%s: the folder holds %r' % (what, os.listdir(out)))
                if not null:
                    check(ev[-1].get('out') == os.path.join(out, name + '.mov'), '%s: done names %r' %
                          (what, ev[-1].get('out')))
                tmp_named = [e.get('tmp', '') for e in ev if e.get('ev') == 'start']
                check(len(tmp_named) == 1 and os.path.dirname(tmp_named[0]) == out and
                      len(os.path.basename(tmp_named[0])) == min(length, 244) + 11 and
                      os.path.basename(tmp_named[0]).startswith(name[:244] + '.mov.'),
                      '%s: the start event names the temporary movie %r' % (what, tmp_named))
            else:
                ev = one_error(args, 'output', 'cannot create the MOV file')
                check(not [e for e in ev if e.get('ev') == 'progress'], '%s: %d progress events before the error' %
                      (what, len([e for e in ev if e.get('ev') == 'progress'])))
                check(os.listdir(out) == [], '%s: the folder holds %r' % (what, os.listdir(out)))


def case_kinds(tmp):
    os.chmod(tmp, 0o755)
    c = clip(os.path.join(tmp, 'clip', 'x.lirvo'), 6)
    root = os.geteuid() == 0

    def fifo(d):
        os.mkfifo(os.path.join(d, 'x.mov'))

    def device(d):
        os.mknod(os.path.join(d, 'x.mov'), 0o666 | stat.S_IFCHR, os.makedev(1, 3))

    def sticky(d):
        # Another user's folder like /tmp, holding another user's movie that
        # this one may write but not replace.
        os.chmod(d, 0o1777)
        with open(os.path.join(d, 'x.mov'), 'wb') as f:
            f.write(b'earlier movie')
        os.chmod(os.path.join(d, 'x.mov'), 0o666)

    # As root, the sticky folder's run is another user's (nobody's).
    rows = [('FIFO', fifo, None)]
    if root:
        rows += [('device', device, None), ('sticky folder', sticky, 65534)]
    for label, make, uid in rows:
        for road in ([], ['--h264']):
            out = os.path.join(tmp, 'out')
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            make(out)
            movie = os.path.join(out, 'x.mov')
            before = os.lstat(movie)
            what = '%s %r' % (label, road)
            ev = one_error([c, '-o', out, '--cpu'] + road, 'output', 'cannot create the MOV file', uid=uid)
            check(not [e for e in ev if e.get('ev') == 'progress'], '%s: %d progress events before the error' %
                  (what, len([e for e in ev if e.get('ev') == 'progress'])))
            after = os.lstat(movie)
            check((after.st_ino, after.st_mode) == (before.st_ino, before.st_mode) and os.listdir(out) == ['x.mov'],
                  '%s: x.mov replaced (mode %o), the folder holds %r' % (what, after.st_mode, os.listdir(out)))


def case_cleanup(tmp):
    c = clip(os.path.join(tmp, 'clip', 'x.lirvo'), 2)
    out = os.path.join(tmp, 'out')
    os.makedirs(out)
    # Forked, so that the loops below need not be importable.
    mp = multiprocessing.get_context('fork')
    stop = mp.Event()

    def clean_up():
        # What the app does after a killed converter, over and over: a
        # temporary movie no one holds a lock on is removed under a lock.
        while not stop.is_set():
            for n in os.listdir(out):
                if not n.startswith('x.mov.') or len(n) != len('x.mov.') + 6:
                    continue
                path = os.path.join(out, n)
                try:
                    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
                except OSError:
                    continue
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    if os.path.samestat(os.fstat(fd), os.lstat(path)):
                        os.unlink(path)
                except OSError:
                    pass
                finally:
                    os.close(fd)

    # Two of them, so that one is at a new file most of the time.
    cleaners = [mp.Process(target=clean_up) for _ in range(2)]
    for cleaner in cleaners:
        cleaner.start()
    try:
        for _ in range(30):
            runs = [subprocess.Popen([os.path.join(BIN, 'vxconv'), c, '-o', out, '--cpu', '--threads', '1'] + road,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for road in ([], [], ['--h264'], [])]
            for p in runs:
                stdout, _ = p.communicate(timeout=TIMEOUT)
                last = stdout.decode('utf-8', 'replace').splitlines()[-1:]
                check(p.returncode == 0 and last and json.loads(last[0]).get('ev') == 'done',
                      'beside a clean-up: exit %d, %r' % (p.returncode, last))
    finally:
        stop.set()
        for cleaner in cleaners:
            cleaner.join()
    check(sorted(os.listdir(out)) == ['x.mov'], 'beside a clean-up: the folder holds %r' % sorted(os.listdir(out)))


CASES = {'inputs': case_inputs, 'replace': case_replace, 'names': case_names, 'kinds': case_kinds,
         'cleanup': case_cleanup}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as d:
        CASES[sys.argv[1]](d)
    if failures:
        sys.exit('%d failure(s)' % len(failures))
    print('ok')
