#!/usr/bin/python3
"""Preference requests through tools/imp_host: the block size answer, a
block too small, the silent defaults of a new clip, a host without a
display; and, under Xvfb driven by xdotool, the settings window itself:
Escape leaves the block untouched, OK writes the next generation and asks
the host to read the clip again, the default for new clips, a LUT path the
host's block cannot hold, a clip without preview, a clip renamed over while
its window is open, a host without its own QApplication, and the Arabic and Japanese windows (screenshots kept under
artifacts/imp_prefs_window/ in the build folder); in a host without a
QApplication of its own, the warning box of a failed graphics card. One
group per run: requests, window, languages or hostapp."""
import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from host_script import fail, log_lines, run_group  # noqa: E402
from xvfb_util import Display  # noqa: E402

BIN = os.environ['VX_BIN']
LIB = os.path.join(os.path.dirname(BIN.rstrip('/')), 'lib', 'liblirvo_import.so')
ARTIFACTS = os.path.join(os.environ.get('VX_BUILD', os.path.dirname(BIN.rstrip('/'))), 'artifacts',
                         'imp_prefs_window')
# Through the host: Arabic (right to left) and Japanese; every row's window
# is also kept by test_importer_ui (artifacts/imp_window/).
LANGUAGES = ['ar', 'ja']


def env_for(tmp, display=True):
    e = {k: v for k, v in os.environ.items()
         if not k.startswith('LIRVO_IMPORT_') and k not in ('XDG_CONFIG_HOME', 'QT_QPA_PLATFORM',
                                                            'WAYLAND_DISPLAY')}
    if not display:
        e.pop('DISPLAY', None)
    else:
        e['QT_QPA_PLATFORM'] = 'xcb'
    e['XDG_CONFIG_HOME'] = os.path.join(tmp, 'xdg')
    e['HOME'] = os.path.join(tmp, 'home')
    e['LIRVO_IMPORT_LOG'] = os.path.join(tmp, 'import.log')
    e['LC_ALL'] = 'C.UTF-8'
    return e


def tool(tmp, name, args, env=None):
    p = subprocess.run([os.path.join(BIN, name)] + args, capture_output=True, env=env or env_for(tmp), timeout=300)
    return p.returncode, p.stdout.decode(errors='replace')


def lirvo(tmp, name, frames, size='320x180'):
    path = os.path.join(tmp, name)
    rc, out = tool(tmp, 'mklirvo', ['--full-area', '--no-manifest', '--coder', 'rice', '--frames', str(frames),
                                    '--size', size, path])
    if rc != 0:
        fail('mklirvo %s: %d %s' % (name, rc, out))
    return path


def block(tmp, name, *settings, gen=1, length=None):
    path = os.path.join(tmp, name)
    args = ['write', path, '--gen', str(gen)] + (['--len', str(length)] if length else []) + list(settings)
    rc, out = tool(tmp, 'imp_prefs', args)
    if rc != 0:
        fail('imp_prefs %s: %d %s' % (args, rc, out))
    return path


def read_block(tmp, path):
    rc, out = tool(tmp, 'imp_prefs', ['read', path])
    try:
        return json.loads(out).get('settings', {})
    except ValueError:
        fail('imp_prefs read %s: %d %r' % (path, rc, out))
        return {}


def generation(path):
    with open(path, 'rb') as f:
        data = f.read()
    return int.from_bytes(data[12:16], 'little') if len(data) >= 16 else None


