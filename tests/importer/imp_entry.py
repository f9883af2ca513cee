#!/usr/bin/python3
"""The plug-in through its one entry point, loaded by tools/imp_host as an
editor would load it: the exported symbols, the start-up record and log
line, the file format descriptions, the pixel formats the switches offer,
the selectors answered and not answered, the exception guard, and a second
load after shut-down, and the host's window with the calls on a worker
thread. One group per run: records, formats, selectors or gui."""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_script import fail, log_lines, run_group  # noqa: E402

BIN = os.environ['VX_BIN']
LIB = os.path.join(os.path.dirname(BIN.rstrip('/')), 'lib', 'liblirvo_import.so')


def host(args, env=None, script=None, tmp=None):
    """Runs imp_host; returns (exit code, stdout lines)."""
    e = {k: v for k, v in os.environ.items() if not k.startswith('LIRVO_IMPORT_')}
    e.update(env or {})
    cmd = [os.path.join(BIN, 'imp_host'), '--lib', LIB] + args
    if script is not None:
        path = os.path.join(tmp, 'script.txt')
        with open(path, 'w') as f:
            f.write(script)
        cmd += ['script', path]
    p = subprocess.run(cmd, capture_output=True, env=e, timeout=300)
    return p.returncode, p.stdout.decode(errors='replace').splitlines()


def calls(lines):
    return [l for l in lines if l.startswith('call ')]


def group_records(tmp):
    nm = subprocess.run(['nm', '-D', '--defined-only', LIB], capture_output=True)
    syms = [l.split()[-1] for l in nm.stdout.decode().splitlines() if l.strip()]
    if nm.returncode != 0 or syms != ['xImportEntry']:
        fail('exported symbols: %s' % syms)
    # The test switches exist only in the test programs, not even as local
    # symbols of the plug-in.
    nm = subprocess.run(['nm', '-C', LIB], capture_output=True)
    seams = [l for l in nm.stdout.decode().splitlines() if '_test_' in l]
    if seams:
        fail('test switches in the plug-in: %s' % seams[:5])

    log = os.path.join(tmp, 'import.log')
    dump = os.path.join(tmp, 'dump')
    os.makedirs(dump)
    rc, out = host(['--dump', dump, 'describe'], env={'LIRVO_IMPORT_LOG': log})
    if rc != 0:
        fail('describe: exit %d %s' % (rc, out))
    rec = open(os.path.join(dump, 'startup.bin'), 'rb').read()
    got = (struct.unpack_from('<q', rec, 8)[0], struct.unpack_from('<q', rec, 36)[0],
           struct.unpack_from('<i', rec, 44)[0], struct.unpack_from('<q', rec, 48)[0],
           struct.unpack_from('<q', rec, 64)[0], struct.unpack_from('<i', rec, 72)[0])
    if got != (0, 1, 0, 1, 0, 1) or 'startup -> 400: 8=0 36=1 44=0 48=1 64=0 72=1' not in out:
        fail('importer information: %s %s' % (got, out[:1]))
    want = [('VXPR', b'.lirvo RAW', b'lirvo'), ('VXZP', b'orvistudio CinemaDNG', b'zip')]
    for i, (typ, name, ext) in enumerate(want):
        r = open(os.path.join(dump, 'describe-%d.bin' % i), 'rb').read()
        t = struct.unpack_from('<I', r, 0)[0].to_bytes(4, 'big').decode()  # first character most significant
        flags = struct.unpack_from('<Q', r, 4)[0]
        n12 = r[12:12 + 256].split(b'\0')[0]
        n268 = r[268:268 + 32].split(b'\0')[0]
        e300 = r[300:300 + len(ext) + 2]
        if (t, flags, n12, n268, e300) != (typ, 0x4008, name, name, ext + b'\0\0'):
            fail('describe %d: %s' % (i, (t, hex(flags), n12, n268, e300)))
    if 'describe 2 -> 301' not in out:
        fail('describe 2: %s' % out)
    texts = log_lines(log)
    want_line = 'settings: async off, tag on, cpu auto, slog3 range full, color space H.273, formats 3 (first Bgra)'
    if texts.count(want_line) != 1:
        fail('settings line: %s' % texts)
    if texts.count('selector 14 first call') != 1:
        fail('first-call line of selector 14: %s' % texts)

    # Switches in the settings line.
    log2 = os.path.join(tmp, 'import2.log')
    env = {'LIRVO_IMPORT_LOG': log2, 'LIRVO_IMPORT_CPU': '1', 'LIRVO_IMPORT_SLOG3_NARROW': '1x',
           'LIRVO_IMPORT_ASYNC': '1', 'LIRVO_IMPORT_TAG': '0', 'LIRVO_IMPORT_CS': 'PreDef', 'LIRVO_IMPORT_FMT': 'no8'}
    host(['startup'], env=env)
    want_line = 'settings: async on, tag off, cpu only, slog3 range narrow, color space predefined, formats 2 (first Bgra)'
    if want_line not in log_lines(log2):
        fail('switched settings line: %s' % log_lines(log2))

    # Shut down, unload, load again and start again in one process.
    rc, out = host(['--reload', 'startup'])
    if rc != 0 or 'shutdown -> 0' not in out or 'reload startup -> 400' not in out:
        fail('reload: %s' % out)

    # A log path that cannot be written loses its lines, nothing else.
    rc, out = host(['startup'], env={'LIRVO_IMPORT_LOG': os.path.join(tmp, 'none', 'x.log')})
    if rc != 0:
        fail('unwritable log: %s' % out)
    # A log path longer than the system allows leaves logging off.
    rc, out = host(['startup'], env={'LIRVO_IMPORT_LOG': '/tmp/' + 'a' * 5000})
    if rc != 0:
        fail('long log path: %s' % out)


