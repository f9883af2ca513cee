#!/usr/bin/python3
"""The tray message box on a real X server (a private Xvfb).

English and Arabic pictures of the letter-taken box (kept under
$VX_BUILD/artefacts/tray/), the dialog background read back by ImageMagick,
the buttons mirrored for Arabic, and both buttons pressed with real pointer
events through xdotool.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import tray_xvfb_util

TITLE = 'orvistudio Virtual Disk'
BOX = ['msgbox', '--text', '32', '--second', '33']


def host(*args, timeout=60):
    """Runs tray_host; returns (exit code, JSON objects of its lines, stderr)."""
    exe = os.path.join(os.environ['VX_BIN'], 'tray_host')
    r = subprocess.run([exe, *args], capture_output=True, text=True, timeout=timeout,
                       env=host_env())
    return r.returncode, [json.loads(l) for l in r.stdout.splitlines() if l.strip()], r.stderr


def host_env():
    env = dict(os.environ)
    # The X server of this run, not the offscreen platform; no stored language.
    env.pop('QT_QPA_PLATFORM', None)
    env.pop('VXDISK_LANG', None)
    env['XDG_CONFIG_HOME'] = os.environ['TRAY_XVFB_CONFIG']
    return env


def controls(lines):
    head = next(o for o in lines if 'direction' in o)
    by_id = {o['id']: o for o in lines if 'id' in o}
    result = next(o['result'] for o in lines if 'result' in o)
    return head, by_id, result


def pixel(png, x, y):
    convert = '/usr/bin/convert'
    if not os.path.exists(convert):
        return None
    r = subprocess.run([convert, png, '-format', '%%[pixel:p{%d,%d}]' % (x, y), 'info:'],
                       capture_output=True, text=True, timeout=60)
    return r.stdout.strip()


def shots(failures):
    out = os.path.join(os.environ['VX_BUILD'], 'artefacts', 'tray')
    os.makedirs(out, exist_ok=True)
    layout = {}
    for lang in ('en', 'ar'):
        png = os.path.join(out, lang + '.png')
        if os.path.exists(png):
            os.remove(png)
        rc, lines, err = host(*BOX, '--lang', lang, '--shot', png, '--geometry')
        if rc != 0:
            failures.append('%s: tray_host exit %d: %s' % (lang, rc, err))
            continue
        head, by_id, result = controls(lines)
        layout[lang] = (head, by_id)
        if result != 0:
            failures.append('%s: closed box gave %d' % (lang, result))
        if not os.path.exists(png):
            failures.append('%s: no picture' % lang)
            continue
        px = pixel(png, 3, 3)
        if px is None:
            failures.append('imagemagick (/usr/bin/convert) not installed (scripts/install-deps installs it): '
                            'pixel check of %s' % png)
        elif px != 'srgb(35,35,35)':
            failures.append('%s: pixel (3,3) is %s, not srgb(35,35,35)' % (lang, px))
        first, second = by_id.get(1), by_id.get(7)
        if not first or not second:
            failures.append('%s: buttons missing: %s' % (lang, sorted(by_id)))
            continue
        want = 'RightToLeft' if lang == 'ar' else 'LeftToRight'
        if head['direction'] != want:
            failures.append('%s: direction %s' % (lang, head['direction']))
        first_right_of_second = first['x'] >= second['x'] + second['w']
        if first_right_of_second != (lang == 'ar'):
            failures.append('%s: first button at x=%d, second at x=%d' % (lang, first['x'], second['x']))
        print('%s: %s, buttons at x=%d and x=%d, font %s, shot %s' % (
            lang, head['direction'], first['x'], second['x'], head['font'], png))
    return layout.get('en')


def window_position():
    """Position of the box on the X screen, once it is mapped."""
    wid = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', TITLE],
                         capture_output=True, text=True, timeout=30).stdout.split()[0]
    geo = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', wid],
                         capture_output=True, text=True, timeout=30).stdout
    vals = dict(l.split('=', 1) for l in geo.splitlines() if '=' in l)
    return int(vals['X']), int(vals['Y'])


def clicks(layout, failures):
    if shutil.which('xdotool') is None:
        failures.append('xdotool not installed (scripts/install-deps installs it): pointer clicks')
        return
    if layout is None:
        return
    _, by_id = layout
    exe = os.path.join(os.environ['VX_BIN'], 'tray_host')
    for button, expected in ((7, 2), (1, 1)):
        proc = subprocess.Popen([exe, *BOX, '--lang', 'en'], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=host_env())
        try:
            x, y = window_position()
            b = by_id[button]
            cx, cy = x + b['x'] + b['w'] // 2, y + b['y'] + b['h'] // 2
            subprocess.run(['xdotool', 'mousemove', '--sync', str(cx), str(cy), 'click', '1'],
                           check=True, timeout=30)
            out, err = proc.communicate(timeout=30)
        except Exception as e:  # a box that never shows or never ends
            proc.kill()
            out, err = proc.communicate()
            failures.append('click on %d: %s (%s)' % (button, e, err))
            continue
        results = [json.loads(l)['result'] for l in out.splitlines() if '"result"' in l]
        if results != [expected]:
            failures.append('click on button %d gave %s, not %d' % (button, results, expected))
        else:
            print('click on button %d at (%d,%d): result %d' % (button, cx, cy, expected))


def inner():
    failures = []
    with tempfile.TemporaryDirectory() as cfg:
        os.environ['TRAY_XVFB_CONFIG'] = cfg
        layout = shots(failures)
        clicks(layout, failures)
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


def main():
    if tray_xvfb_util.inside('TRAY_XVFB'):
        return inner()
    return tray_xvfb_util.run(__file__, [], 'TRAY_XVFB')


if __name__ == '__main__':
    sys.exit(main())
