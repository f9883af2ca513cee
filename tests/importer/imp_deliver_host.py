#!/usr/bin/python3
"""Frames for the editor through tools/imp_host on clips made by mklirvo:
each layout decoded by ffmpeg and equal byte for byte to imp_convert of
the pipeline's RGB48 frame; the level and format choice, tagged and
untagged frames; failures that leave the host nothing; frames refused or
kept after the GPU failed for a clip with noise reduction; the
asynchronous importer; the statistics lines of the log; many threads;
the message box of a failed graphics card in the host's window, on a
private X display.
One group per run: layouts, levels, failures, gpufail, async, stats,
threads, box."""
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_script import fail, log_lines, run_group  # noqa: E402
from imp_clip_host import BIN, LIB, base_env, first, host, lirvo, run  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from xvfb_util import Display  # noqa: E402

# A clip has half and quarter levels when it fits 1920x1080 at exactly half
# its size: with 2160 rows a narrow one does. 480 is a width of whole v210
# groups of 48 pixels, like 3840. Half 240x1080, quarter 120x540.
TALL = '480x2160'
FRAME = re.compile(r'^frame (-?[0-9]+) -> (-?[0-9]+): (ppix|none) (\S+) ([0-9]+)x([0-9]+) rowbytes ([0-9]+)$')
# ffmpeg's reading of each layout (the frame is bottom-up in the RGB ones).
LAYOUTS = [
    ('uyv7', 5, ['-f', 'rawvideo', '-pix_fmt', 'uyvy422'], []),
    ('v211', 6, ['-f', 'v210'], []),
    ('bgra', 2, ['-f', 'rawvideo', '-pix_fmt', 'bgra'], ['-vf', 'vflip']),
    ('Bgra', 1, ['-f', 'rawvideo', '-pix_fmt', 'bgra64le'], ['-vf', 'vflip']),
]