def formats_of(env, tmp):
    rc, out = host(['formats'], env=env)
    line = [l for l in out if l.startswith('formats:')]
    if rc != 0 or not line:
        fail('formats %s: exit %d %s' % (env, rc, out))
        return None
    m = re.match(r'^formats:(.*) -> 301$', line[0])
    return m.group(1).split() if m else None


def group_formats(tmp):
    seventeen = ','.join(['bgra', 'Bgra', 'BGra', 'BGaL', 'uyv7', 'v211', 'vUYa'] * 2 + ['bgra', 'Bgra', 'v211'])
    cases = [
        ('default', {}, 'Bgra BGra bgra vUYa v211 uyv7'),
        ('FMT 32f', {'LIRVO_IMPORT_FMT': '32f'}, 'BGra Bgra bgra vUYa v211 uyv7'),
        ('FMT no8', {'LIRVO_IMPORT_FMT': 'no8'}, 'Bgra BGra vUYa v211 uyv7'),
        ('FMT 8u', {'LIRVO_IMPORT_FMT': '8u'}, 'bgra BGra Bgra vUYa v211 uyv7'),
        ('FMT longer than its buffer', {'LIRVO_IMPORT_FMT': '32f' + ' ' * 20}, 'Bgra BGra bgra vUYa v211 uyv7'),
        ('FMTLIST', {'LIRVO_IMPORT_FMTLIST': 'bgra,abcd,v211,'}, 'bgra v211'),
        ('FMTLIST of 17', {'LIRVO_IMPORT_FMTLIST': seventeen}, ' '.join(seventeen.split(',')[:16])),
        ('FMTLIST of 10,000 characters', {'LIRVO_IMPORT_FMTLIST': 'bgra,' * 2000}, 'Bgra BGra bgra vUYa v211 uyv7'),
        ('FMTLIST without a valid token', {'LIRVO_IMPORT_FMTLIST': 'abcd,efgh'}, 'Bgra BGra bgra vUYa v211 uyv7'),
    ]
    for name, env, want in cases:
        got = formats_of(env, tmp)
        if got != want.split():
            fail('%s: %s, want %s' % (name, got, want))
    log = os.path.join(tmp, 'fmt.log')
    formats_of({'LIRVO_IMPORT_FMTLIST': 'bgra,abcd,v211,', 'LIRVO_IMPORT_LOG': log}, tmp)
    if 'formats from LIRVO_IMPORT_FMTLIST: 2 (first bgra)' not in log_lines(log):
        fail('FMTLIST log line: %s' % log_lines(log))