def sha(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def prefs_line(out):
    for line in out.splitlines():
        if line.startswith('prefs -> '):
            parts = line[len('prefs -> '):].replace(':', '').replace(',', '').split()
            return int(parts[0]), int(parts[2]), int(parts[4])
    fail('no prefs line in %r' % out[-400:])
    return None, None, None


def host_prefs(tmp, clip, blk, opts=(), host_opts=(), env=None):
    """imp_host prefs without a window to answer; (result, length, generation), stdout."""
    p = subprocess.run([os.path.join(BIN, 'imp_host'), '--lib', LIB] + list(host_opts) + ['prefs', clip, '--block',
                       blk] + list(opts), capture_output=True, env=env or env_for(tmp, display=False), timeout=300)
    out = p.stdout.decode(errors='replace')
    if p.returncode != 0:
        fail('imp_host prefs %s: exit %d %s' % (opts, p.returncode, p.stderr.decode(errors='replace')))
    return prefs_line(out), out


def log_has(tmp, text):
    return any(text in line for line in log_lines(os.path.join(tmp, 'import.log')))


def group_requests(tmp):
    """Requests that open no window, and a host that has no display."""
    clip = lirvo(tmp, 'c30.lirvo', 30)
    (rc, length, _), _ = host_prefs(tmp, clip, 'none')
    if (rc, length) != (0, 1024):
        fail('no block: %s %s' % (rc, length))
    small = os.path.join(tmp, 'small.bin')
    with open(small, 'wb') as f:
        f.write(bytes(75))
    (rc, _, _), _ = host_prefs(tmp, clip, small)
    if rc != 5 or not log_has(tmp, 'imGetPrefs8: prefs block 75 bytes is too small'):
        fail('75-byte block: %s' % rc)

    # First time: the default file, generation 1, no window, no refresh.
    rc, out = tool(tmp, 'imp_prefs', ['default', '--write', 'ev=1.5,curve=2,nr=40'])
    if rc != 0:
        fail('imp_prefs default --write: %d %s' % (rc, out))
    new = os.path.join(tmp, 'new.bin')
    with open(new, 'wb') as f:
        f.write(bytes(1024))
    (rc, _, gen), out = host_prefs(tmp, clip, new, ['--first'])
    got = read_block(tmp, new)
    if (rc, gen) != (0, 1) or got.get('ev') != 1.5 or got.get('curve') != 2 or got.get('nr') != 40:
        fail('first time: %s %s %s' % (rc, gen, got))
    if not log_has(tmp, 'imGetPrefs8: defaults, no window') or 'refresh' in out:
        fail('first time: log or refresh %r' % out)

    # Without a display nothing is shown: 300, the block untouched; also for
    # the instance request on a first time and for foreign or cut blocks.
    kept = block(tmp, 'kept.bin', 'ev=0.5', gen=4)
    foreign = os.path.join(tmp, 'foreign.bin')
    with open(foreign, 'wb') as f:
        f.write(b'XXXX' + bytes(1020))
    cut = os.path.join(tmp, 'cut.bin')
    with open(kept, 'rb') as f, open(cut, 'wb') as g:
        g.write(f.read()[:80])
    for path, opts in ((kept, []), (kept, ['--first', '--instance']), (foreign, []), (cut, ['--len', '80'])):
        before = sha(path)
        (rc, _, _), out = host_prefs(tmp, clip, path, opts)
        if rc != 300 or sha(path) != before:
            fail('no display %s %s: %s' % (os.path.basename(path), opts, rc))
    if not log_has(tmp, 'imGetInstancePrefs: window: no display'):
        fail('no "window: no display" line')


class Window:
    """imp_host prefs with its window, found by xdotool."""

    def __init__(self, tmp, clip, blk, opts=(), host_opts=('--gui',), lang=None):
        args = [os.path.join(BIN, 'imp_host'), '--lib', LIB] + list(host_opts)
        if lang:
            args += ['--lang', lang]
        args += ['prefs', clip, '--block', blk] + list(opts)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env_for(tmp))
        self.id = None
        # The title is the clip's file name and the translated window title.
        title = os.path.basename(clip).replace('.', '[.]')
        for _ in range(1200):
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title], capture_output=True)
            ids = found.stdout.decode().split()
            if ids:
                self.id = ids[-1]
                break
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        if self.id:
            try:
                subprocess.run(['xdotool', 'windowfocus', '--sync', self.id], capture_output=True, timeout=30)
            except subprocess.TimeoutExpired:
                fail('the window did not take the focus')
            time.sleep(0.3)  # the first paint, for the screenshot

    def shot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(['import', '-window', 'root', os.path.join(ARTIFACTS, name)], capture_output=True,
                       timeout=60)

    def keys(self, *keys):
        for k in keys:
            subprocess.run(['xdotool', 'key', '--clearmodifiers', k], capture_output=True, timeout=30)
            time.sleep(0.05)

    def finish(self):
        try:
            out, err = self.proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            fail('the window did not close')
        if not self.id:
            fail('no settings window appeared: %s' % err.decode(errors='replace')[-400:])
        return prefs_line(out.decode(errors='replace')), out.decode(errors='replace')