def row_bytes(kind, w):
    return {1: w * 8, 2: w * 4, 3: w * 16, 5: w * 2, 6: (w + 47) // 48 * 128, 7: w * 16}[kind]


def frame_line(out, n=None):
    """(result, made, format, width, height, row bytes) of the first frame line."""
    for l in out:
        m = FRAME.match(l)
        if m and (n is None or int(m.group(1)) == n):
            return int(m.group(2)), m.group(3) == 'ppix', m.group(4), int(m.group(5)), int(m.group(6)), int(m.group(7))
    fail('no frame line in %r' % out[-6:])
    return None, False, None, 0, 0, 0


def frame(tmp, clip, opts, env=None, host_opts=()):
    rc, out, log = host(tmp, list(host_opts) + ['frame', clip] + opts, env=env)
    if rc != 0:
        fail('imp_host frame %s: exit %d' % (' '.join(opts), rc))
    return out, log


def tight(raw, rb, row, h):
    return b''.join(raw[y * rb:y * rb + row] for y in range(h))


def group_layouts(tmp):
    ffmpeg = shutil.which('ffmpeg')
    if not ffmpeg:
        print('ffmpeg not installed (scripts/install-deps installs it): layouts not decoded')
    for size in ('640x360', TALL):
        w, h = (int(v) for v in size.split('x'))
        clip = lirvo(tmp, 'l%s.lirvo' % size, size, frames=3)
        rgb_dir = os.path.join(tmp, 'rgb' + size)
        os.makedirs(rgb_dir, exist_ok=True)
        run(tmp, 'imp_frames', ['get', clip, '--frames', '1-1', '--kind', '4', '--cpu', '-o', rgb_dir])
        rgb = os.path.join(rgb_dir, 'frame_000001.raw')
        for fmt, kind, ff_in, ff_filter in LAYOUTS:
            raw = os.path.join(tmp, '%s_%s.raw' % (size, fmt))
            out, _ = frame(tmp, clip, ['--frame', '1', '--intent', '0', '--ask', size, '--formats', fmt, '-o', raw])
            rc, made, got, fw, fh, rb = frame_line(out)
            if rc != 0 or got != fmt or (fw, fh) != (w, h):
                fail('%s %s: %s' % (size, fmt, (rc, got, fw, fh)))
                continue
            row = row_bytes(kind, w)
            with open(raw, 'rb') as f:
                data = tight(f.read(), rb, row, h)
            ref = os.path.join(tmp, 'ref.raw')
            run(tmp, 'imp_convert', [rgb, size, '--kind', str(kind), ref])
            with open(ref, 'rb') as f:
                if f.read() != data:
                    fail('%s %s: the delivered frame differs from imp_convert of the RGB48 frame' % (size, fmt))
            if ffmpeg:
                packed = raw + '.tight'
                with open(packed, 'wb') as f:
                    f.write(data)
                p = subprocess.run([ffmpeg, '-v', 'error', '-y'] + ff_in + ['-s', size, '-i', packed] + ff_filter +
                                   ['-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb48le', os.path.join(tmp, 'o.raw')],
                                   capture_output=True)
                if p.returncode != 0 or os.path.getsize(os.path.join(tmp, 'o.raw')) != w * h * 6:
                    fail('%s %s: ffmpeg does not read it: %s' % (size, fmt, p.stderr.decode(errors='replace')[-500:]))


def group_levels(tmp):
    big = lirvo(tmp, 'big.lirvo', TALL, frames=3)
    cases = [
        # name, options, format, size, log text
        ('playing asks quarter', ['--intent', '4', '--ask', '120x540', '--formats', 'bgra'], 'bgra', (120, 540),
         'request: intent 4 (playing), asked 120x540, quality 0 -> giving quarter'),
        ('export', ['--intent', '0', '--ask', '120x540', '--formats', 'bgra'], 'bgra', (480, 2160),
         'mode: export'),
        ('playing asks a little more', ['--intent', '4', '--ask', '125x600', '--formats', 'bgra'], 'bgra',
         (240, 1080), '-> giving half'),
        ('no supported format', ['--intent', '4', '--ask', '120x540', '--formats', 'abcd,efgh'], 'Bgra',
         (480, 2160), 'request formats: abcd efgh'),
    ]
    for name, opts, fmt, size, text in cases:
        out, log = frame(tmp, big, ['--frame', '1'] + opts)
        rc, made, got, fw, fh, _ = frame_line(out)
        if rc != 0 or got != fmt or (fw, fh) != size:
            fail('%s: %s' % (name, (rc, got, fw, fh)))
        if not any(l.startswith(text) or text in l for l in log):
            fail('%s: no log line %r' % (name, text))
        if not any(l.startswith('deliver 1 sync %dx%d %s: ' % (size[0], size[1], fmt)) for l in log):
            fail('%s: no deliver line' % name)
    # A linear clip asked v211 only gets BGaL, tagged frames copy the id,
    # LIRVO_IMPORT_TAG=0 makes untagged ones.
    small = lirvo(tmp, 'small.lirvo', '640x360', frames=3)
    csid = '00112233445566778899aabbccddeeff'
    cases = [
        ('linear asked v211', small, ['--formats', 'v211', '--csid', csid], {'LIRVO_IMPORT_CURVE': 'linear'},
         'suite: PPix Creator 2 create BGaL 640x360 access 2 fields 0 field 0 aspect 1/1 csid ' + csid),
        ('tagged', small, ['--formats', 'bgra', '--csid', csid], {},
         'suite: PPix Creator 2 create bgra 640x360 access 2 fields 0 field 0 aspect 1/1 csid ' + csid),
        ('tag off', small, ['--formats', 'bgra', '--csid', csid], {'LIRVO_IMPORT_TAG': '0'},
         'suite: PPix Creator create bgra 640x360 access 2 at 0,0'),
        ('no id', small, ['--formats', 'bgra'], {}, 'suite: PPix Creator create bgra 640x360 access 2 at 0,0'),
    ]
    for name, clip, opts, env, line in cases:
        out, log = frame(tmp, clip, ['--frame', '0', '--intent', '4', '--ask', '640x360'] + opts, env=env)
        rc = frame_line(out)[0]
        if rc != 0 or line not in out:
            fail('%s: %s / %r' % (name, rc, [l for l in out if 'Creator' in l]))
        want = 'frame PPix: creator2 0x'
        if not any(l.startswith(want) and l.endswith('color space id ' + ('given' if '--csid' in opts else 'none'))
                   for l in log):
            fail('%s: no frame PPix line: %r' % (name, [l for l in log if 'PPix' in l]))


def group_failures(tmp):
    clip = lirvo(tmp, 'f.lirvo', '640x360', frames=3)
    base = ['--frame', '1', '--intent', '4', '--ask', '640x360', '--formats', 'bgra']
    cases = [
        # name, imp_host options, frame options, result, disposed
        ('no frame made', ['--fault', 'null'], [], 4, False),
        ('creation fails', ['--fault', 'fail'], [], 4, False),
        ('no pixel address', ['--fault', 'noaddr'], [], 28, True),
        ('no output pointer', [], ['--no-output'], 5, False),
        ('null format list with a count', [], ['--null-formats', '--count', '3'], 0, False),
        ('count 0', [], ['--count', '0'], 0, False),
        ('10,000 formats', [], ['--repeat-format', '10000'], 0, False),
        ('time -2^63', [], ['--time', str(-2 ** 63)], 0, False),
        ('time 2^63-1', [], ['--time', str(2 ** 63 - 1)], 0, False),
    ]
    for name, hopts, fopts, want, disposed in cases:
        out, log = frame(tmp, clip, base + fopts, host_opts=hopts)
        rc, made = frame_line(out)[:2]
        if rc != want or made != (want == 0):
            fail('%s: result %s, frame %s' % (name, rc, made))
        # The plug-in's dispose comes before the result line (the host's own after it).
        ours = out[:next((i for i, l in enumerate(out) if FRAME.match(l)), len(out))]
        if disposed != ('suite: PPix dispose' in ours):
            fail('%s: dispose %r' % (name, [l for l in out if 'dispose' in l]))
        if want == 28 and not any(re.match(r'^frame 1 \(640x360 bgra\): FAIL$', l) for l in log):
            fail('%s: no FAIL line' % name)
        if name == '10,000 formats':
            fl = first(log, 'request formats: ') or ''
            if fl != 'request formats: ' + ' '.join(['bgra'] * 12):
                fail('%s: %r' % (name, fl))


def gl_context(what):
    """Whether an OpenGL 4.3 context can be made here (else says so)."""
    probe = subprocess.run([os.path.join(BIN, 'glcontext'), 'hidden'], capture_output=True)
    out = probe.stdout.decode(errors='replace').splitlines()
    if probe.returncode != 0 or 'rc: 0' not in out:
        why = next((l[6:] for l in out if l.startswith('text: ')), 'glcontext failed')
        print('no OpenGL 4.3 context: %s: %s skipped' % (why, what))
        return False
    return True


def noise_clip(tmp):
    """A RAW-ZIP clip with noise reduction on for new clips (nr=50), whose
    GPU fails at its first frame under NR_FAIL_ENV."""
    run(tmp, 'noisegen', [os.path.join(tmp, 'n'), '--size', '640x512', '--frames', '6', '--hot', '0'])
    run(tmp, 'imp_prefs', ['default', '--write', 'nr=50'])
    return os.path.join(tmp, 'n.zip')


NR_FAIL_ENV = {'LIRVO_IMPORT_CPU': '0', 'LIRVO_IMPORT_NR_FAIL': '0'}


def group_gpufail(tmp):
    """LIRVO_IMPORT_NR_FAIL=0 on a clip with noise reduction: the GPU fails at
    its first frame. Export-like requests are refused (5), the first with its
    frame disposed, later ones before a frame is made; one refusal event and
    log line per clip; playback requests still get frames with one notice.
    Skipped without an OpenGL 4.3 context (no GPU to fail)."""
    if not gl_context('GPU failure cases'):
        return
    clip = noise_clip(tmp)
    env = NR_FAIL_ENV
    asks = '--ask 640x512 --formats bgra'
    script = '\n'.join(['open %s' % clip] +
                       ['frame %s --frame %d --intent 0 %s' % (clip, f, asks) for f in (1, 2)] +
                       ['frame %s --frame %d --intent 4 %s' % (clip, f, asks) for f in (3, 4)]) + '\n'
    for app in ('PPro', 'AME'):
        rc, out, log = host(tmp, ['--app', app], env=env, script=script)
        lines = [l for l in out if FRAME.match(l) or l.startswith('suite: PPix') or l.startswith('suite: Error event')]
        results = [int(FRAME.match(l).group(2)) for l in lines if FRAME.match(l)]
        want = [5, 5, 5, 5] if app == 'AME' else [5, 5, 0, 0]
        if results != want:
            fail('%s: results %s, want %s: %r' % (app, results, want, lines))
            continue
        frames = [i for i, l in enumerate(lines) if FRAME.match(l)]
        first_part, second_part = lines[:frames[0]], lines[frames[0] + 1:frames[1]]
        if not any('create' in l for l in first_part) or 'suite: PPix dispose' not in first_part:
            fail('%s: the first refused request: %r' % (app, first_part))
        if any('create' in l for l in second_part):
            fail('%s: a frame made for the second refused request: %r' % (app, second_part))
        refused = [l for l in lines if l.startswith('suite: Error event 1027 ')]
        if len(refused) != 1 or not refused[0].endswith('"%s""' % clip):
            fail('%s: refusal events %r' % (app, refused))
        if sum(1 for l in log if l.startswith('noise reduction ') and l.endswith('state 5, frames refused')) != 1:
            fail('%s: refusal log lines %r' % (app, [l for l in log if l.startswith('noise reduction')]))
        if not any(re.match(r'^frame [0-9]+: GPU failure probe \(LIRVO_IMPORT_NR_FAIL\)$', l) for l in log):
            fail('%s: no probe line' % app)
        info = [l for l in lines if l.startswith('suite: Error event 1026 ')]
        if len(info) != (0 if app == 'AME' else 1):
            fail('%s: notice events %r' % (app, info))
        if any('message box' in l and 'no GUI' not in l for l in log):
            fail('%s: a message box: %r' % (app, [l for l in log if 'message box' in l]))


def group_async(tmp):
    big = lirvo(tmp, 'a.lirvo', TALL, frames=20)
    script = '\n'.join([
        'open %s' % big,
        'async create',
        'frame %s --frame 12 --intent 4 --ask 120x540 --formats bgra --async' % big,
        'frame %s --frame 12 --intent 4 --ask 120x540 --formats bgra --async' % big,
        'async flush',
        'async call 16',
        'async call 7',
        'async call 7',
        # Closing the file while the async importer holds the record keeps the
        # session until the release.
        'close',
        'frame %s --frame 13 --intent 4 --ask 120x540 --formats bgra --async' % big,
        'async release',
        'frame %s --frame 13 --intent 4 --ask 120x540 --formats bgra' % big,
    ]) + '\n'
    rc, out, log = host(tmp, [], script=script)
    if 'async create -> 0: callback set data set' not in out:
        fail('46: %r' % out)
    frames = [l for l in out if FRAME.match(l)]
    want = ['frame 12 -> 0: ppix bgra 120x540', 'frame 12 -> 0: ppix bgra 120x540',
            'frame 13 -> 0: ppix bgra 120x540']
    if [l[:len(w)] for l, w in zip(frames, want)] != want:
        fail('async frames: %r' % frames)
    # The level of initiate is that of the clip's last request.
    inits = [l for l in log if l.startswith('initiate ')]
    if inits != ['initiate 12', 'initiate 12 quarter', 'initiate 13 quarter']:
        fail('initiate lines: %r' % inits)
    if 'async flush -> 0' not in out or 'async 16 -> 1' not in out or out.count('async 7 -> 1') != 2:
        fail('async results: %r' % [l for l in out if l.startswith('async')])
    if sum('async selector 7 (unsupported) first call' == l for l in log) != 1 or \
            any('async selector 16' in l for l in log):
        fail('async selector lines: %r' % [l for l in log if 'async selector' in l])
    if 'async release -> 0' not in out:
        fail('release: %r' % out[-5:])
    # After the release the host's handle is gone: 47 finds no record.
    after = frames[3] if len(frames) > 3 else ''
    if not after.startswith('frame 13 -> 5: none'):
        fail('47 after close and release: %r' % after)


def play_runs(tmp, clip, frames, interval, base):
    """A warm-up play of the frames (so that the measured run gets them
    from the cache, without pauses a loaded machine could add), then the
    measured play; its log lines after the warm-up's flush."""
    warm = sorted(set(int(f) for f in frames.replace('-', ',').split(',')))
    script = 'play %s --frames %d-%d %s\nplay %s --frames %s --interval %d %s\n' % (
        clip, warm[0], warm[-1], ' '.join(base), clip, frames, interval, ' '.join(base))
    rc, out, log = host(tmp, [], script=script)
    plays = [l for l in out if l.startswith('play: ')]
    if len(plays) != 2 or ' 0 failed' not in plays[1]:
        fail('play %s: %r' % (frames, plays))
    # The measured play's lines start with its first delivery (after the
    # warm-up's deliveries and the summary of its flush).
    delivers = [i for i, l in enumerate(log) if l.startswith('deliver ')]
    n = warm[-1] - warm[0] + 1
    if len(delivers) <= n:
        fail('play %s: %d deliver lines' % (frames, len(delivers)))
        return out, []
    return out, log[delivers[n]:]


def group_stats(tmp):
    clip = lirvo(tmp, 's.lirvo', '640x360', frames=60)
    base = ['--intent', '4', '--ask', '640x360', '--formats', 'bgra']
    out, log = play_runs(tmp, clip, '0-59', 20, base)
    sums = [l for l in log if l.startswith('sum: 640x, ')]
    runs = [l for l in log if l.startswith('session: ')]
    if not sums:
        fail('no sum lines')
    if len(runs) != 1 or ', 640x, frames 60 (' not in runs[0]:
        fail('session lines: %r' % runs)
    for frames, skipped in (('10,11,15,16,17', 3), ('20,19,18,17,16', 0)):
        out, log = play_runs(tmp, clip, frames, 300, base)
        runs = [l for l in log if l.startswith('session: ')]
        if len(runs) != 1 or 'Premiere skipped %d,' % skipped not in runs[0] or 'frames 5 (' not in runs[0]:
            fail('%s: %r' % (frames, runs))
        sums = [l for l in log if l.startswith('sum: ')]
        if not sums or ', skipped %d,' % skipped not in sums[0]:
            fail('%s: sum %r' % (frames, sums))
    # Logging off: neither line nor list (the log stays absent).
    e = base_env(tmp)
    p = subprocess.run([os.path.join(BIN, 'imp_host'), 'play', clip, '--frames', '0-9'] + base, capture_output=True,
                       env=e, timeout=600)
    if p.returncode != 0 or b'play: 10 requests, 10 delivered' not in p.stdout:
        fail('play without a log: %r' % p.stdout[-300:])


def group_threads(tmp):
    # Through the asynchronous importer, and straight through the entry
    # point from every thread at once.
    clip = lirvo(tmp, 't.lirvo', '640x360', frames=3)
    for road in (['--async'], []):
        rc, out, log = host(tmp, ['play', clip, '--frames', '0-2', '--repeat', '100', '--threads', '8', *road,
                                  '--intent', '4', '--ask', '320x180', '--formats', 'bgra,Bgra'])
        if rc != 0 or 'play: 300 requests, 300 delivered, 0 failed' not in out:
            fail('threads %r: exit %d, %r' % (road, rc, out[-4:]))
        par = [int(m.group(1)) for m in (re.search(r'; parallel ([0-9]+);', l) for l in log) if m]
        if len(par) != 300 or min(par) < 1:
            fail('parallel figures %r: %d lines' % (road, len(par)))


def x_windows(title):
    """Windows with this title shown on the display (xdotool)."""
    p = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title],
                       capture_output=True, timeout=120)
    return p.stdout.decode().split()