def group_selectors(tmp):
    log = os.path.join(tmp, 'sel.log')
    script = '\n'.join(['0', '2', '36', '71', '200', '-1', '2147483647', '14 0', '14 0', '14 1', '14 2', '14 -5',
                        '27 0', '27 6', '27 -1', '0 null', '14 0 null', '27 0 null', '2 null null', '1', '']) + '\n'
    rc, out = host([], env={'LIRVO_IMPORT_LOG': log}, script=script, tmp=tmp)
    want = ['call 0 -> 400', 'call 2 -> 3', 'call 36 -> 101', 'call 71 -> 102', 'call 200 -> 3', 'call -1 -> 3',
            'call 2147483647 -> 3', 'call 14 -> 0', 'call 14 -> 0', 'call 14 -> 0', 'call 14 -> 301',
            'call 14 -> 301', 'call 27 -> 0 Bgra', 'call 27 -> 301', 'call 27 -> 301', 'call 0 -> 5', 'call 14 -> 5',
            'call 27 -> 5', 'call 2 -> 3', 'call 1 -> 0']
    if rc != 0 or calls(out) != want:
        fail('selectors: exit %d\n%s' % (rc, '\n'.join(calls(out))))
    texts = log_lines(log)
    for sel in (14, 27, 2):
        if texts.count('selector %d first call' % sel) != 1:
            fail('selector %d first call: %d lines' % (sel, texts.count('selector %d first call' % sel)))
    if any('first call' in t and ('-1' in t or '2147483647' in t or '200' in t) for t in texts):
        fail('first-call lines beyond 0..127: %s' % texts)
    # Without standard parameters.
    rc, out = host(['--no-std'], script='0\n14 0\n27 0\n2\n', tmp=tmp)
    if rc != 0 or calls(out) != ['call 0 -> 400', 'call 14 -> 0', 'call 27 -> 0 Bgra', 'call 2 -> 3']:
        fail('without standard parameters: %s' % out)
    # A handler that throws: 5 and the exception line, and the next call works.
    log2 = os.path.join(tmp, 'throw.log')
    rc, out = host([], env={'LIRVO_IMPORT_LOG': log2, 'LIRVO_IMPORT_TEST_THROW': '27'},
                   script='0\n27 0\n27 0\n14 0\n', tmp=tmp)
    if rc != 0 or calls(out) != ['call 0 -> 400', 'call 27 -> 5', 'call 27 -> 5', 'call 14 -> 0']:
        fail('throwing handler: %s' % out)
    if log_lines(log2).count('selector 27: exception e06d7363') != 2:
        fail('exception lines: %s' % log_lines(log2))


def group_gui(tmp):
    """--gui: the calls run on a worker thread while a main window's event
    loop runs (on Qt's offscreen platform, whatever display the run has)."""
    log = os.path.join(tmp, 'gui.log')
    env = {'LIRVO_IMPORT_LOG': log, 'QT_QPA_PLATFORM': 'offscreen'}
    rc, out = host(['--gui', '--reload'], env=env, script='0\n14 0\n27 0\n', tmp=tmp)
    if rc == 2 and not any(l.startswith('gui:') for l in out):
        print('SKIP: imp_host was built without Qt')
        return
    threads = [re.match(r'^gui: main thread ([0-9]+), worker thread ([0-9]+)$', l) for l in out]
    threads = [m for m in threads if m]
    if rc != 0 or len(threads) != 1:
        fail('--gui run: rc %d, %s' % (rc, out))
        return
    main_tid, worker_tid = threads[0].group(1), threads[0].group(2)
    if main_tid == worker_tid:
        fail('--gui: the calls ran on the main thread %s' % main_tid)
    if calls(out) != ['call 0 -> 400', 'call 14 -> 0', 'call 27 -> 0 Bgra']:
        fail('--gui calls: %s' % out)
    if 'reload startup -> 400' not in out:
        fail('--gui reload: %s' % out)
    with open(log, encoding='utf-8', errors='replace') as f:
        tids = set(re.findall(r'^\S+ \[([0-9]+)\] settings: ', f.read(), re.M))
    if tids != {worker_tid}:
        fail('--gui: the settings line came from %s, not the worker %s' % (tids, worker_tid))


def main():
    groups = {'records': group_records, 'formats': group_formats, 'selectors': group_selectors,
              'gui': group_gui}
    return run_group('imp_entry.py', groups, sys.argv)


if __name__ == '__main__':
    sys.exit(main())
