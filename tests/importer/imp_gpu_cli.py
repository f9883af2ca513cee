#!/usr/bin/python3
"""Importer frames developed on the GPU thread, through `imp_frames get`:

  context   the context lines, the output-pass line and GPU frames; a driver
            limited to OpenGL 3.3 gives no GPU and frames from the processor
  exact     the output pass against the processor's conversion of the read
            back RGB48 (LIRVO_IMPORT_NOPASS): kinds 1, 2, 5, 6 and 4 byte for
            byte, kind 7 within 2 ulp
  quarter   the same at the half and quarter levels of a clip of 2160 rows
            (320x2160: levels of 160x1080 and 80x540)
  cpu       GPU against processor development of kind 4: 50 dB or more
            (tools/pnmdiff), MHC and AHD
  fallback  LIRVO_IMPORT_NR_FAIL=2 with noise reduction: the third GPU frame
            fails, every later frame comes from the processor, state 5
  plugin    the editor's plug-in copied out of the build with its lib/shaders/
            and the source tree's folder written out of it (tools/imp_host):
            GPU frames with the output pass from the texts beside it
  direct_lirvo, direct_zip16, direct_table, direct_be, direct_levels
            direct frames (readers upload packed samples and read back) give
            the same bytes as with LIRVO_IMPORT_NOPACK, LIRVO_IMPORT_NOUP and
            LIRVO_IMPORT_NOFAST (the GPU thread reads back), for kinds 1, 2, 4,
            5 and 6; the log says how the clip's samples travel
  direct_depth
            the same for a clip whose samples need more bits after its first
            frame (a 10-bit table, then none): the later frames go as stored

Exits 77 when no OpenGL 4.3 context can be made here."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

BIN = os.environ['VX_BIN']
SKIP = 77
failures = []


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def tool(name):
    return os.path.join(BIN, name)


def run(args, env=None, ok=True):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(args, capture_output=True, env=e)
    if ok and p.returncode != 0:
        fail('%s: exit %d: %s' % (' '.join(args), p.returncode, p.stderr.decode(errors='replace')[-3000:]))
    return p


def get(clip, out, kind, frames='0-2', level=0, opts=(), env=None, sets=None):
    """imp_frames get into out; (description, log text, {frame: bytes})."""
    os.makedirs(out, exist_ok=True)
    args = [tool('imp_frames'), 'get', clip, '--frames', frames, '--kind', str(kind), '--level', str(level),
            '-o', out] + list(opts)
    if sets:
        args += ['--set', sets]
    p = run(args, env)
    log = p.stderr.decode(errors='replace')
    if p.returncode != 0:
        return None, log, {}
    desc = json.loads(p.stdout)
    data = {}
    for n in sorted(os.listdir(out)):
        with open(os.path.join(out, n), 'rb') as f:
            data[n] = f.read()
    return desc, log, data


def mklirvo(path, size, frames, extra=()):
    run([tool('mklirvo'), '--full-area', '--no-manifest', '--coder', 'rice', '--content', 'texture', '--frames',
         str(frames), '--size', size] + list(extra) + [path])


def check_same(what, a, b):
    if not a or a.keys() != b.keys():
        fail('%s: frames %s against %s' % (what, sorted(a), sorted(b)))
        return
    for n in a:
        if a[n] != b[n]:
            diff = sum(1 for x, y in zip(a[n], b[n]) if x != y)
            fail('%s: %s differs in %d of %d bytes' % (what, n, diff, len(a[n])))


def ulp_distance(x, y):
    def key(bits):
        return bits if bits < 0x80000000 else 0x80000000 - bits
    return abs(key(x) - key(y))


def check_ulp(what, a, b, ulps):
    if not a or a.keys() != b.keys():
        fail('%s: frames %s against %s' % (what, sorted(a), sorted(b)))
        return
    for n in a:
        u = struct.unpack('<%dI' % (len(a[n]) // 4), a[n])
        v = struct.unpack('<%dI' % (len(b[n]) // 4), b[n])
        worst = max(ulp_distance(x, y) for x, y in zip(u, v)) if len(u) == len(v) else -1
        if worst < 0 or worst > ulps:
            fail('%s: %s off by %d ulp' % (what, n, worst))


def case_context(tmp):
    clip = os.path.join(tmp, 'a.lirvo')
    mklirvo(clip, '640x360', 2)
    desc, log, _ = get(clip, os.path.join(tmp, 'ctx'), 4, '0-1', opts=['--gpu'], env={'LIRVO_IMPORT_NOFAST': '1'})
    wanted = [r'GL at \(0,0\): legacy .+ \| .+ \| ', r'GL at \(0,0\): 4\.[36] (compatibility|core) -> 4\.\d',
              r'GL: llvmpipe.* \| .* \(ok\)', r'output: output pass, readback in GPU thread',
              r'GPU session full: [0-9.]+ ms', r'  GPU frame 0: issue [0-9.]+, wait [0-9.]+, rows [0-9.]+ ms']
    for w in wanted:
        if not re.search(w, log):
            fail('context: no line like "%s" in\n%s' % (w, log[-3000:]))
    if not desc or desc['gpu'] != [1, 1]:
        fail('context: frames not from the GPU: %s' % desc)
    # A driver that offers OpenGL 3.3 at most: the legacy context stays and
    # is refused, frames come from the processor.
    desc, log, _ = get(clip, os.path.join(tmp, 'old'), 4, '0-1', env={'MESA_GL_VERSION_OVERRIDE': '3.3'})
    for w in (r'GL at \(0,0\): default context ', r'GL: OpenGL 4\.3 or later needed \(context 3\.3\) '
              r'\(no GPU, CPU path\)', r'frame 0: GPU failed, CPU from now on$'):
        if not re.search(w, log, re.M):
            fail('3.3 driver: no line like "%s" in\n%s' % (w, log[-3000:]))
    if log.count('(no GPU, CPU path)') != 1:
        fail('3.3 driver: the no-GPU line %d times' % log.count('(no GPU, CPU path)'))
    if not desc or desc['gpu'] != [0, 0]:
        fail('3.3 driver: frames %s' % desc)


def case_exact(tmp):
    clip = os.path.join(tmp, 'a.lirvo')
    mklirvo(clip, '320x180', 3)
    logs = {}
    for kind in (1, 2, 5, 6, 4, 7, 3):
        d1, log, a = get(clip, os.path.join(tmp, 'p%d' % kind), kind)
        d2, logs[kind], b = get(clip, os.path.join(tmp, 'n%d' % kind), kind, env={'LIRVO_IMPORT_NOPASS': '1'})
        if not d1 or not d2 or d1['gpu'] != [1, 1, 1] or d2['gpu'] != [1, 1, 1]:
            fail('kind %d: not every frame from the GPU: %s %s\n%s' % (kind, d1, d2, log[-2000:]))
            continue
        if kind == 7:
            check_ulp('kind 7', a, b, 2)
        else:
            check_same('kind %d' % kind, a, b)
    # The log of the run without the output pass says so.
    if 'output: readback of RG48 (no output pass)' not in logs[4]:
        fail('NOPASS: no output line in\n%s' % logs[4][-2000:])
    # A RAW-ZIP clip of DNG frames.
    zp = os.path.join(tmp, 'a.zip')
    run([tool('mkrawzip'), zp, '--frames', '2', '--size', '320x200'])
    for kind in (2, 6):
        _, _, a = get(zp, os.path.join(tmp, 'zp%d' % kind), kind, '0-1')
        _, _, b = get(zp, os.path.join(tmp, 'zn%d' % kind), kind, '0-1', env={'LIRVO_IMPORT_NOPASS': '1'})
        check_same('RAW-ZIP kind %d' % kind, a, b)


def case_quarter(tmp):
    # Levels exist where the clip fits 1920x1080 at exactly half its size:
    # 2160 rows and any narrower width.
    clip = os.path.join(tmp, 'big.lirvo')
    mklirvo(clip, '320x2160', 2)
    for level, kinds in ((2, (1, 2, 5, 6)), (1, (1, 2, 5, 6))):
        for kind in kinds:
            d1, log, a = get(clip, os.path.join(tmp, 'p%d_%d' % (level, kind)), kind, '0-1', level)
            d2, _, b = get(clip, os.path.join(tmp, 'n%d_%d' % (level, kind)), kind, '0-1', level,
                           env={'LIRVO_IMPORT_NOPASS': '1'})
            size = (80, 540) if level == 2 else (160, 1080)
            if not d1 or (d1['width'], d1['height']) != size or d1['gpu'] != [1, 1]:
                fail('level %d kind %d: %s\n%s' % (level, kind, d1, log[-2000:]))
                continue
            check_same('level %d kind %d' % (level, kind), a, b)


def case_cpu(tmp):
    clip = os.path.join(tmp, 'a.lirvo')
    mklirvo(clip, '640x360', 2)
    for debayer, name in ((0, 'MHC'), (1, 'AHD')):
        sets = 'debayer=%d' % debayer
        d1, _, a = get(clip, os.path.join(tmp, 'g%d' % debayer), 4, '0-1', opts=['--gpu'], sets=sets)
        d2, _, b = get(clip, os.path.join(tmp, 'c%d' % debayer), 4, '0-1', opts=['--cpu'], sets=sets)
        if not d1 or not d2 or d1['gpu'] != [1, 1] or d2['gpu'] != [0, 0]:
            fail('%s: %s %s' % (name, d1, d2))
            continue
        for n in sorted(a):
            p = run([tool('pnmdiff'), os.path.join(tmp, 'g%d' % debayer, n), os.path.join(tmp, 'c%d' % debayer, n),
                     '--rgb48', '640', '360'], ok=False)
            text = p.stdout.decode() + p.stderr.decode()
            m = re.search(r'psnr[^0-9inf]*([0-9.]+|inf)', text, re.I)
            db = float('inf') if m and m.group(1) == 'inf' else float(m.group(1)) if m else -1
            print('%s %s: %s' % (name, n, text.strip()))
            if db < 50:
                fail('%s %s: GPU against processor %s' % (name, n, text.strip()))


def case_fallback(tmp):
    base = os.path.join(tmp, 'n')
    run([tool('noisegen'), base, '--size', '640x512', '--frames', '6', '--hot', '0'])
    clip = base + '.zip'
    env = {'LIRVO_IMPORT_NR_FAIL': '2', 'LIRVO_IMPORT_TUNE': '1'}
    desc, log, _ = get(clip, os.path.join(tmp, 'f'), 4, '0-5', env=env, sets='nr=50')
    if not desc:
        return
    if desc['gpu'] != [1, 1, 0, 0, 0, 0] or desc['nrState'] != 5:
        fail('fallback: %s' % desc)
    for w in (r'^frame 2: GPU failure probe \(LIRVO_IMPORT_NR_FAIL\)$',
              r'^frame 2: GPU failed, CPU from now on \(without noise reduction\)$'):
        if len(re.findall(w, log, re.M)) != 1:
            fail('fallback: not once "%s" in\n%s' % (w, log[-3000:]))
    # Without the probe the same clip stays on the GPU.
    desc, log, _ = get(clip, os.path.join(tmp, 'g'), 4, '0-3', env={'LIRVO_IMPORT_TUNE': '1'}, sets='nr=50')
    if not desc or desc['gpu'] != [1, 1, 1, 1] or desc['nrState'] != 0:
        fail('no probe: %s' % desc)


def case_plugin(tmp):
    lib = os.path.join(os.path.dirname(BIN.rstrip('/')), 'lib')
    src = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    # The loader's fall-back folder as the plug-in holds it, replaced by one
    # of the same length that does not exist.
    fallback = os.path.join(src, 'shaders').encode() + b'\0'
    with open(os.path.join(lib, 'liblirvo_import.so'), 'rb') as f:
        so = f.read()
    if so.count(fallback) != 1:
        fail('plugin: the source folder %r is in the plug-in %d times' % (fallback, so.count(fallback)))
        return
    copy = os.path.join(tmp, 'lib')
    shutil.copytree(os.path.join(lib, 'shaders'), os.path.join(copy, 'shaders'))
    plugin = os.path.join(copy, 'liblirvo_import.so')
    with open(plugin, 'wb') as f:
        f.write(so.replace(fallback, fallback[:-2] + b'#\0'))
    clip = os.path.join(tmp, 'a.lirvo')
    mklirvo(clip, '640x360', 2)
    log = os.path.join(tmp, 'import.log')
    env = {'LIRVO_IMPORT_LOG': log, 'LIRVO_IMPORT_CPU': '0', 'XDG_CONFIG_HOME': os.path.join(tmp, 'config')}
    # Then without the output pass's text: the plug-in finds it nowhere else.
    cases = [('with the texts', r'^output: output pass, direct \(readers upload and read back\)$'),
             ('output pass text removed', r'^output pass: not built \(shader text importer/output_pass\.comp: '
                                          r'cannot read\), readback of RG48$')]
    for name, wanted in cases:
        if name != cases[0][0]:
            os.remove(os.path.join(copy, 'shaders', 'importer', 'output_pass.comp'))
        if os.path.exists(log):
            os.remove(log)
        p = run([tool('imp_host'), '--lib', plugin, 'frame', clip, '--frame', '1', '--intent', '4', '--ask',
                 '640x360', '--formats', 'bgra'], env)
        if b'frame 1 -> 0: ppix bgra 640x360' not in p.stdout:
            fail('plugin, %s: %r' % (name, p.stdout.decode(errors='replace')[-500:]))
        text = open(log, errors='replace').read() if os.path.exists(log) else ''
        lines = [l.split('] ', 1)[-1] for l in text.splitlines()]
        for w in (wanted, r'^GPU session full: [0-9.]+ ms$'):
            if not any(re.match(w, l) for l in lines):
                fail('plugin, %s: no line like "%s" in\n%s' % (name, w, text[-3000:]))


# The ways a GPU frame may travel that must give the same bytes as direct
# frames of packed samples.
OTHER_ROADS = (('unpacked', {'LIRVO_IMPORT_NOPACK': '1'}), ('own upload', {'LIRVO_IMPORT_NOUP': '1'}),
               ('queued', {'LIRVO_IMPORT_NOFAST': '1'}))


def same_bytes_every_road(tmp, clip, upload_line, levels=(0,), kinds=(1, 2, 4, 5, 6), frames='0-1'):
    name = os.path.basename(clip)
    first, last = (int(x) for x in frames.split('-'))
    count = last - first + 1
    for level in levels:
        for kind in kinds:
            what = '%s level %d kind %d' % (name, level, kind)
            out = os.path.join(tmp, 'd_%s_%d_%d' % (name, level, kind))
            desc, log, ref = get(clip, out, kind, frames, level, opts=['--gpu'])
            if not desc or desc['gpu'] != [1] * count:
                fail('%s: direct frames %s\n%s' % (what, desc, log[-2000:]))
                continue
            # The frame line names the level the frame was developed at.
            at = ('', ' half', ' quarter')[level]
            for w in (r'^output: output pass, direct \(readers upload and read back\)$',
                      r'^  GPU frame 0%s: issue [0-9.]+ ms \(direct\)$' % at, '^' + upload_line + '$'):
                if not re.search(w, log, re.M):
                    fail('%s: no line like "%s" in\n%s' % (what, w, log[-3000:]))
            for road, env in OTHER_ROADS:
                d2, log2, other = get(clip, out + road, kind, frames, level, opts=['--gpu'], env=env)
                if not d2 or d2['gpu'] != [1] * count:
                    fail('%s %s: frames %s\n%s' % (what, road, d2, log2[-2000:]))
                    continue
                check_same('%s %s' % (what, road), ref, other)
                if road == 'own upload' and ' (direct, own upload)' not in log2:
                    fail('%s: no frame of its own upload with LIRVO_IMPORT_NOUP' % what)


def mkrawzip(path, extra):
    run([tool('mkrawzip'), path, '--frames', '2', '--size', '320x180'] + list(extra))


def case_direct_lirvo(tmp):
    # mklirvo's frames carry their decode table: the table's size sets the
    # width (a clip without one packs to 14 bits, see imp_pack).
    for kind, bits in ((0, '14'), (1, '12'), (2, '14')):
        clip = os.path.join(tmp, 'l%d_%s.lirvo' % (kind, bits))
        mklirvo(clip, '320x180', 2, ['--bits', bits, '--kind', str(kind)])
        same_bytes_every_road(tmp, clip, r'upload: (8|9|1[0-5])-bit samples for the clip \(packed\)',
                              kinds=(1, 2, 4, 5, 6) if kind == 0 else (2, 6))


def case_direct_zip16(tmp):
    clip = os.path.join(tmp, 'z16.zip')
    mkrawzip(clip, ['--bits', '16'])
    same_bytes_every_road(tmp, clip, r'upload: 16-bit samples for the clip \(as stored\)')


def case_direct_table(tmp):
    clip = os.path.join(tmp, 'zt.zip')
    mkrawzip(clip, ['--bits', '16', '--linearization', '1024'])
    same_bytes_every_road(tmp, clip, r'upload: 10-bit samples for the clip \(packed\)')


def case_direct_be(tmp):
    clip = os.path.join(tmp, 'zbe.zip')
    mkrawzip(clip, ['--bits', '16', '--be', '--linearization', '4096'])
    same_bytes_every_road(tmp, clip, r'upload: 12-bit samples for the clip \(packed\)', kinds=(2, 4, 6))


def case_direct_depth(tmp):
    # Frame entry 0 is the DNG of a clip with a 1024-entry table, the later
    # ones 16-bit DNGs without a table: the clip packs to 10 bits, and
    # packing the later frames would cut their samples off at 1023.
    one = os.path.join(tmp, 'one.zip')
    run([tool('mkrawzip'), one, '--frames', '1', '--size', '320x180', '--bits', '16', '--linearization', '1024',
         '--method', 'store'])
    with zipfile.ZipFile(one) as z:
        names = [n for n in z.namelist() if n.lower().endswith('.dng')]
        if len(names) != 1:
            fail('depth: %s holds DNGs %s' % (one, names))
            return
        first = os.path.join(tmp, 'first.dng')
        with open(first, 'wb') as f:
            f.write(z.read(names[0]))
    clip = os.path.join(tmp, 'depth.zip')
    run([tool('mkrawzip'), clip, '--frames', '3', '--size', '320x180', '--bits', '16', '--first-dng', first])
    same_bytes_every_road(tmp, clip, r'upload: 10-bit samples for the clip \(packed\)', kinds=(2, 4, 6),
                          frames='0-2')


def case_direct_levels(tmp):
    # A clip of 2160 rows has half and quarter levels of its own (one that
    # fits 1920x1080 serves every level at its full size).
    clip = os.path.join(tmp, 'big.lirvo')
    mklirvo(clip, '320x2160', 1)
    same_bytes_every_road(tmp, clip, r'upload: (8|9|1[0-5])-bit samples for the clip \(packed\)', levels=(1, 2),
                          kinds=(1, 4, 6),
                          frames='0-0')


CASES = {'context': case_context, 'exact': case_exact, 'quarter': case_quarter, 'cpu': case_cpu,
         'fallback': case_fallback, 'plugin': case_plugin, 'direct_lirvo': case_direct_lirvo,
         'direct_zip16': case_direct_zip16, 'direct_table': case_direct_table, 'direct_be': case_direct_be,
         'direct_levels': case_direct_levels, 'direct_depth': case_direct_depth}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print('usage: imp_gpu_cli.py %s' % '|'.join(CASES))
        return 2
    probe = subprocess.run([tool('glcontext'), 'hidden'], capture_output=True)
    out = probe.stdout.decode(errors='replace')
    if probe.returncode != 0 or 'rc: 0' not in out.splitlines():
        why = next((l[6:] for l in out.splitlines() if l.startswith('text: ')), 'glcontext failed')
        print('no OpenGL 4.3 context: %s' % why)
        return SKIP
    tmp = tempfile.mkdtemp(prefix='imp_gpu')
    try:
        CASES[sys.argv[1]](tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
