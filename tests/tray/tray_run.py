#!/usr/bin/python3
"""vxdisk as a real process under Xvfb (a private one per test).

Each mode runs on its own display with its own runtime, configuration and
drives folders, so the modes may run side by side:

  backoff    a fake dngdisk that logs its arguments and descriptors and
             exits 16: the arguments, the growing pauses, no inherited
             descriptors, SIGTERM ends vxdisk with 0
  instance   a second start hands over to the first (settings request), a
             second start with --autostart does nothing
  autostart  the autostart entry: written, valid, quoted; removed when off;
             not written when LIRVO_DNGDISK_DIR names the configuration
  disk       the real dngdisk mounts a configured folder; SIGTERM of vxdisk
             unmounts it through the stop event (skips without /dev/fuse)
  dock       trayer on the display: the icon docks into it
  inherited  vxdisk started with SIGCHLD ignored (as some launchers leave
             it): each exit code of the disk still gives its own state
  quit       a start while the running instance quits and waits for a disk
             that does not stop becomes the running instance
  crash      the real dngdisk killed: vxdisk starts it again and it
             connects on the same letter (skips without /dev/fuse)
  leftover   vxdisk and the real dngdisk both killed, vxdisk started
             again: the mount the killed disk left is not shown as
             connected while the new disk finds no folders, nor before it
             has replaced that mount (skips without /dev/fuse)
  rename     with the real disk running, a folder renamed in the settings
             window (real pointer and key events) is renamed on the mount
             without a restart of dngdisk (skips without /dev/fuse)

Waits are for a state (a file, a log line, a mount) with generous limits,
never for a fixed time.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import tray_xvfb_util
from tray_xvfb_util import WAIT_S, Failure, click, visible, wait_for, xdo

FAKE_DISK = r'''#!/usr/bin/python3 -I
# A fake dngdisk: one file per start with its start time, its arguments and
# its open descriptors; then the exit code the test asks for.
import os, sys, time
now = time.time()
fds = {}
for fd in os.listdir('/proc/self/fd'):
    try:
        fds[fd] = os.readlink('/proc/self/fd/' + fd)
    except OSError:
        pass  # the listing's own descriptor, closed again
d = os.environ['FAKE_DISK_DIR']
n = sum(1 for f in os.listdir(d) if f.startswith('start.'))
with open(os.path.join(d, 'fds.%d' % n), 'w') as f:
    f.write(''.join('%s -> %s\n' % kv for kv in sorted(fds.items())))
with open(os.path.join(d, 'tmp.%d' % n), 'w') as f:
    f.write('%.6f\n%d\n' % (now, len(sys.argv) - 1) + ''.join(a + '\n' for a in sys.argv[1:]))
os.rename(os.path.join(d, 'tmp.%d' % n), os.path.join(d, 'start.%d' % n))
if os.environ.get('FAKE_DISK_HOLD'):
    time.sleep(3600)  # a disk that does not stop: killed after the grace time
sys.exit(int(os.environ.get('FAKE_DISK_EXIT', '16')))
'''


def read(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except OSError:
        return ''


class Session:
    """A private set of folders and the environment vxdisk runs in."""

    def __init__(self, root, fake=True, bin_name='my bin'):
        self.root = root
        self.runtime = self.dir('rt')
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ)
        for k in ('QT_QPA_PLATFORM', 'LIRVO_DNGDISK_DIR', 'SUDO_UID', 'PKEXEC_UID', 'VXDISK_LANG',
                  'FAKE_DISK_EXIT', 'DBUS_SESSION_BUS_ADDRESS'):
            self.env.pop(k, None)
        self.env.update(XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.dir('config'),
                        XDG_DATA_HOME=self.dir('data'), HOME=self.dir('home'),
                        DNGDISK_DRIVES=self.dir('drives'), VXDISK_LANG='en',
                        FAKE_DISK_DIR=self.dir('fake'))
        self.conf = os.path.join(self.root, 'data', 'orvistudio', 'orvistudio Virtual Disk')
        bindir = os.environ['VX_BIN']
        if fake:
            # vxdisk starts the dngdisk beside it: a copy beside the fake.
            bindir = self.dir(bin_name)
            shutil.copy2(os.path.join(os.environ['VX_BIN'], 'vxdisk'), bindir)
            fake_path = os.path.join(bindir, 'dngdisk')
            with open(fake_path, 'w') as f:
                f.write(FAKE_DISK)
            os.chmod(fake_path, 0o755)
        self.vxdisk = os.path.join(bindir, 'vxdisk')
        self.procs = []

    def dir(self, name):
        p = os.path.join(self.root, name)
        os.makedirs(p, exist_ok=True)
        return p

    def settings(self, text):
        os.makedirs(self.conf, exist_ok=True)
        with open(os.path.join(self.conf, 'disk.ini'), 'w') as f:
            f.write(text)

    def add_folder(self, name):
        """A new folder added to the configuration by dngdisk --add-folder."""
        r = subprocess.run([os.path.join(os.environ['VX_BIN'], 'dngdisk'), '--add-folder', self.dir(name),
                            '--config-dir', self.conf], env=self.env, capture_output=True, text=True,
                           timeout=WAIT_S)
        if r.returncode != 0:
            raise Failure('dngdisk --add-folder: %s' % r.stderr)

    def start(self, *args, name='vxdisk', preexec=None, **extra):
        err = os.path.join(self.root, '%s.%d.err' % (name, len(self.procs)))
        env = dict(self.env, **extra)
        p = subprocess.Popen([self.vxdisk, *args], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=open(err, 'w'), preexec_fn=preexec)
        p.err = err
        self.procs.append(p)
        return p

    def run(self, *args, **extra):
        p = self.start(*args, **extra)
        try:
            return p.wait(timeout=WAIT_S), read(p.err)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise Failure('vxdisk %s did not end: %s' % (' '.join(args), read(p.err)))

    def wait_line(self, p, text, count=1):
        return wait_for('"%s" x%d from vxdisk' % (text, count),
                        lambda: read(p.err).count(text) >= count or (p.poll() is not None and
                                                                    read(p.err).count(text) >= count))

    def running(self, p):
        wait_for('vxdisk to run', lambda: 'vxdisk: running' in read(p.err) or p.poll() is not None)
        if p.poll() is not None:
            raise Failure('vxdisk ended with %s: %s' % (p.returncode, read(p.err)))

    def terminate(self, p):
        p.send_signal(signal.SIGTERM)
        try:
            rc = p.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise Failure('vxdisk did not end on SIGTERM: ' + read(p.err))
        if rc != 0:
            raise Failure('vxdisk ended with %d on SIGTERM: %s' % (rc, read(p.err)))

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()


def fake_starts(s):
    d = s.env['FAKE_DISK_DIR']
    out = []
    for n in range(len(os.listdir(d))):
        lines = read(os.path.join(d, 'start.%d' % n)).splitlines()
        if not lines:
            break
        count = int(lines[1])
        out.append((float(lines[0]), lines[2:2 + count], read(os.path.join(d, 'fds.%d' % n))))
    return out


def mode_backoff(s):
    p = s.start('--autostart')
    s.running(p)
    starts = wait_for('three starts of the fake disk', lambda: len(fake_starts(s)) >= 3 and fake_starts(s))
    s.terminate(p)
    log = os.path.join(s.conf, 'dngdisk.log')
    for i, (t, args, fds) in enumerate(starts[:3]):
        if args != ['--run', '--log', log]:
            raise Failure('start %d: arguments %r' % (i, args))
        for line in fds.splitlines():
            if '->' not in line:
                continue
            fd = line.split('->')[0].split()[-1]
            target = line.split('->', 1)[1].strip()
            if fd in ('0', '1', '2'):
                if target != '/dev/null':
                    raise Failure('start %d: descriptor %s is %s' % (i, fd, target))
            elif not target.startswith('/proc/'):  # the fake's listing of its descriptors
                raise Failure('start %d: inherited descriptor %s -> %s' % (i, fd, target))
    gaps = [starts[1][0] - starts[0][0], starts[2][0] - starts[1][0]]
    if gaps[0] < 1.0 or gaps[1] < 2.0:
        raise Failure('pauses between starts %.3f s and %.3f s' % tuple(gaps))
    if 'settings requested' in read(p.err):
        raise Failure('an automatic start asked for the settings')
    print('arguments %r; pauses %.3f s, %.3f s; descriptors 0-2 only' % (starts[0][1], gaps[0], gaps[1]))


def mode_instance(s):
    s.env['FAKE_DISK_EXIT'] = '13'
    first = s.start()
    s.running(first)
    s.wait_line(first, 'settings requested (1)')
    rc, err = s.run()
    if rc != 0:
        raise Failure('second start ended with %d: %s' % (rc, err))
    s.wait_line(first, 'settings requested (2)')
    rc, err = s.run('--autostart')
    if rc != 0:
        raise Failure('second automatic start ended with %d: %s' % (rc, err))
    # A manual start after it is the third request: the automatic one made none.
    rc, err = s.run()
    if rc != 0:
        raise Failure('third start ended with %d: %s' % (rc, err))
    s.wait_line(first, 'settings requested (3)')
    s.terminate(first)
    if 'settings requested (4)' in read(first.err):
        raise Failure('more requests than manual starts: ' + read(first.err))
    print('hand-over: 3 requests from 3 manual starts, none from the automatic one')


def mode_quit(s):
    # The first instance quits while its disk takes the whole grace time to
    # stop. Before, a manual start meanwhile handed its request to it and
    # ended with 0, and once the first had ended no tray ran at all.
    first = s.start('--autostart', FAKE_DISK_HOLD='1')
    s.running(first)
    wait_for('the held disk', lambda: len(fake_starts(s)) >= 1)
    first.send_signal(signal.SIGTERM)
    wait_for('the first instance to stop listening',
             lambda: not os.path.exists(os.path.join(s.runtime, 'orvistudio-disk-tray.sock')) or
             first.poll() is not None)
    if first.poll() is not None or 'killing it' in read(first.err):
        raise Failure('the first instance listened, taking no request, until its disk was killed: ' +
                      read(first.err))
    second = s.start()
    try:
        s.running(second)
    except Failure as e:
        raise Failure('a start while the first one quits: %s' % e)
    s.wait_line(second, 'settings requested (1)')
    try:
        rc = first.wait(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        raise Failure('the first instance did not end: ' + read(first.err))
    if rc != 0 or 'dngdisk did not stop; killing it' not in read(first.err):
        raise Failure('the first instance ended with %d: %s' % (rc, read(first.err)))
    if second.poll() is not None:
        raise Failure('the second instance ended with the first: ' + read(second.err))
    s.terminate(second)
    print('a start while the first instance waited for its disk became the running instance')


def ignore_sigchld():
    """In the child before exec: SIGCHLD ignored, which exec keeps."""
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)


def mode_inherited(s):
    # With SIGCHLD ignored the system reaps every child at once, so waitpid
    # reports no exit code: each run of the disk then read as a crash (state
    # 6 and a restart after a second), whatever code it ended with.
    cases = [('13', 'state 5: No folders yet'), ('11', 'state 3: Drive letter E: is taken'),
             ('12', 'state 4: ')]
    s.settings('letter=E\nautostart=0\n')
    for code, want in cases:
        p = s.start('--autostart', preexec=ignore_sigchld, FAKE_DISK_EXIT=code)
        s.running(p)
        s.wait_line(p, 'dngdisk ended with')
        s.wait_line(p, 'vxdisk: state ')
        s.terminate(p)
        err = read(p.err)
        if 'dngdisk ended with %s\n' % code not in err or want not in err:
            raise Failure('exit code %s with SIGCHLD ignored: %s' % (code, err))
    print('exit codes 13, 11 and 12 read with SIGCHLD ignored by the starter')


def desktop_exec(path):
    for line in read(path).splitlines():
        if line.startswith('Exec='):
            return line[5:]
    return None


def mode_autostart(s):
    s.env['FAKE_DISK_EXIT'] = '13'
    entry = os.path.join(s.env['XDG_CONFIG_HOME'], 'autostart', 'orvistudio-virtual-disk.desktop')
    s.settings('autostart=1\n')
    p = s.start('--autostart')
    s.running(p)
    s.terminate(p)
    if not os.path.exists(entry):
        raise Failure('no autostart entry at ' + entry)
    if shutil.which('desktop-file-validate') is None:
        raise Failure('desktop-file-validate not installed (package desktop-file-utils; scripts/install-deps)')
    r = subprocess.run(['desktop-file-validate', entry], capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or r.stdout.strip():
        raise Failure('desktop-file-validate: %s %s' % (r.stdout, r.stderr))
    want = '"%s" --autostart' % s.vxdisk
    if desktop_exec(entry) != want:
        raise Failure('Exec=%r, not %r' % (desktop_exec(entry), want))

    s.settings('autostart=0\n')
    p = s.start('--autostart')
    s.running(p)
    s.terminate(p)
    if os.path.exists(entry):
        raise Failure('autostart=0 left the entry')

    portable = s.dir('portable')
    with open(os.path.join(portable, 'disk.ini'), 'w') as f:
        f.write('autostart=1\n')
    p = s.start('--autostart', LIRVO_DNGDISK_DIR=portable)
    s.running(p)
    s.terminate(p)
    if os.path.exists(entry):
        raise Failure('an entry was written for LIRVO_DNGDISK_DIR')
    print('entry %s valid, Exec=%s; removed when off; none for LIRVO_DNGDISK_DIR' % (entry, want))


def mount_of(path):
    r = subprocess.run(['findmnt', '-no', 'SOURCE,FSTYPE', path], capture_output=True, text=True, timeout=60)
    return r.stdout.strip()


def start_on_e(s):
    """vxdisk started on letter E with the folder footage and the real disk;
    None (the skip printed) where FUSE cannot mount."""
    if not os.path.exists('/dev/fuse') or shutil.which('fusermount3') is None:
        print('SKIP: no /dev/fuse or fusermount3: the real disk cannot mount here')
        return None
    s.settings('letter=E\nautostart=0\n')
    s.add_folder('footage')
    p = s.start('--autostart')
    s.running(p)
    return p, os.path.join(s.env['DNGDISK_DRIVES'], 'E')


def mode_disk(s):
    started = start_on_e(s)
    if started is None:
        return 77
    p, drive = started
    try:
        s.wait_line(p, 'Disk E: is connected')
        wait_for('the mount on ' + drive, lambda: mount_of(drive) == 'orvistudio fuse.dngdisk')
    except Failure as e:
        raise Failure('%s; vxdisk: %s; dngdisk log: %s' % (e, read(p.err),
                                                           read(os.path.join(s.conf, 'dngdisk.log'))))
    s.terminate(p)
    if mount_of(drive):
        raise Failure('still mounted after vxdisk ended: ' + mount_of(drive))
    if 'dngdisk ended with 0' not in read(p.err):
        raise Failure('dngdisk did not end with 0: ' + read(p.err))
    print('mounted on %s, unmounted through the stop event; both ended with 0' % drive)


def children(pid, name):
    """The ids of the processes named name whose parent is pid."""
    out = []
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        stat = read('/proc/%s/stat' % d)
        # pid (comm) state ppid ...: the name may hold blanks and parentheses.
        comm, rest = stat[stat.find('(') + 1:stat.rfind(')')], stat[stat.rfind(')') + 2:].split()
        if comm == name and len(rest) > 1 and rest[1] == str(pid):
            out.append(int(d))
    return out


def mode_crash(s):
    started = start_on_e(s)
    if started is None:
        return 77
    p, drive = started
    try:
        s.wait_line(p, 'Disk E: is connected')
        wait_for('footage on the disk', lambda: os.path.isdir(os.path.join(drive, 'footage')))
        disk = wait_for('the dngdisk of vxdisk', lambda: children(p.pid, 'dngdisk'))
        os.kill(disk[0], signal.SIGKILL)
        # Restarted after the back-off, on the same letter, serving again.
        s.wait_line(p, 'dngdisk ended by signal 9')
        s.wait_line(p, 'Disk E: is connected', 2)
        wait_for('footage on the disk again', lambda: os.path.isdir(os.path.join(drive, 'footage')))
    except Failure as e:
        # A killed disk's mount that was not replaced stays until detached.
        subprocess.run(['fusermount3', '-u', '-z', drive], capture_output=True, timeout=60)
        raise Failure('%s; vxdisk: %s; dngdisk log: %s' % (e, read(p.err),
                                                           read(os.path.join(s.conf, 'dngdisk.log'))))
    if 'is taken' in read(p.err):
        raise Failure('the letter of the killed disk was reported taken: ' + read(p.err))
    s.terminate(p)
    if mount_of(drive):
        raise Failure('still mounted after vxdisk ended: ' + mount_of(drive))
    print('dngdisk killed: started again and connected on %s' % drive)


def folders_header_only(s):
    """Rewrites folders.txt with no folder (a new file: its key changes)."""
    path = os.path.join(s.conf, 'folders.txt')
    header = read(path).splitlines(True)[:1]
    with open(path + '.tmp', 'w') as f:
        f.write(''.join(header))
    os.replace(path + '.tmp', path)


def mode_leftover(s):
    # Both killed, as a crash of the session would: the disk's mount stays
    # in the table, where every access fails. Before, the restarted vxdisk
    # said "Disk E: is connected" as soon as its new disk was started, from
    # the mount table alone: while that disk found no folders (it ended
    # with 13 and left the mount as it was), and before a disk that goes on
    # had replaced the dead mount.
    started = start_on_e(s)
    if started is None:
        return 77
    p, drive = started
    log = os.path.join(s.conf, 'dngdisk.log')
    try:
        try:
            s.wait_line(p, 'Disk E: is connected')
            disk = wait_for('the dngdisk of vxdisk', lambda: children(p.pid, 'dngdisk'))
            os.kill(disk[0], signal.SIGKILL)
            p.kill()
            p.wait()
            wait_for('the killed disk to end', lambda: not os.path.exists('/proc/%d' % disk[0]))
            if mount_of(drive) != 'orvistudio fuse.dngdisk':
                raise Failure('no mount left behind on %s: %r' % (drive, mount_of(drive)))
            folders_header_only(s)
            again = s.start('--autostart')
            s.running(again)
            # Three disks in turn find no folders (each new folders.txt
            # starts the next one).
            for n in range(1, 4):
                s.wait_line(again, 'dngdisk ended with 13', n)
                s.wait_line(again, 'state 5: No folders yet')
                if 'is connected' in read(again.err):
                    raise Failure('the left-over mount was shown as connected: ' + read(again.err))
                if n < 3:
                    folders_header_only(s)
            # A folder again: the new disk replaces the dead mount, and only
            # then is it connected.
            s.add_folder('footage')
            s.wait_line(again, 'Disk E: is connected')
            if 'the mount of a disk that ended without unmounting was removed' not in read(log):
                raise Failure('connected before the new disk removed the dead mount: ' + read(log))
            wait_for('footage on the disk', lambda: os.path.isdir(os.path.join(drive, 'footage')))
        except Failure as e:
            raise Failure('%s; vxdisk: %s; dngdisk log: %s' % (e, read(s.procs[-1].err), read(log)))
        s.terminate(again)
        if mount_of(drive):
            raise Failure('still mounted after vxdisk ended: ' + mount_of(drive))
    finally:
        # A failure leaves vxdisk running: SIGTERM stops its disk too.
        last = s.procs[-1]
        if last.poll() is None:
            last.send_signal(signal.SIGTERM)
            try:
                last.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                pass
        subprocess.run(['fusermount3', '-u', '-z', drive], capture_output=True, timeout=60)
    print('left-over mount on %s: not connected over 3 runs that ended with 13; connected once replaced' % drive)


def mode_rename(s):
    if not os.path.exists('/dev/fuse') or shutil.which('fusermount3') is None:
        print('SKIP: no /dev/fuse or fusermount3: the real disk cannot mount here')
        return 77
    if shutil.which('xdotool') is None:
        raise Failure('xdotool not installed (scripts/install-deps installs it)')
    s.settings('letter=E\nautostart=0\n')
    s.add_folder('footage')
    # Where the window's controls sit (the same window, built by tray_host).
    r = subprocess.run([os.path.join(os.environ['VX_BIN'], 'tray_host'), 'settings', '--config-dir', s.conf,
                        '--geometry'], env=s.env, capture_output=True, text=True, timeout=WAIT_S)
    controls = {o['id']: o for o in map(json.loads, r.stdout.splitlines()) if 'id' in o}
    drive = os.path.join(s.env['DNGDISK_DRIVES'], 'E')
    p = s.start()  # a manual start opens the settings window
    s.running(p)
    try:
        s.wait_line(p, 'Disk E: is connected')
        wait_for('footage on the disk', lambda: os.path.isdir(os.path.join(drive, 'footage')))
        wid = wait_for('the settings window', lambda: visible('orvistudio Virtual Disk'))[0]
        click(wid, controls[212])
        ren = wait_for('the rename dialog', lambda: visible('Folder name on the disk'))[0]
        xdo('windowfocus', '--sync', ren)
        xdo('key', 'ctrl+a')
        xdo('type', 'Renamed')
        xdo('key', 'Return')
        wait_for('the rename dialog to close', lambda: not visible('Folder name on the disk'))
        click(wid, controls[1])
        wait_for('the window to close', lambda: wid not in visible('orvistudio Virtual Disk'))
        wait_for('Renamed on the disk', lambda: os.path.isdir(os.path.join(drive, 'Renamed')) and
                 not os.path.exists(os.path.join(drive, 'footage')))
    except Failure as e:
        raise Failure('%s; vxdisk: %s; dngdisk log: %s' % (e, read(p.err),
                                                           read(os.path.join(s.conf, 'dngdisk.log'))))
    s.terminate(p)
    if read(p.err).count('dngdisk ended') != 1:
        raise Failure('dngdisk was restarted: ' + read(p.err))
    print('renamed on the mount without a restart of dngdisk')


def tree():
    r = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True, timeout=60)
    return r.stdout


def mode_dock(s):
    if shutil.which('trayer') is None or shutil.which('xwininfo') is None:
        raise Failure('trayer or xwininfo not installed (scripts/install-deps installs them)')
    s.env['FAKE_DISK_EXIT'] = '13'
    trayer = subprocess.Popen(['trayer', '--edge', 'top', '--align', 'right', '--widthtype', 'request',
                               '--height', '32', '--SetDockType', 'true', '--transparent', 'false'],
                              env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for('trayer to take the system tray', lambda: 'panel' in tree())
        p = s.start('--autostart')
        s.running(p)
        if 'system tray available' not in read(p.err):
            raise Failure('Qt sees no system tray with trayer running: ' + read(p.err))
        docked = wait_for('the icon in trayer', lambda: docked_icon(tree()))
        print('docked: ' + docked)
        s.terminate(p)
    finally:
        trayer.terminate()
        trayer.wait()


def docked_icon(text):
    """The line of a window of vxdisk below trayer's panel window, if any."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if '"panel"' not in line:
            continue
        depth = len(line) - len(line.lstrip())
        for below in lines[i + 1:]:
            d = len(below) - len(below.lstrip())
            if below.strip() and d <= depth:
                break
            if 'vxdisk' in below:
                return below.strip()
    return None


MODES = {'backoff': mode_backoff, 'instance': mode_instance, 'autostart': mode_autostart,
         'disk': mode_disk, 'dock': mode_dock, 'rename': mode_rename, 'crash': mode_crash,
         'inherited': mode_inherited, 'quit': mode_quit, 'leftover': mode_leftover}


def inner(mode):
    with tempfile.TemporaryDirectory() as root:
        s = Session(root, fake=mode not in ('disk', 'rename', 'crash', 'leftover'))
        try:
            rc = MODES[mode](s)
            return rc or 0
        except Failure as e:
            print('FAIL:', e)
            return 1
        finally:
            s.close()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ''
    if mode not in MODES:
        print('usage: tray_run.py %s' % '|'.join(MODES))
        return 2
    if tray_xvfb_util.inside('TRAY_RUN'):
        return inner(mode)
    return tray_xvfb_util.run(__file__, [mode], 'TRAY_RUN')


if __name__ == '__main__':
    sys.exit(main())