def group_window(tmp):
    clip = lirvo(tmp, 'c30.lirvo', 30)
    blk = block(tmp, 'b.bin', 'ev=0.25', gen=5)

    # Escape: 300, the block as it was.
    before = sha(blk)
    w = Window(tmp, clip, blk)
    w.shot('window_30.png')
    w.keys('Escape')
    (rc, _, gen), _ = w.finish()
    if rc != 300 or sha(blk) != before or not log_has(tmp, 'imGetPrefs8: window cancelled'):
        fail('Escape: %s, block %s' % (rc, 'kept' if sha(blk) == before else 'changed'))
    if not log_has(tmp, 'preview: frame 15,'):
        fail('no render of the middle frame in the log')

    # OK twice: generations 6 and 7, each time the host is asked to read the clip.
    for want in (6, 7):
        w = Window(tmp, clip, blk)
        w.keys('Return')
        (rc, _, gen), out = w.finish()
        if (rc, gen, generation(blk)) != (0, want, want):
            fail('OK: %s %s %s, want generation %d' % (rc, gen, generation(blk), want))
        if 'suite: File Manager refresh %s' % clip not in out:
            fail('refresh not asked for: %r' % out[-300:])
    if read_block(tmp, blk).get('ev') != 0.25 or not log_has(tmp, 'refresh %s -> 0' % clip):
        fail('OK changed the settings or logged no refresh')
    if not log_has(tmp, 'imGetPrefs8: window OK, gen 7, curve 0, lut off, ev 0.25'):
        fail('no OK line')

    # Without the file manager suite the refresh is only logged.
    w = Window(tmp, clip, blk, ['--no-file-manager'])
    w.keys('Return')
    (rc, _, gen), _ = w.finish()
    if rc != 0 or not log_has(tmp, 'refresh %s: no Importer File Manager Suite' % clip):
        fail('no file manager: %s' % rc)

    # A block at the largest generation: OK writes generation 1, never 0 (a
    # block of generation 0 never reaches the clip).
    top = block(tmp, 'top.bin', 'ev=0.75', gen=0xFFFFFFFF)
    w = Window(tmp, clip, top)
    w.keys('Return')
    (rc, _, gen), _ = w.finish()
    if (rc, gen, generation(top)) != (0, 1, 1) or \
            not log_has(tmp, 'imGetPrefs8: window OK, gen 1, curve 0, lut off, ev 0.75'):
        fail('OK after the largest generation: %s %s %s' % (rc, gen, generation(top)))

    # "Use these settings for new clips": the default file gets the settings
    # with generation 0.
    default = os.path.join(tmp, 'xdg', 'orvistudio', 'Premiere', 'Defaults.bin')
    nr = block(tmp, 'nr.bin', 'nr=33,curve=2', gen=2)
    w = Window(tmp, clip, nr, ['--instance'])
    w.keys('shift+Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab', 'space', 'Return')
    (rc, _, gen), _ = w.finish()
    got = read_block(tmp, default) if os.path.exists(default) else {}
    if rc != 0 or gen != 3 or generation(default) != 0 or got.get('nr') != 33 or got.get('curve') != 2:
        fail('saved as default: %s %s %s %s' % (rc, gen, generation(default), got))
    if not log_has(tmp, 'imGetInstancePrefs: window OK, gen 3') or not log_has(tmp, ', saved as default'):
        fail('no OK line saved as default')

    # A default that cannot be stored (its folder's name taken by a file) is
    # logged as not saved, never as saved; the clip's block is still written
    # and the earlier default comes back unchanged once the folder does.
    folder = os.path.dirname(default)
    os.rename(folder, folder + '.aside')
    with open(folder, 'w') as f:
        f.write('not a folder')
    nr = block(tmp, 'nr.bin', 'nr=44,curve=1', gen=3)
    w = Window(tmp, clip, nr, ['--instance'])
    w.keys('shift+Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab', 'space', 'Return')
    (rc, _, gen), _ = w.finish()
    ok_lines = [x for x in log_lines(os.path.join(tmp, 'import.log')) if 'imGetInstancePrefs: window OK, gen 4' in x]
    if rc != 0 or gen != 4 or read_block(tmp, nr).get('nr') != 44:
        fail('the clip block with a default that cannot be stored: %s %s %s' % (rc, gen, read_block(tmp, nr)))
    if len(ok_lines) != 1 or not ok_lines[0].endswith(', not saved as default'):
        fail('a default that could not be stored is logged as: %r' % ok_lines)
    os.remove(folder)
    os.rename(folder + '.aside', folder)
    got = read_block(tmp, default)
    if got.get('nr') != 33 or got.get('curve') != 2:
        fail('the earlier default changed: %s' % got)

    # A LUT path of 259 characters fits the default file but not a 300-byte
    # block: the clip is saved without LUT and the log says so.
    lut_dir = os.path.join(tmp, 'l' * 100, 'u' * 100)
    os.makedirs(lut_dir)
    lut = os.path.join(lut_dir, 'x' * (259 - len(lut_dir) - 1 - 5) + '.cube')
    with open(lut, 'w') as f:
        f.write('LUT_3D_SIZE 2\n' + '0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n')
    if len(lut) != 259:
        fail('LUT path of %d characters' % len(lut))
    rc, out = tool(tmp, 'imp_prefs', ['default', '--write', 'lutPath=' + lut])
    short = os.path.join(tmp, 'short.bin')
    with open(short, 'wb') as f:
        f.write(bytes(300))
    w = Window(tmp, clip, short)
    w.keys('Return')
    (rc, _, gen), _ = w.finish()
    got = read_block(tmp, short)
    if (rc, gen) != (0, 1) or got.get('lutPath') != '':
        fail('LUT in a 300-byte block: %s %s %s' % (rc, gen, got))
    if not log_has(tmp, 'imGetPrefs8: LUT path does not fit the 300-byte prefs block of this clip — saved without LUT'):
        fail('no line about the LUT that did not fit')
    os.unlink(default)

    # A clip the preview cannot open: no preview column, OK still works.
    gone = os.path.join(tmp, 'gone.lirvo')
    w = Window(tmp, gone, blk)
    w.shot('window_no_preview.png')
    w.keys('Return')
    (rc, _, gen), _ = w.finish()
    if (rc, gen) != (0, 9) or not log_has(tmp, 'imGetPrefs8: no preview: '):
        fail('without preview: %s %s' % (rc, gen))

    # The clip renamed over by a recording still being written while its
    # window is open: another output curve needs a new preview session, and
    # it is made on the file the window was opened on.
    moved = lirvo(tmp, 'moved.lirvo', 30)
    with open(lirvo(tmp, 'next.lirvo', 30), 'rb') as f:
        head = f.read(2048)
    partial = os.path.join(tmp, 'partial.lirvo')
    with open(partial, 'wb') as f:
        f.write(head)

    def previews():
        return [l for l in log_lines(os.path.join(tmp, 'import.log')) if l.startswith('preview: ')]

    def wait_previews(count):
        for _ in range(600):
            if len(previews()) >= count:
                return True
            time.sleep(0.1)
        return False

    before = len(previews())
    w = Window(tmp, moved, blk)
    if not wait_previews(before + 1):
        fail('no first preview')
    os.rename(partial, moved)
    w.keys('Tab', 'Down')
    wait_previews(before + 2)
    w.keys('Escape')
    (rc, _, _), _ = w.finish()
    lines = [l.split(' (')[0] for l in previews()[before:]]
    if rc != 300 or lines != ['preview: frame 15, ev 0.25, curve 0 -> 0', 'preview: frame 15, ev 0.25, curve 1 -> 0']:
        fail('preview of a clip renamed over: %s %r' % (rc, lines))

    # 400 frames; and a host without a QApplication of its own.
    long_clip = lirvo(tmp, 'c400.lirvo', 400)
    w = Window(tmp, long_clip, blk, host_opts=())
    w.shot('window_400.png')
    w.keys('Escape')
    (rc, _, gen), _ = w.finish()
    if rc != 300 or not log_has(tmp, 'preview: frame 200,'):
        fail('own QApplication: %s' % rc)


