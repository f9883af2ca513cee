#!/usr/bin/python3
"""The disk settings window on a real X server (a private Xvfb).

Pictures of the window in English and Arabic (kept under
$VX_BUILD/artefacts/tray/); then, with real key and pointer events through
xdotool: Rename, typing "a." and Enter shows the invalid-name message (a
picture of the screen is kept), and Escape closes the message, the rename
dialog and the window without writing either file.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import tray_xvfb_util
from tray_xvfb_util import WAIT_S, Failure, click, visible, wait_for, xdo

TITLE = 'orvistudio Virtual Disk'
RENAME_TITLE = 'Folder name on the disk'
def host_env(conf, drives):
    env = dict(os.environ)
    for k in ('QT_QPA_PLATFORM', 'VXDISK_LANG', 'LIRVO_DNGDISK_DIR'):
        env.pop(k, None)
    env['DNGDISK_DRIVES'] = drives
    env['XDG_CONFIG_HOME'] = os.path.join(os.path.dirname(conf), 'config')
    return env


def host_args(conf, *extra):
    return [os.path.join(os.environ['VX_BIN'], 'tray_host'), 'settings', '--config-dir', conf, *extra]


def files(conf):
    out = {}
    for name in ('folders.txt', 'disk.ini'):
        with open(os.path.join(conf, name), 'rb') as f:
            out[name] = f.read()
    return out


def run(root):
    art = os.path.join(os.environ['VX_BUILD'], 'artefacts', 'tray')
    os.makedirs(art, exist_ok=True)
    conf, drives = os.path.join(root, 'conf'), os.path.join(root, 'drives')
    clips = os.path.join(root, 'clips')
    for d in (conf, drives, clips):
        os.makedirs(d)
    with open(os.path.join(conf, 'disk.ini'), 'w') as f:
        f.write('letter=auto\n')
    r = subprocess.run([os.path.join(os.environ['VX_BIN'], 'dngdisk'), '--add-folder', clips, '--config-dir', conf],
                       capture_output=True, text=True, timeout=WAIT_S)
    if r.returncode != 0:
        raise Failure('dngdisk --add-folder: ' + r.stderr)
    env = host_env(conf, drives)
    before = files(conf)

    geometry = {}
    for lang in ('en', 'ar'):
        png = os.path.join(art, 'settings_%s.png' % lang)
        if os.path.exists(png):
            os.remove(png)
        r = subprocess.run(host_args(conf, '--lang', lang, '--shot', png, '--geometry'), env=env,
                           capture_output=True, text=True, timeout=WAIT_S)
        lines = [json.loads(l) for l in r.stdout.splitlines() if l.strip()]
        if r.returncode != 0 or not os.path.exists(png):
            raise Failure('%s: tray_host exit %d, no picture: %s' % (lang, r.returncode, r.stderr))
        head = next(o for o in lines if 'direction' in o)
        want = 'RightToLeft' if lang == 'ar' else 'LeftToRight'
        if head['direction'] != want:
            raise Failure('%s: direction %s' % (lang, head['direction']))
        geometry[lang] = {o['id']: o for o in lines if 'id' in o}
        print('%s: %s, picture %s' % (lang, want, png))
    en, ar = geometry['en'], geometry['ar']
    if not ar[211]['x'] < ar[210]['x'] or not en[211]['x'] > en[210]['x']:
        raise Failure('Add is not mirrored: en list %d add %d, ar list %d add %d' % (
            en[210]['x'], en[211]['x'], ar[210]['x'], ar[211]['x']))

    if shutil.which('xdotool') is None:
        raise Failure('xdotool not installed (scripts/install-deps installs it)')
    proc = subprocess.Popen(host_args(conf, '--lang', 'en'), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        wid = wait_for('the settings window', lambda: visible(TITLE))[0]
        click(wid, en[212])
        ren = wait_for('the rename dialog', lambda: visible(RENAME_TITLE))[0]
        xdo('windowfocus', '--sync', ren)
        xdo('type', '--window', ren, 'a.')
        xdo('key', '--window', ren, 'Return')
        box = wait_for('the invalid-name message', lambda: [w for w in visible(TITLE) if w != wid])[0]
        shot = os.path.join(art, 'settings_rename_invalid.png')
        if shutil.which('import'):
            subprocess.run(['import', '-window', 'root', shot], timeout=WAIT_S)
            print('invalid name: picture %s' % shot)
        # Escape on the message, the rename dialog and the window in turn
        # (there is no window manager to hand the focus back).
        for target, title in ((box, TITLE), (ren, RENAME_TITLE), (wid, TITLE)):
            xdo('windowfocus', '--sync', target)
            xdo('key', 'Escape')
            wait_for('window %s to close on Escape' % target,
                     lambda: target not in visible(title) or proc.poll() is not None)
        out, err = proc.communicate(timeout=WAIT_S)
    except Exception:
        proc.kill()
        proc.communicate()
        raise
    results = [json.loads(l) for l in out.splitlines() if '"result"' in l]
    if results != [{'result': 0, 'saved': 0}]:
        raise Failure('window ended with %s: %s' % (results, err))
    if files(conf) != before:
        raise Failure('the files changed')
    print('rename "a." refused, Escape x3: files unchanged')


def main():
    if tray_xvfb_util.inside('TRAY_SETTINGS'):
        with tempfile.TemporaryDirectory() as root:
            try:
                run(root)
            except Failure as e:
                print('FAIL:', e)
                return 1
        return 0
    return tray_xvfb_util.run(__file__, [], 'TRAY_SETTINGS')


if __name__ == '__main__':
    sys.exit(main())
