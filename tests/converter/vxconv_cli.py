#!/usr/bin/python3
"""vxconv run as a program: what the desktop application sees of it.

usage: vxconv_cli.py CASE, with CASE one of:
  usage     wrong command lines: exit 2, nothing on standard output, the 12
            usage lines on standard error (the same under a German locale),
            after a line naming the option when a value is refused
  encoders  --encoders alone: one encoders line with an empty list, exit 0
  roads     the CineForm, H.264 and HEVC roads on a missing clip, and those,
            --cdng and --info on a FIFO with no writer: one error line, exit 1
  info      --info on mklirvo clips: one info line whose values are those the
            writer was asked for (size, frames, rates, sound), the output
            sizes of a 4000x3000 clip, slots and timing against clipdump's
            timeline, a file name that is not UTF-8
  errors    --info on a missing file, a RAW-ZIP archive, a text file, an
            empty file, a folder and damaged clips: one error line (or, for a
            damaged clip that still opens, one info line), never a crash
  reader    standard output a pipe whose reader is gone (the application
            ended, `| head -c1`) on the CineForm, H.264 and CinemaDNG roads:
            the run ends by itself with exit 1 (3 for CinemaDNG), not by
            SIGPIPE, leaves nothing in the output folder, and a second run
            into it succeeds (ffprobe counts the frames)
  unwritten --info and --encoders whose line cannot be written (standard
            output /dev/full or closed): exit 1 with a line on standard
            error, where a written line exits 0
"""
import concurrent.futures
import json
import os
import stat
import subprocess
import sys
import tempfile

BIN = os.environ.get('VX_BIN', '')
VXCONV = os.path.join(BIN, 'vxconv')
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
testfiles.require_locale('de_DE.UTF-8')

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

# Usage failures that name their option: that line comes before the usage text.
PROBLEMS = {
    ('c.lirvo', '-o', 'd', '--name', ''): '--name: not a file name: ',
    ('c.lirvo', '-o', 'd', '--name', 'a/b'): '--name: not a file name: a/b',
    ('c.lirvo', '-o', 'd', '--name', '..'): '--name: not a file name: ..',
    ('c.lirvo', '-o', '', '--cdng'): '-o: the output folder is empty',
}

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
    tag = what or ' '.join(args)
    try:
        r = run(args)
    except subprocess.TimeoutExpired:
        check(False, '%s: no end within a minute' % tag)
        return None
    ev = events(r.stdout)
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
    ['c.lirvo', '-o', 'd', '--name', '..'],
    ['c.lirvo', '-o', '', '--cdng'],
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
        problem = PROBLEMS.get(tuple(args))
        want = (problem + '\n').encode() + USAGE if problem is not None else USAGE
        check(r.stderr == want, '%s: usage text %r' % (tag, r.stderr))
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


ROADS = [[], ['--h264'], ['--hevc', '--depth', '10']]


def case_roads():
    with tempfile.TemporaryDirectory() as d:
        clip = os.path.join(d, 'c.lirvo')
        out = os.path.join(d, 'out')
        for road in ROADS:
            one_error([clip, '-o', out] + road, 'open', 'cannot open the file')
        # A FIFO named like a clip, with nobody writing to it: opening it
        # once waited for a writer, and the run never ended.
        fifo = os.path.join(d, 'f.lirvo')
        os.mkfifo(fifo)
        for road in [['--info']] + [['-o', out] + r for r in ROADS + [['--cdng']]]:
            one_error([fifo] + road, 'open', what='FIFO ' + ' '.join(road))


INFO_KEYS = ['ev', 'clip', 'w', 'h', 'bps', 'fps', 'captureFps', 'frames', 'clipFrames', 'duration', 'timing',
             'level', 'audio', 'rate', 'channels', 'bits', 'sizes']


def tool(name, args):
    r = subprocess.run([os.path.join(BIN, name)] + args, capture_output=True, timeout=120)
    if r.returncode != 0:
        sys.stderr.write('%s %s failed: %s\n' % (name, ' '.join(args), r.stderr.decode('utf-8', 'replace')))
        sys.exit(1)
    return r.stdout