def gl_context():
    """Whether an OpenGL 4.3 context can be made here."""
    probe = subprocess.run([os.path.join(BIN, 'glcontext'), 'hidden'], capture_output=True)
    return probe.returncode == 0 and 'rc: 0' in probe.stdout.decode(errors='replace').splitlines()


def x_window_ids(title):
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title], capture_output=True)
    return found.stdout.decode().split()


def group_hostapp(tmp):
    """A host without a QApplication of its own shows the settings window
    with the plug-in's own, which runs no event loop between windows. When
    the graphics card then fails for a clip with noise reduction, the
    warning box cannot be shown: the log says so, and the box does not turn
    up later over the next settings window."""
    if not gl_context():
        print('no OpenGL 4.3 context: no graphics card to fail, skipped')
        return
    clip = lirvo(tmp, 'c30.lirvo', 30)
    plain = block(tmp, 'plain.bin', 'ev=0', gen=1)
    rc, out = tool(tmp, 'noisegen', [os.path.join(tmp, 'n'), '--size', '640x512', '--frames', '6', '--hot', '0'])
    if rc != 0:
        fail('noisegen: %d %s' % (rc, out))
        return
    noisy = os.path.join(tmp, 'n.zip')
    nr = block(tmp, 'nr.bin', 'nr=50', gen=1)
    script = os.path.join(tmp, 'script.txt')
    with open(script, 'w') as f:
        f.write('open %s --prefs %s\nprefs %s --block %s\nframe %s --frame 1 --intent 4 --ask 640x512 '
                '--formats bgra\nprefs %s --block %s\n' % (noisy, nr, clip, plain, noisy, clip, plain))
    env = dict(env_for(tmp), LIRVO_IMPORT_CPU='0', LIRVO_IMPORT_NR_FAIL='0')
    proc = subprocess.Popen([os.path.join(BIN, 'imp_host'), '--lib', LIB, 'script', script],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    title = 'c30[.]lirvo'
    seen, boxes = [], []
    try:
        for window in (1, 2):
            wid = None
            for _ in range(1200):
                ids = [i for i in x_window_ids(title) if i not in seen]
                if ids:
                    wid = ids[-1]
                    break
                if proc.poll() is not None:
                    break
                time.sleep(0.1)
            if not wid:
                fail('settings window %d did not appear' % window)
                break
            seen.append(wid)
            if window == 2:
                # Anything queued to the plug-in's application runs now.
                time.sleep(2)
                boxes = x_window_ids('^Noise reduction$')
                for b in boxes:
                    subprocess.run(['xdotool', 'windowclose', b], capture_output=True, timeout=30)
            subprocess.run(['xdotool', 'windowfocus', '--sync', wid], capture_output=True, timeout=30)
            time.sleep(0.3)
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'Escape'], capture_output=True, timeout=30)
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        fail('imp_host did not end')
    out = out.decode(errors='replace')
    log = log_lines(os.path.join(tmp, 'import.log'))
    if not any(l.startswith('frame ') and 'GPU failure probe' in l for l in log):
        fail('the graphics card did not fail: %r' % [l for l in log if 'GPU' in l][-5:])
    if not any(l.startswith('noise reduction ') and l.endswith('state 5') for l in log):
        fail('no notice of the failed graphics card: %r' % [l for l in log if l.startswith('noise')])
    if 'noise reduction: no message box (no GUI)' not in log:
        fail('no line saying that the box could not be shown')
    if boxes:
        fail('%d boxes titled "Noise reduction" over the next settings window' % len(boxes))
    if [l.split(' -> ')[1][:3] for l in out.splitlines() if l.startswith('prefs -> ')] != ['300', '300']:
        fail('settings windows not cancelled: %r' % out[-600:])


