#!/usr/bin/python3
"""A clip path that names another file after vxconv opened the clip and
planned its movie from it, and before its reader threads opened the clip
again: a FIFO put in its place, or another recording (other frames, twice as
many) renamed over it.

The readers must read the file the run opened: the run ends with exit 0 and a
movie whose frames are exactly those of the first clip's own export
(ffmpeg's framemd5), and it never waits in open() for a FIFO's writer. Where
/proc is not there (the run in a mount namespace with an empty /proc) the
path is all the readers have: then the run ends with an error event and exit
code 1 instead of mixing in the other file's frames or waiting.

The run is held at its start event, which it writes after it opened the clip
and before its readers start: its standard output is a pipe filled up in
advance. The swap is made once it holds its descriptors on the clip, then the
pipe is drained.

The --info run has no such hold: its two opens of the clip race a loop that
renames the two clips over its path in turn, and every line must describe one
clip (the size of its frames with its own frame count)."""
import os, re, shutil, subprocess, sys, tempfile, threading, time

BIN = os.environ['VX_BIN']
# Both movie roads start the same reader threads.
ROADS = [('cineform', ['--cineform', '422', '--cpu']), ('h264', ['--h264', '--cpu'])]


def mklirvo(path, seed, frames, size='640x360'):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([os.path.join(BIN, 'mklirvo'), '--full-area', '--no-manifest', '--coder', 'rice', '--seed',
                    str(seed), '--frames', str(frames), '--size', size, path], check=True,
                   stdout=subprocess.DEVNULL)


def frame_md5s(movie):
    r = subprocess.run(['ffmpeg', '-v', 'error', '-i', movie, '-map', '0:v', '-f', 'framemd5', '-'],
                       capture_output=True, text=True)
    return [l.rsplit(',', 1)[-1].strip() for l in r.stdout.splitlines() if l and not l.startswith('#')]


def no_proc_prefix():
    """The command prefix that runs a program with an empty /proc, or None."""
    probe = ['unshare', '-rm', 'sh', '-c', 'mount -t tmpfs none /proc && exec test ! -e /proc/self']
    try:
        if subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return ['unshare', '-rm', 'sh', '-c', 'mount -t tmpfs none /proc && exec "$0" "$@"']
    except OSError:
        pass
    return None


def full_pipe():
    r, w = os.pipe()
    os.set_blocking(w, False)
    filled = 0
    for size in (4096, 1):
        try:
            while True:
                filled += os.write(w, b'x' * size)
        except BlockingIOError:
            pass
    os.set_blocking(w, True)
    return r, w, filled


def held_run(tmp, name, flags, prefix, swap_in):
    """Converts the first clip from a path swapped while the run is held;
    (exit code, events, movie path)."""
    clip = os.path.join(tmp, name, 'c.lirvo')
    shutil.copy(os.path.join(tmp, 'a', 'c.lirvo'), clip)
    out = os.path.join(tmp, name, 'out')
    os.mkdir(out)
    r, w, filled = full_pipe()
    p = subprocess.Popen(prefix + [os.path.join(BIN, 'vxconv'), clip, '-o', out] + flags, stdout=w,
                         stderr=subprocess.STDOUT)
    os.close(w)
    fd_dir = '/proc/%d/fd' % p.pid
    for _ in range(1200):
        try:
            held = sum(1 for f in os.listdir(fd_dir) if os.readlink(os.path.join(fd_dir, f)) == clip)
        except OSError:
            held = 0
        if held >= 2 or p.poll() is not None:
            break
        time.sleep(0.05)
    swap_in(clip)
    with os.fdopen(r, 'rb') as f:
        f.read(filled)
        events = f.read()
    try:
        p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None, 'still running after 120 s', None
    return p.returncode, events.decode('utf-8', 'replace'), os.path.join(out, 'c.mov')


