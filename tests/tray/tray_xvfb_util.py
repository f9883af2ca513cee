"""Running a tray test script on its own X server (a private Xvfb)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from xvfb_util import Display  # noqa: E402

# Every wait of the tray tests is for a state, with this generous limit.
WAIT_S = 120


class Failure(Exception):
    pass


def wait_for(what, fn, timeout=WAIT_S):
    """Polls fn until it returns something true; its value."""
    end = time.monotonic() + timeout
    while True:
        v = fn()
        if v:
            return v
        if time.monotonic() > end:
            raise Failure('timed out waiting for ' + what)
        time.sleep(0.05)


def xdo(*args):
    """Runs xdotool; the words it printed."""
    r = subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=WAIT_S)
    return r.stdout.split()


def visible(title):
    """The visible windows of exactly that title."""
    return xdo('search', '--onlyvisible', '--name', '^%s$' % title)


def click(wid, control):
    """A real pointer click in the middle of a control (tray_host --geometry) of window wid."""
    geo = dict(l.split('=', 1) for l in subprocess.run(
        ['xdotool', 'getwindowgeometry', '--shell', wid], capture_output=True, text=True,
        timeout=WAIT_S).stdout.splitlines() if '=' in l)
    x = int(geo['X']) + control['x'] + control['w'] // 2
    y = int(geo['Y']) + control['y'] + control['h'] // 2
    xdo('mousemove', '--sync', str(x), str(y), 'click', '1')


def inside(prefix):
    """True in the copy of the script that runs under Xvfb; marks it started."""
    if os.environ.get(prefix + '_INNER') != '1':
        return False
    with open(os.environ[prefix + '_STARTED'], 'w') as f:
        f.write(os.environ.get('DISPLAY', ''))
    return True


def run(script, args, prefix):
    """Runs script with args on a private Xvfb that picks its own display
    number, so that tests started at the same moment never share or lose a
    server; its exit code."""
    try:
        with Display('1024x768x24', reuse=False) as d, tempfile.TemporaryDirectory() as tmp:
            started = os.path.join(tmp, 'started')
            env = d.env(dict(os.environ, **{prefix + '_INNER': '1', prefix + '_STARTED': started}))
            r = subprocess.run([sys.executable, os.path.abspath(script), *args], env=env, timeout=600)
            if not os.path.exists(started):
                print('the script did not start on %s' % d.name)
                return 1
            return r.returncode
    except RuntimeError as e:
        print('%s (scripts/install-deps installs it)' % e)
        return 1