def group_languages(tmp):
    clip = lirvo(tmp, 'c30.lirvo', 30)
    blk = block(tmp, 'b.bin', gen=1)
    for lang in LANGUAGES:
        w = Window(tmp, clip, blk, lang=lang)
        w.shot('window_%s.png' % lang)
        w.keys('Escape')
        (rc, _, _), _ = w.finish()
        if rc != 300:
            fail('%s: %s' % (lang, rc))
    for lang in ('ar', 'ja'):
        if not log_has(tmp, 'host: kind 1, language %s' % lang):
            fail('language %s not detected' % lang)


def main():
    groups = {'requests': group_requests, 'window': group_window, 'languages': group_languages,
              'hostapp': group_hostapp}
    group = sys.argv[1] if len(sys.argv) > 1 else ''
    if group in ('window', 'languages', 'hostapp') and os.environ.get('IMP_PREFS_XVFB') != '1':
        for t in ('Xvfb', 'xdotool', 'import'):
            if not subprocess.run(['sh', '-c', 'command -v ' + t], capture_output=True).stdout:
                print('%s not installed (scripts/install-deps installs it): the window is not driven' % t)
                return 77
        with Display('1920x1080x24', reuse=False) as d:
            env = d.env(dict(os.environ, IMP_PREFS_XVFB='1'))
            return subprocess.run([sys.executable, os.path.abspath(__file__), group], env=env).returncode
    return run_group(sys.argv[0], groups, sys.argv)


if __name__ == '__main__':
    sys.exit(main())