def clipdump(path, timing):
    """clipdump's name=value lines of a .lirvo clip and its timeline."""
    out = tool('clipdump', [path, '--flags', '16', '--timeline', timing]).decode('utf-8', 'replace')
    return dict(line.split('=', 1) for line in out.splitlines() if '=' in line)


def info(path, extra=None, what=''):
    """One successful --info run: its event, checked for form."""
    r = run([path, '--info'] + (extra or []))
    tag = what or os.path.basename(path)
    check(r.returncode == 0, '%s: exit %d, want 0 (%r)' % (tag, r.returncode, r.stdout))
    check(r.stderr == b'', '%s: standard error %r' % (tag, r.stderr))
    check(r.stdout.count(b'\n') == 1 and r.stdout.endswith(b'\n'), '%s: %r is not one line' % (tag, r.stdout))
    jq = subprocess.run(['jq', '-e', '.ev=="info" and (.sizes|length)==3'], input=r.stdout, capture_output=True)
    check(jq.returncode == 0, '%s: jq says %r for %r' % (tag, jq.stdout, r.stdout))
    ev = events(r.stdout)
    if not ev or len(ev) != 1:
        return {}
    check(list(ev[0].keys()) == INFO_KEYS, '%s: keys %r' % (tag, list(ev[0].keys())))
    return ev[0]


def expect(tag, e, want):
    for k, v in want.items():
        got = e.get(k)
        if isinstance(v, float):
            ok = isinstance(got, (int, float)) and abs(got - v) < 5e-5
        else:
            ok = got == v
        check(ok, '%s: %s = %r, want %r' % (tag, k, got, v))


