#!/usr/bin/python3
"""What the vxconv movie-run scripts share: running vxconv and the test-data
writers, reading events (each line checked by jq), ffprobe and ffmpeg
readers, the 16-bit PSNR and clipdump's slot times. check() collects
failures in `failures`; the scripts exit non-zero when it is not empty."""
import json
import math
import os
import re
import struct
import subprocess
import sys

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


def vxconv(*args):
    """(exit code, events, raw standard output); each line checked by jq."""
    r = subprocess.run([os.path.join(BIN, 'vxconv')] + [str(a) for a in args], capture_output=True,
                       timeout=TIMEOUT)
    tag = 'vxconv ' + ' '.join(map(str, args))
    check(r.stderr == b'', '%s: standard error %r' % (tag, r.stderr[-400:]))
    ev = []
    for line in r.stdout.decode('utf-8', 'replace').splitlines():
        jq = subprocess.run(['jq', '-e', '.'], input=line.encode(), capture_output=True)
        if not check(jq.returncode == 0, '%s: not JSON: %r' % (tag, line)):
            continue
        ev.append(json.loads(line))
    return r.returncode, ev, r.stdout


def run_ok(*args):
    rc, ev, out = vxconv(*args)
    check(rc == 0 and ev and ev[-1].get('ev') in ('done', 'stab_done'),
          'vxconv %s: exit %d, %r' % (' '.join(map(str, args)), rc, out[-600:]))
    return ev


def one_error(args, code, detail=None):
    rc, ev, out = vxconv(*args)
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
    out = ffmpeg('-i', path, '-map', '0:v', '-f', 'framemd5', '-').stdout.decode()
    return [line.split(',')[-1].strip() for line in out.splitlines() if line and not line.startswith('#')]


def rgb48(path):
    """Every decoded frame as 16-bit RGB samples."""
    return ffmpeg('-i', path, '-map', '0:v', '-f', 'rawvideo', '-pix_fmt', 'rgb48le', '-').stdout


def psnr16(a, b):
    n = min(len(a), len(b)) // 2
    if n == 0 or len(a) != len(b):
        return 0.0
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