def info_race(tmp, clips, runs):
    """Lines of --info runs on a path the clips are renamed over in turn that
    mix the two: (mixed, runs, lines not read)."""
    path = os.path.join(tmp, 'race.lirvo')
    step = path + '.new'
    stop = threading.Event()

    def swapper():
        while not stop.is_set():
            for c in clips:
                if os.path.lexists(step):
                    os.unlink(step)
                os.link(c, step)
                os.rename(step, path)

    os.link(clips[0], path)
    t = threading.Thread(target=swapper)
    t.start()
    mixed = unread = 0
    try:
        for _ in range(runs):
            line = subprocess.run([os.path.join(BIN, 'vxconv'), '--info', path], capture_output=True,
                                  text=True).stdout
            m = re.search(r'"w":(\d+),.*"frames":(\d+),', line)
            if not m:
                unread += 1
            elif (m.group(1), m.group(2)) not in (('640', '4'), ('320', '8')):
                mixed += 1
    finally:
        stop.set()
        t.join()
    return mixed, unread


def main():
    tmp = tempfile.mkdtemp(prefix='vxswap.')
    try:
        mklirvo(os.path.join(tmp, 'a', 'c.lirvo'), 1, 4)
        other = os.path.join(tmp, 'b', 'c.lirvo')
        mklirvo(other, 2, 8)
        want = {}
        for road, flags in ROADS:
            md5s = []
            for clip in (os.path.join(tmp, 'a', 'c.lirvo'), other):
                out = os.path.join(tmp, road + '-' + os.path.basename(os.path.dirname(clip)))
                os.mkdir(out)
                subprocess.run([os.path.join(BIN, 'vxconv'), clip, '-o', out] + flags, check=True,
                               stdout=subprocess.DEVNULL)
                md5s.append(frame_md5s(os.path.join(out, 'c.mov')))
            if len(md5s[0]) != 4 or len(md5s[1]) != 8 or set(md5s[0]) & set(md5s[1]):
                print('FAIL: the two clips do not export to 4 and 8 distinct frames (%s)' % road)
                return 1
            want[road] = md5s[0]

        def to_fifo(clip):
            os.unlink(clip)
            os.mkfifo(clip)

        def to_other(clip):
            shutil.copy(other, clip + '.new')
            os.rename(clip + '.new', clip)

        no_proc = no_proc_prefix()
        cases = [('fifo', [], to_fifo, 0), ('clip', [], to_other, 0)]
        if no_proc:
            cases += [('fifo-noproc', no_proc, to_fifo, 1), ('clip-noproc', no_proc, to_other, 1)]
        else:
            print('note: no mount namespace here, the runs without /proc are left out')
        passed = failed = 0
        for (road, flags), (swap, prefix, swap_in, want_rc) in [(r, c) for r in ROADS for c in cases]:
            name = road + '-' + swap
            os.mkdir(os.path.join(tmp, name))
            rc, text, movie = held_run(tmp, name, flags, prefix, swap_in)
            problem = None
            if rc != want_rc or '"ev":"start"' not in text:
                problem = 'exit %s, events:\n%s' % (rc, text)
            elif want_rc == 0:
                got = frame_md5s(movie)
                if '"ev":"done"' not in text or got != want[road]:
                    problem = 'movie frames %s, the first clip\'s %s' % (got, want[road])
            elif '"ev":"error"' not in text or '"ev":"done"' in text:
                problem = 'no error event:\n%s' % text
            if problem:
                failed += 1
                print('FAIL %s: %s' % (name, problem))
            else:
                passed += 1
        small = os.path.join(tmp, 'small.lirvo')
        mklirvo(small, 2, 8, '320x180')
        mixed, unread = info_race(tmp, [os.path.join(tmp, 'a', 'c.lirvo'), small], 40)
        if mixed or unread > 20:
            failed += 1
            print('FAIL info: %d of 40 lines mix the two clips, %d not read' % (mixed, unread))
        else:
            passed += 1
        print('%d passed, %d failed' % (passed, failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
