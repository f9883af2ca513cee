"""Running a tray test script on its own X server (xvfb-run -a)."""
import os
import shutil
import subprocess
import sys
import tempfile


def inside(prefix):
    """True in the copy of the script that runs under Xvfb; marks it started."""
    if os.environ.get(prefix + '_INNER') != '1':
        return False
    with open(os.environ[prefix + '_STARTED'], 'w') as f:
        f.write(os.environ.get('DISPLAY', ''))
    return True


def run(script, args, prefix):
    """Runs script with args under xvfb-run -a; its exit code."""
    if shutil.which('xvfb-run') is None:
        print('xvfb-run not installed (package xvfb; scripts/install-deps installs it)')
        return 1
    # xvfb-run -a can lose the race for a display number against another
    # test starting at the same moment: then the script never started, and
    # it is tried again.
    for attempt in range(3):
        with tempfile.TemporaryDirectory() as tmp:
            started = os.path.join(tmp, 'started')
            env = dict(os.environ, **{prefix + '_INNER': '1', prefix + '_STARTED': started})
            r = subprocess.run(['xvfb-run', '-a', '-s', '-screen 0 1024x768x24',
                                sys.executable, os.path.abspath(script), *args], env=env, timeout=600)
            if os.path.exists(started):
                return r.returncode
            print('Xvfb did not start (attempt %d)' % (attempt + 1))
    return 1
