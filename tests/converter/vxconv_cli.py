#!/usr/bin/python3
"""vxconv run as a program: what the desktop application sees of it.

usage: vxconv_cli.py CASE, with CASE one of:
  usage     wrong command lines: exit 2, nothing on standard output, the 12
            usage lines on standard error (the same under a German locale)
  encoders  --encoders alone: one encoders line with an empty list, exit 0
  roads     the conversion roads this build lacks: one error line, exit 1
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ.get('VX_BIN', '')
VXCONV = os.path.join(BIN, 'vxconv')

USAGE = (
    'vxconv 0.1 \u2014 .lirvo -> CineForm MOV or CinemaDNG\n'
    '  vxconv in.lirvo --info \u2014 clip information (JSON)\n'
    '  vxconv --encoders \u2014 hardware H.264/HEVC encoders and what they support (JSON)\n'
    '  vxconv in.lirvo -o folder [--cdng] [--cineform 444|422] [--level econ|edit|max] [--curve di|slog3|rec709]\n'
    '         [--lut f.cube] [--wb asshot|T,tint] [--ev E] [--warp 0..100] [--vignette 0..100] [--nr 0..150]'
    ' [--hot on|off] [--filter box|catrom] [--name NAME]\n'
    '         [--size orig|2160p|1080p]\n'
    '         [--demosaic mhc|ahd|bil|ahdnr] [--timing shot|grid|ignore] [--audio on|off|auto|none] [--cpu]'
    ' [--threads N]\n'
    '         [--enc auto|gpu|cpu] [--readers N] [--upload async|sync] [--frames N] [--trace file]'
    ' [--dump N file.rgb48] [--repeat K] [--null]\n'
    '  output frame rate (both): [--fps N|N/D] (up to 60; all frames, time and sound follow)\n'
    '  gyro stabilization (both, GPU only): [--stab on|off] [--stab-smooth seconds] [--stab-zoom 1..2]'
    ' [--stab-zoom-max 1..2] [--stab-zoom-mode fixed|dynamic] [--stab-ois auto|full]\n'
    '  vxconv in.lirvo -o folder --h264|--hevc [--depth 8|10] [--quality 1..100|lossless | --bitrate Mbit/s]'
    ' [--bframes N] [--gop N] [--encoder NAME]\n'
    '         [--hdr hlg|pq] [--peak cd/m2] [--enc-input gpu|copy]\n'
).encode('utf-8')

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL: ' + what)


def run(args, env=None):
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.run([VXCONV] + args, capture_output=True, env=e, timeout=60)


def events(out):
    """The standard output as a list of JSON objects; None when a line is not one."""
    try:
        lines = out.decode('utf-8').splitlines()
        return [json.loads(line) for line in lines]
    except (UnicodeDecodeError, ValueError):
        return None


def one_error(args, code, detail=None, what=''):
    """A run that must end with exactly one error event and exit 1."""
    r = run(args)
    ev = events(r.stdout)
    tag = what or ' '.join(args)
    check(r.returncode == 1, '%s: exit %d, want 1' % (tag, r.returncode))
    check(ev is not None and len(ev) == 1, '%s: %r is not one JSON line' % (tag, r.stdout))
    if ev and len(ev) == 1:
        e = ev[0]
        check(list(e.keys()) == ['ev', 'code', 'msg', 'detail'], '%s: keys %r' % (tag, list(e.keys())))
        check(e.get('ev') == 'error' and e.get('code') == code, '%s: %r, want code %s' % (tag, e, code))
        if detail is not None:
            check(e.get('detail') == detail, '%s: detail %r, want %r' % (tag, e.get('detail'), detail))
    check(r.stderr == b'', '%s: standard error %r' % (tag, r.stderr))
    return ev[0] if ev and len(ev) == 1 else None


USAGE_CASES = [
    [],
    ['c.lirvo'],
    ['-o', 'd'],
    ['a.lirvo', 'b.lirvo', '-o', 'd'],
    ['c.lirvo', '-o'],
    ['c.lirvo', '-o', 'd', '--dump', '3'],
    ['c.lirvo', '--encoders'],
    ['--encoders', 'x'],
    ['c.lirvo', '-o', 'd', '--fps', '24/0'],
    ['c.lirvo', '-o', 'd', '--fps', '24/1002'],
    ['c.lirvo', '-o', 'd', '--fps', '24x'],
    ['c.lirvo', '-o', 'd', '--fps', '/24'],
    ['c.lirvo', '-o', 'd', '--fps', '0'],
    ['c.lirvo', '-o', 'd', '--fps', '61'],
    ['c.lirvo', '-o', 'd', '--peak', '399'],
    ['c.lirvo', '-o', 'd', '--peak', '10001'],
    ['c.lirvo', '-o', 'd', '--depth', '9'],
    ['c.lirvo', '-o', 'd', '--name', ''],
    ['c.lirvo', '-o', 'd', '--name', 'a/b'],
    ['c.lirvo', '-o', 'd', '--stab-smooth', '0'],
    ['c.lirvo', '-o', 'd', '--stab-smooth', '10.5'],
    ['c.lirvo', '-o', 'd', '--quality', '-5'],
    ['c.lirvo', '-o', 'd', '--unknown', 'x'],
]


def case_usage():
    # A few also under a German locale; the runs go four at a time (the
    # sanitizer build starts slowly).
    runs = [(args, None) for args in USAGE_CASES]
    runs += [(args, {'LC_ALL': 'de_DE.UTF-8'}) for args in USAGE_CASES[:3]]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda a: run(a[0], a[1]), runs))
    for (args, env), r in zip(runs, results):
        tag = ' '.join(args) + (' (de_DE)' if env else '')
        check(r.returncode == 2, '%s: exit %d, want 2' % (tag, r.returncode))
        check(r.stdout == b'', '%s: standard output %r' % (tag, r.stdout))
        check(r.stderr == USAGE, '%s: usage text %r' % (tag, r.stderr))
    # A name with bytes that are not UTF-8 is a valid option value.
    with tempfile.TemporaryDirectory() as d:
        r = run([os.path.join(d, 'c.lirvo').encode() + b'\xff', '-o', d, '--name', b'caf\xe9', '--nr', '151'])
        check(r.returncode == 1 and len(events(r.stdout) or []) == 1,
              'non-UTF-8 arguments: exit %d, %r' % (r.returncode, r.stdout))


def case_encoders():
    r = run(['--encoders'])
    check(r.returncode == 0, '--encoders: exit %d' % r.returncode)
    check(r.stdout.count(b'\n') == 1 and r.stdout.endswith(b'\n'), '--encoders: %r is not one line' % r.stdout)
    check(r.stderr == b'', '--encoders: standard error %r' % r.stderr)
    jq = subprocess.run(['jq', '-e', '.ev=="encoders" and (.list|length)==0'], input=r.stdout,
                        capture_output=True)
    check(jq.returncode == 0, '--encoders: jq says %r for %r' % (jq.stdout, r.stdout))


def case_roads():
    with tempfile.TemporaryDirectory() as d:
        clip = os.path.join(d, 'c.lirvo')
        out = os.path.join(d, 'out')
        one_error([clip, '-o', out], 'internal', 'CineForm output is not available in this build')
        one_error([clip, '-o', out, '--h264'], 'internal', 'H.264/HEVC output is not available in this build')
        one_error([clip, '-o', out, '--hevc', '--depth', '10'], 'internal',
                  'H.264/HEVC output is not available in this build')
        one_error([clip, '-o', out, '--cdng'], 'internal', 'CinemaDNG output is not available in this build')


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    cases = {'usage': case_usage, 'encoders': case_encoders, 'roads': case_roads}
    fn = cases.get(sys.argv[1])
    if not fn:
        sys.stderr.write('unknown case %s\n' % sys.argv[1])
        return 2
    fn()
    print('%s: %d failures' % (sys.argv[1], len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
