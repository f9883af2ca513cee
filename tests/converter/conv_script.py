#!/usr/bin/python3
"""What the vxconv movie-run scripts share: running vxconv and the test-data
writers, reading events (each line checked by jq), ffprobe and ffmpeg
readers, the 16-bit PSNR and clipdump's slot times. check() collects
failures in `failures`; the scripts exit non-zero when it is not empty."""
import ctypes
import json
import math
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import threading

BIN = os.environ['VX_BIN']
SRC = os.environ['VX_SRC']
sys.path.insert(0, os.path.join(SRC, 'tests', 'support'))
import testfiles  # noqa: E402

failures = []
TIMEOUT = 900


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL: ' + what)
    return cond


def tool(name, *args):
    r = subprocess.run([os.path.join(BIN, name)] + [str(a) for a in args], capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        sys.exit('%s %s failed: %s' % (name, ' '.join(map(str, args)), r.stderr.decode('utf-8', 'replace')[-600:]))
    return r.stdout.decode('utf-8', 'replace')


def mklirvo(path, *opts):
    tool('mklirvo', '--preset', 'frames', '--rows', '24', '--full-area', '--header-field', '4109:I:12',
         *opts, '--no-manifest', path)
    return path


def vxconv(*args, fsize=None, uid=None):
    """(exit code, events, raw standard output); each line checked by jq.
    fsize: the child's file-size limit in bytes (ulimit -f), none when None;
    uid: the user (and group of that number) the child runs as."""
    def limit():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if uid is not None:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
    r = subprocess.run([os.path.join(BIN, 'vxconv')] + [str(a) for a in args], capture_output=True,
                       timeout=TIMEOUT, preexec_fn=limit if fsize is not None or uid is not None else None)
    tag = 'vxconv ' + ' '.join(map(str, args))
    check(r.stderr == b'', '%s: standard error %r' % (tag, r.stderr[-400:]))
    ev = []
    lines = r.stdout.decode('utf-8', 'replace').splitlines()
    # One jq run reads every line by itself (-R) and prints 1 for a line that
    # is one JSON text other than null or false (what jq -e . takes), else 0.
    jq = subprocess.run(['jq', '-R', '-c', 'try (fromjson | if . == null or . == false then 0 else 1 end) catch 0'],
                        input='\n'.join(lines).encode(), capture_output=True)
    verdicts = jq.stdout.split() if jq.returncode == 0 else []
    for i, line in enumerate(lines):
        if not check(len(verdicts) == len(lines) and verdicts[i] == b'1', '%s: not JSON: %r' % (tag, line)):
            continue
        ev.append(json.loads(line))
    return r.returncode, ev, r.stdout


def run_ok(*args):
    rc, ev, out = vxconv(*args)
    check(rc == 0 and ev and ev[-1].get('ev') in ('done', 'stab_done'),
          'vxconv %s: exit %d, %r' % (' '.join(map(str, args)), rc, out[-600:]))
    return ev


def one_error(args, code, detail=None, fsize=None, uid=None):
    rc, ev, out = vxconv(*args, fsize=fsize, uid=uid)
    tag = 'vxconv ' + ' '.join(map(str, args))
    errors = [e for e in ev if e.get('ev') == 'error']
    check(rc == 1 and len(errors) == 1 and ev[-1].get('ev') == 'error',
          '%s: exit %d, want one error: %r' % (tag, rc, out[-600:]))
    if errors:
        check(errors[0].get('code') == code, '%s: code %r, want %r' % (tag, errors[0].get('code'), code))
        if detail is not None:
            check(detail in errors[0].get('detail', ''), '%s: detail %r, want %r' % (tag, errors[0].get('detail'),
                                                                                     detail))
    return ev


def first(ev, kind):
    return next((e for e in ev if e.get('ev') == kind), {})


def probe(path, *extra):
    r = subprocess.run(['ffprobe', '-v', 'error', '-of', 'json'] + list(extra) + [path], capture_output=True,
                       timeout=TIMEOUT)
    check(r.returncode == 0, 'ffprobe %s: %r' % (path, r.stderr[-300:]))
    return json.loads(r.stdout or b'{}')


def streams(path):
    return probe(path, '-count_packets', '-show_streams').get('streams', [])


def stream(path, kind):
    return next((s for s in streams(path) if s.get('codec_type') == kind), {})


def ffmpeg(*args):
    r = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin'] + list(args), capture_output=True, timeout=TIMEOUT)
    check(r.returncode == 0, 'ffmpeg %s: %r' % (' '.join(args), r.stderr[-300:]))
    return r


def video_md5(path):
    return ffmpeg('-i', path, '-map', '0:v', '-c', 'copy', '-f', 'md5', '-').stdout.strip()


def frame_md5s(path):
    return framemd5_lines(ffmpeg('-i', path, '-map', '0:v', '-f', 'framemd5', '-').stdout)


def framemd5_lines(out):
    return [line.split(',')[-1].strip() for line in out.decode().splitlines() if line and not line.startswith('#')]


def ffmpeg_each(paths, out_opts, alone):
    """What ffmpeg writes for each movie's video with the output options
    out_opts, from one ffmpeg run that reads them all (its start-up costs more
    than reading a small movie); when that run fails, alone(path) per movie,
    which names the one that fails."""
    got = testfiles.ffmpeg_outputs(paths, [['-map', '%d:v' % i] + list(out_opts) for i in range(len(paths))],
                                   timeout=TIMEOUT)
    return got if got is not None else [alone(p) for p in paths]


def video_md5s(paths):
    """video_md5 of each movie."""
    return [x.strip() for x in ffmpeg_each(paths, ['-c', 'copy', '-f', 'md5'],
                                           lambda p: ffmpeg('-i', p, '-map', '0:v', '-c', 'copy', '-f', 'md5',
                                                            '-').stdout)]


def frame_md5s_each(paths):
    """frame_md5s of each movie."""
    return [framemd5_lines(x) for x in ffmpeg_each(paths, ['-f', 'framemd5'], lambda p: ffmpeg(
        '-i', p, '-map', '0:v', '-f', 'framemd5', '-').stdout)]


def rgb48_each(paths):
    """rgb48 of each movie."""
    return ffmpeg_each(paths, ['-f', 'rawvideo', '-pix_fmt', 'rgb48le'], rgb48)


def rgb48(path):
    """Every decoded frame as 16-bit RGB samples."""
    return ffmpeg('-i', path, '-map', '0:v', '-f', 'rawvideo', '-pix_fmt', 'rgb48le', '-').stdout


def psnr16(a, b):
    """The PSNR of two runs of 16-bit samples over 65535: tools/pnmdiff on
    them as rgb48 pictures (each sample a value), 99 for equal runs, 0 when
    their lengths differ or they are empty."""
    n = min(len(a), len(b)) // 2
    if n == 0 or len(a) != len(b):
        return 0.0
    if len(a) % 6 == 0:
        pixels = len(a) // 6
        w = next((w for w in range(min(pixels, 65536), 0, -1) if pixels % w == 0 and pixels // w <= 65536), 0)
        if w:
            with tempfile.TemporaryDirectory() as d:
                fa, fb = os.path.join(d, 'a'), os.path.join(d, 'b')
                for path, data in ((fa, a), (fb, b)):
                    with open(path, 'wb') as f:
                        f.write(data)
                r = subprocess.run([os.path.join(BIN, 'pnmdiff'), fa, fb, '--rgb48', str(w), str(pixels // w)],
                                   capture_output=True, timeout=TIMEOUT)
            m = re.fullmatch(rb'max=\d+ differing=\d+ psnr=(inf|[0-9.]+)\s*', r.stdout)
            if not check(r.returncode == 0 and m, 'pnmdiff: %r %r' % (r.stdout, r.stderr[-300:])):
                return 0.0
            return 99.0 if m.group(1) == b'inf' else float(m.group(1))
    x = struct.unpack('<%dH' % n, a[:2 * n])
    y = struct.unpack('<%dH' % n, b[:2 * n])
    mse = sum((p - q) * (p - q) for p, q in zip(x, y)) / n
    return 99.0 if mse == 0 else 10 * math.log10(65535.0 ** 2 / mse)


def order_ok(ev):
    kinds = ' '.join(e.get('ev', '?') for e in ev)
    return re.fullmatch(r'((note|prepare|stab) )*start( (progress|note))* done( stab_done)?', kinds) is not None


def clipdump(path, timing='shot'):
    vals, us = {}, []
    for line in tool('clipdump', path, '--flags', '16', '--timeline', timing).splitlines():
        if line.startswith('slot='):
            us.append(int(re.search(r'\bus=(-?\d+)', line).group(1)))
        elif '=' in line:
            k, v = line.split('=', 1)
            vals.setdefault(k, v)
    return vals, us


def send_to_newest_thread(p, sig):
    """Sends sig to the newest thread of process p rather than to the process,
    which hands it to the main thread as a rule: a stop signal from outside
    may just as well land on a reader or on an encoder's own thread."""
    tids = [int(t) for t in os.listdir('/proc/%d/task' % p.pid)]
    if ctypes.CDLL(None, use_errno=True).tgkill(p.pid, max(tids), int(sig)) != 0:
        p.send_signal(sig)


def stopped_runs(clip, out_dir, runs, to_thread=False):
    """Stops vxconv runs by a signal and checks how they end: exit 1, the last
    line an error event "cancel", no other error, nothing left in the output
    folder. runs: (name, options, signal, progress events seen before it is
    sent; 0: sent at the start event). A run that ends before the signal
    reaches it is skipped with a word. to_thread: the signal goes to the
    run's newest thread instead of the process."""
    for name, opts, sig, after in runs:
        out = os.path.join(out_dir, name)
        p = subprocess.Popen([os.path.join(BIN, 'vxconv'), clip, '-o', out] + list(opts), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        lines, seen, sent = [], 0, False
        for raw in p.stdout:
            lines.append(raw)
            ev = json.loads(raw)
            seen += ev.get('ev') == 'progress'
            if not sent and ((after == 0 and ev.get('ev') == 'start') or (after > 0 and seen >= after)):
                if to_thread:
                    send_to_newest_thread(p, sig)
                else:
                    p.send_signal(sig)
                sent = True
        err = p.stderr.read()
        code = p.wait(timeout=TIMEOUT)
        tag = '%s (signal %d after %d progress events)' % (name, sig, after)
        ev = [json.loads(x) for x in lines]
        if ev and ev[-1].get('ev') in ('done', 'stab_done'):
            print('%s: the run ended before the signal came' % tag)
            continue
        errors = [e for e in ev if e.get('ev') == 'error']
        check(code == 1 and err == b'', '%s: exit %d, standard error %r' % (tag, code, err[-300:]))
        check(len(errors) == 1 and ev[-1] == errors[0] and errors[0].get('code') == 'cancel' and
              errors[0].get('msg') == 'Conversion cancelled', '%s: last lines %r' % (tag, lines[-2:]))
        left = os.listdir(out) if os.path.isdir(out) else []
        check(left == [], '%s: left in the output folder: %r' % (tag, left))


def stopped_in_gap(tmp, name, opts):
    """A clip on a grid of 24 frames, a gap of 275 slots and a last frame: the
    frame after the gap stands for every slot of it. The run (vxconv options
    opts, --timing grid) dumps slot 23, the last before the gap, into a pipe
    and is sent SIGTERM while it writes there, after its frame loop has
    passed its last frame; it must stop as any stopped run does (exit 1 after
    an error event "cancel", nothing left) instead of filling the gap and
    ending as done."""
    clip = mklirvo(os.path.join(tmp, name + '.lirvo'), '--frames', '300', '--size', '320x180', '--fps', '30',
                   '--drop', ','.join(str(i) for i in range(24, 299)))
    out, pipe = os.path.join(tmp, name), os.path.join(tmp, name + '.slot23')
    os.mkfifo(pipe)
    p = subprocess.Popen([os.path.join(BIN, 'vxconv'), clip, '-o', out, '--timing', 'grid', '--dump', '23', pipe] +
                         list(opts), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def release():
        # A run that ends without opening the pipe would leave the open below
        # waiting: a writer of ours then releases it (none is needed when the
        # reader has gone).
        p.wait()
        try:
            os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
    watch = threading.Thread(target=release)
    watch.start()
    with open(pipe, 'rb') as f:
        p.send_signal(signal.SIGTERM)
        dumped = len(f.read())
    lines = p.stdout.read().splitlines()
    code = p.wait(timeout=TIMEOUT)
    watch.join()
    last = json.loads(lines[-1]) if lines else {}
    check(dumped > 0 and code == 1 and last.get('ev') == 'error' and last.get('code') == 'cancel',
          '%s: %d bytes dumped, exit %d, last line %r' % (name, dumped, code, lines[-1:]))
    left = os.listdir(out) if os.path.isdir(out) else []
    check(left == [], '%s: left in the output folder: %r' % (name, left))