def wait_windows(title, least, seconds=120):
    """The windows of this title once there are at least least of them, or
    when seconds have passed."""
    end = time.monotonic() + seconds
    while True:
        found = x_windows(title)
        if len(found) >= least or time.monotonic() > end:
            return found
        time.sleep(0.2)


def hold_host(tmp, args, env):
    """Runs imp_host up to its `hold`: (process, stdout lines so far, the
    reader thread), or a process that ended or never got there."""
    e = base_env(tmp)
    e.update(env)
    e['LIRVO_IMPORT_LOG'] = os.path.join(tmp, 'import.log')
    e['QT_QPA_PLATFORM'] = 'xcb'
    with open(os.path.join(tmp, 'stderr.txt'), 'wb') as err:
        p = subprocess.Popen([os.path.join(BIN, 'imp_host'), '--lib', LIB] + args, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=err, env=e)
    lines, held = [], threading.Event()

    def read():
        for raw in p.stdout:
            lines.append(raw.decode(errors='replace').rstrip('\n'))
            if lines[-1] == 'hold':
                held.set()
        held.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    held.wait(600)
    return p, lines, reader


def release_host(p, reader):
    """Lets a held imp_host end; its exit code (killed when it does not)."""
    try:
        p.stdin.write(b'\n')
        p.stdin.close()
    except OSError:
        pass
    try:
        rc = p.wait(300)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    reader.join(60)
    return rc


