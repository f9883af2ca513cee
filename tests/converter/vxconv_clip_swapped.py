#!/usr/bin/python3
"""A clip path replaced by a FIFO after vxconv opened the clip and before its
reader threads opened it again: the run must end with an error event and exit
code 1 instead of waiting in open() for a writer that never comes.

The run is held at the creation of its movie (a FIFO in the movie's place)
once both of its descriptors on the clip are open, the clip's path is then
swapped for a FIFO and the movie's FIFO is drained so that the run goes on."""
import os, shutil, subprocess, sys, tempfile, threading, time

BIN = os.environ['VX_BIN']


def main():
    tmp = tempfile.mkdtemp(prefix='vxswap.')
    try:
        clip = os.path.join(tmp, 'c.lirvo')
        subprocess.run([os.path.join(BIN, 'mklirvo'), '--full-area', '--no-manifest', '--coder', 'rice',
                        '--frames', '4', '--size', '640x360', clip], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(tmp, 'out')
        os.mkdir(out)
        movie = os.path.join(out, 'c.mov')
        os.mkfifo(movie)
        p = subprocess.Popen([os.path.join(BIN, 'vxconv'), clip, '-o', out, '--cineform', '422', '--cpu'],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        fd_dir = '/proc/%d/fd' % p.pid
        for _ in range(600):
            try:
                held = sum(1 for f in os.listdir(fd_dir) if os.readlink(os.path.join(fd_dir, f)) == clip)
            except OSError:
                held = 0
            if held >= 2 or p.poll() is not None:
                break
            time.sleep(0.05)
        os.unlink(clip)
        os.mkfifo(clip)
        sink = threading.Thread(target=lambda: open(movie, 'rb').read(), daemon=True)
        sink.start()
        try:
            events, _ = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            print('FAIL: vxconv still waits after 120 s (a reader opened the FIFO in blocking mode)')
            return 1
        text = events.decode('utf-8', 'replace')
        # The run got past its set-up (start) to the readers, and ended there.
        if p.returncode != 1 or '"ev":"start"' not in text or '"ev":"error"' not in text:
            print('FAIL: exit %d, events:\n%s' % (p.returncode, text))
            return 1
        print('1 passed, 0 failed')
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