def parallel(fn, items):
    """fn over items, four at a time (the sanitizer build starts slowly)."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return list(pool.map(fn, items))


def case_info():
    with tempfile.TemporaryDirectory() as d:
        # (file name, writer options, what the info line must say)
        clips = [
            ('c1.lirvo', ['--size', '96x64', '--fps', '25', '--frames', '40', '--audio-gen', '44100:1:1'],
             {'clip': 'c1', 'w': 96, 'h': 64, 'fps': 25.0, 'captureFps': 25.0, 'clipFrames': 40,
              'frames': 40, 'timing': 'shot', 'audio': 1, 'rate': 44100, 'channels': 1, 'bits': 16}),
            ('Take 2.LIRVO', ['--preset', 'frames', '--size', '128x96', '--fps', '24000/1001', '--frames', '12',
                              '--audio-gen', '48000:2:3'],
             {'clip': 'Take 2', 'w': 128, 'h': 96, 'fps': 23.976, 'captureFps': 23.976, 'clipFrames': 12,
              'audio': 1, 'rate': 48000, 'channels': 2, 'bits': 32}),
            ('mute.lirvo', ['--size', '64x32', '--fps', '50', '--frames', '5', '--no-audio'],
             {'w': 64, 'h': 32, 'fps': 50.0, 'clipFrames': 5, 'audio': 0, 'rate': 0, 'channels': 0,
              'bits': 0}),
            ('big.lirvo', ['--size', '4000x3000', '--frames', '3', '--slices', 'hole'],
             {'w': 4000, 'h': 3000, 'sizes': [[4000, 3000], [2880, 2160], [1440, 1080]]}),
        ]

        def one_clip(c):
            name, opts, want = c
            path = os.path.join(d, name)
            # --full-area: the whole frame is the picture, so the source size
            # is the size the writer was given.
            tool('mklirvo', ['--full-area'] + opts + ['--no-manifest', path])
            e = info(path, what=name)
            want = dict(want)
            want['bps'] = int(clipdump(path, 'shot').get('first_dng.bits', -1))
            expect(name, e, want)
        parallel(one_clip, clips)

        # Dropped frames: the slots and duration of each timing are the
        # timeline's.
        drops = os.path.join(d, 'drops.lirvo')
        tool('mklirvo', ['--size', '64x32', '--frames', '30', '--drop', '5,6,7,20', '--no-manifest', drops])

        def one_timing(timing):
            e = info(drops, ['--timing', timing], what='drops ' + timing)
            cd = clipdump(drops, timing)
            expect('drops ' + timing, e, {'timing': timing, 'frames': int(cd.get('timeline.slots', -1)),
                                          'clipFrames': 26})
            dur = float(cd.get('timeline.duration', -1))
            check(abs(e.get('duration', -9) - dur) < 6e-4,
                  'drops %s: duration %r, want %r' % (timing, e.get('duration'), dur))
            return e
        shot, grid, _ = parallel(one_timing, ['shot', 'grid', 'ignore'])
        check(shot.get('frames') != grid.get('frames'),
              'drops: --timing grid changes nothing (%r, %r)' % (shot, grid))
        # A file name that is not UTF-8 still gives a JSON line.
        odd = os.path.join(d.encode(), b'n\xff\xe9.lirvo')
        tool('mklirvo', ['--frames', '2', '--no-manifest', odd])
        e = info(odd, what='non-UTF-8 name')
        expect('non-UTF-8 name', e, {'clip': 'n\ufffd\ufffd'})


def case_errors():
    with tempfile.TemporaryDirectory() as d:
        zipclip = os.path.join(d, 'c.zip')
        tool('mkrawzip', [zipclip, '--frames', '3'])
        text = os.path.join(d, 't.lirvo')
        with open(text, 'w') as f:
            f.write('this is a text file, not a clip\n' * 4)
        empty = os.path.join(d, 'empty.lirvo')
        open(empty, 'wb').close()
        own_text = clipdump_error(text)
        refused = [
            ('missing file', os.path.join(d, 'missing.lirvo'), 'open', 'cannot open the file'),
            ('RAW-ZIP archive', zipclip, 'not_lirvo', 'the input is not .lirvo'),
            ('text file', text, 'open', own_text),
            ('empty file', empty, 'open', None),
            ('folder', d, 'open', None),
        ]
        parallel(lambda c: one_error([c[1], '--info'], c[2], c[3], c[0]), refused)
        check(own_text, 'text file: clipdump gives no error text')

        # Damaged clips: the frames of a clean clip as the writer's manifest
        # lists them, then the same clip written with damage.
        base = os.path.join(d, 'm.lirvo')
        tool('mklirvo', ['--frames', '6', base])
        with open(base + '.manifest.json') as f:
            frames = json.load(f)['frames']
        damaged = [
            ('cut header', ['--header-cut', '10']),
            ('cut in the first frame', ['--cut', '100']),
            ('cut after frame 2', ['--cut-frame', '2']),
            ('every frame head', sum((['--flip-head', '%d:8' % fr['chunk']] for fr in frames), [])),
            ('every frame slice', sum((['--flip-slice', '%d:0' % fr['sequence']] for fr in frames), [])),
            ('no header', ['--no-header']),
        ]

        def one_damaged(c):
            what, opts = c
            path = os.path.join(d, 'damaged %d.lirvo' % damaged.index(c))
            tool('mklirvo', ['--frames', '6'] + opts + ['--no-manifest', path])
            r = run([path, '--info'])
            ev = events(r.stdout)
            check(r.returncode in (0, 1), '%s: exit %d' % (what, r.returncode))
            check(r.stderr == b'', '%s: standard error %r' % (what, r.stderr[:300]))
            check(ev is not None and len(ev) == 1, '%s: %r is not one JSON line' % (what, r.stdout))
            if ev and len(ev) == 1:
                want = 'info' if r.returncode == 0 else 'error'
                check(ev[0].get('ev') == want, '%s: exit %d with %r' % (what, r.returncode, ev[0]))
        parallel(one_damaged, damaged)


READER_GONE = [
    ('cineform', ['--cpu'], 1),
    ('h264', ['--h264', '--cpu'], 1),
    ('cdng', ['--cdng'], 3),
]


def case_reader():
    with tempfile.TemporaryDirectory() as d:
        clip = os.path.join(d, 'c.lirvo')
        tool('mklirvo', ['--preset', 'frames', '--rows', '24', '--full-area', '--header-field', '4109:I:12',
                         '--frames', '96', '--size', '320x192', '--audio-gen', '48000:2:1', '--no-manifest', clip])
        for name, road, want in READER_GONE:
            out = os.path.join(d, name)
            # Standard output is a pipe whose reader is already gone, so the
            # first event line meets it; Popen gives the child SIGPIPE's
            # default action, as a shell does.
            rd, wr = os.pipe()
            os.close(rd)
            p = subprocess.Popen([VXCONV, clip, '-o', out] + road, stdout=wr, stderr=subprocess.DEVNULL)
            os.close(wr)
            try:
                rc = p.wait(timeout=120)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                check(False, '%s: the run did not end without its reader' % name)
                continue
            check(rc == want, '%s: exit %d without a reader, want %d' % (name, rc, want))
            left = sorted(os.listdir(out)) if os.path.isdir(out) else []
            check(left == [], '%s: left in the output folder: %r' % (name, left))
            r = run([clip, '-o', out] + road)
            check(r.returncode == 0, '%s: the second run ended with %d: %r' % (name, r.returncode, r.stdout[-300:]))
            if road != ['--cdng']:
                pr = subprocess.run(['ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0',
                                     '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0',
                                     os.path.join(out, 'c.mov')], capture_output=True, timeout=120)
                check(pr.stdout.strip() == b'96', '%s: ffprobe reads %r frames' % (name, pr.stdout.strip()))
            else:
                dngs = [n for n in os.listdir(os.path.join(out, 'c')) if n.endswith('.DNG')]
                check(len(dngs) == 96, '%s: %d DNG files after the second run' % (name, len(dngs)))


def case_unwritten():
    with tempfile.TemporaryDirectory() as d:
        clip = os.path.join(d, 'c.lirvo')
        tool('mklirvo', ['--preset', 'frames', '--frames', '4', '--no-manifest', clip])
        # (standard output, exit code); None closes it.
        outputs = [('/dev/null', 0), ('/dev/full', 1), (None, 1)]
        for args in ([clip, '--info'], ['--encoders']):
            for target, want in outputs:
                tag = '%s > %s' % (' '.join(args[-1:]), target or 'closed')
                if target:
                    # Opened without O_CREAT: a missing device is a failure
                    # here, never a regular file made in its place.
                    fd = os.open(target, os.O_WRONLY)
                    try:
                        if not stat.S_ISCHR(os.fstat(fd).st_mode):
                            check(False, '%s is not a device' % target)
                            continue
                        r = subprocess.run([VXCONV] + args, stdout=fd, stderr=subprocess.PIPE, timeout=60)
                    finally:
                        os.close(fd)
                else:
                    # The shell's >&-: the program starts with descriptor 1 closed.
                    r = subprocess.run(['sh', '-c', 'exec "$0" "$@" >&-', VXCONV] + args, stderr=subprocess.PIPE,
                                       timeout=60)
                check(r.returncode == want, '%s: exit %d, want %d' % (tag, r.returncode, want))
                check((r.stderr != b'') == (want != 0), '%s: standard error %r' % (tag, r.stderr))


def clipdump_error(path):
    """The clip open's own message for a file it refuses."""
    r = subprocess.run([os.path.join(BIN, 'clipdump'), path, '--flags', '16'], capture_output=True)
    for line in r.stdout.decode('utf-8', 'replace').splitlines():
        if line.startswith('error='):
            return line[len('error='):]
    return None


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    cases = {'usage': case_usage, 'encoders': case_encoders, 'roads': case_roads, 'info': case_info,
             'errors': case_errors, 'reader': case_reader,
             'unwritten': case_unwritten}
    fn = cases.get(sys.argv[1])
    if not fn:
        sys.stderr.write('unknown case %s\n' % sys.argv[1])
        return 2
    fn()
    print('%s: %d failures' % (sys.argv[1], len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