def group_box(tmp):
    """LIRVO_IMPORT_NR_FAIL=0 on a clip with noise reduction in a host with a
    window (imp_host --gui) on a private X display: Premiere Pro shows one
    box titled "Noise reduction" for a refused and a kept request (a
    screenshot kept in build/artifacts/imp_deliver_host/); none with
    LIRVO_IMPORT_NO_DIALOG set empty, none in Media Encoder."""
    for prog in ('Xvfb', 'xdotool'):
        if not shutil.which(prog):
            print('%s not installed (scripts/install-deps installs it): the message box through the host is not '
                  'looked for' % prog)
            return
    if not gl_context('the message box of a failed GPU'):
        return
    with Display('1280x720x24', reuse=False) as d:
        os.environ['DISPLAY'] = d.name
        box_cases(tmp)


def box_cases(tmp):
    clip = noise_clip(tmp)
    script = os.path.join(tmp, 'box.txt')
    asks = '--ask 640x512 --formats bgra'
    with open(script, 'w') as f:
        f.write('open %s\nframe %s --frame 1 --intent 0 %s\nframe %s --frame 2 --intent 4 %s\nhold\n' %
                (clip, clip, asks, clip, asks))
    cases = [
        # name, application, environment, boxes, results
        ('Premiere Pro', 'PPro', {}, 1, [5, 0]),
        ('LIRVO_IMPORT_NO_DIALOG empty', 'PPro', {'LIRVO_IMPORT_NO_DIALOG': ''}, 0, [5, 0]),
        ('Media Encoder', 'AME', {}, 0, [5, 5]),
    ]
    for name, app, env, want, results in cases:
        env = dict(NR_FAIL_ENV, **env)
        p, out, reader = hold_host(tmp, ['--gui', '--app', app, 'script', script], env)
        if 'hold' not in out:
            rc = release_host(p, reader)
            with open(os.path.join(tmp, 'stderr.txt'), errors='replace') as f:
                err = f.read()
            if rc == 2 and 'needs a build with Qt' in err:
                print('imp_host has no window (a build without Qt): the message box is not looked for')
                return
            fail('%s: imp_host ended (exit %d) before its hold: %r %s' % (name, rc, out[-6:], err[-1500:]))
            continue
        try:
            # The host's own window shows that xdotool sees this display.
            if not wait_windows('imp_host', 1):
                fail('%s: xdotool does not find the host window' % name)
            boxes = wait_windows('Noise reduction', want) if want else x_windows('Noise reduction')
            if want and len(boxes) == want and shutil.which('import'):
                shots = os.path.join(os.path.dirname(BIN.rstrip('/')), 'artifacts', 'imp_deliver_host')
                os.makedirs(shots, exist_ok=True)
                subprocess.run(['import', '-window', 'root', os.path.join(shots, 'noise_reduction_box.png')],
                               capture_output=True, timeout=120)
            boxes_later = x_windows('Noise reduction')
        finally:
            rc = release_host(p, reader)
        log = log_lines(os.path.join(tmp, 'import.log'))
        if len(boxes) != want or len(boxes_later) != want:
            fail('%s: %d and then %d windows titled "Noise reduction", want %d' % (name, len(boxes),
                                                                                 len(boxes_later), want))
        got = [int(FRAME.match(l).group(2)) for l in out if FRAME.match(l)]
        if rc != 0 or got != results:
            fail('%s: exit %d, results %s, want %s' % (name, rc, got, results))
        if not any(re.match(r'^frame [0-9]+: GPU failure probe \(LIRVO_IMPORT_NR_FAIL\)$', l) for l in log):
            fail('%s: no probe line' % name)
        if any('message box' in l for l in log):
            fail('%s: %r' % (name, [l for l in log if 'message box' in l]))


def main():
    groups = {'layouts': group_layouts, 'levels': group_levels, 'failures': group_failures,
              'gpufail': group_gpufail, 'async': group_async, 'stats': group_stats, 'threads': group_threads,
              'box': group_box}
    return run_group('imp_deliver_host.py', groups, sys.argv)


if __name__ == '__main__':
    sys.exit(main())
