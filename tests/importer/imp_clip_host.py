#!/usr/bin/python3
"""Clips opened through the plug-in's entry point by tools/imp_host, on
clips made by mklirvo and mkrawzip: the file information against
`vxconv --info`, the type check, preferred sizes, timecode, colour space
by output curve, preferences generations on file information, refused suites, the default
for new clips, quiet and close, handles that are no records, and sound.
One group per run: info, sizes, colour, prefs, suites, lifecycle.
(content_state.py checks the content-state text.)"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import wave
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_script import fail, log_lines, run_group  # noqa: E402

BIN = os.environ['VX_BIN']
LIB = os.path.join(os.path.dirname(BIN.rstrip('/')), 'lib', 'liblirvo_import.so')


def base_env(tmp):
    e = {k: v for k, v in os.environ.items() if not k.startswith('LIRVO_IMPORT_')}
    # The default for new clips lives in the configuration folder: one of
    # the test's own.
    e['XDG_CONFIG_HOME'] = os.path.join(tmp, 'config')
    e['LIRVO_IMPORT_CPU'] = '1'
    return e


def host(tmp, args, env=None, script=None):
    """Runs imp_host; returns (exit code, stdout lines, log lines)."""
    e = base_env(tmp)
    e.update(env or {})
    log = os.path.join(tmp, 'import.log')
    if os.path.exists(log):
        os.remove(log)
    e['LIRVO_IMPORT_LOG'] = log
    cmd = [os.path.join(BIN, 'imp_host'), '--lib', LIB] + args
    if script is not None:
        path = os.path.join(tmp, 'script.txt')
        with open(path, 'w') as f:
            f.write(script)
        cmd += ['script', path]
    p = subprocess.run(cmd, capture_output=True, env=e, timeout=600)
    return p.returncode, p.stdout.decode(errors='replace').splitlines(), log_lines(log)


def run(tmp, prog, args):
    p = subprocess.run([os.path.join(BIN, prog)] + args, capture_output=True, env=base_env(tmp), timeout=600)
    if p.returncode != 0:
        fail('%s %s: exit %d: %s' % (prog, ' '.join(args), p.returncode, p.stderr.decode(errors='replace')[-1500:]))
    return p


def lirvo(tmp, name, size, frames=3, extra=()):
    path = os.path.join(tmp, name)
    run(tmp, 'mklirvo', ['--full-area', '--no-manifest', '--coder', 'rice', '--frames', str(frames), '--size', size] +
        list(extra) + [path])
    return path


def rawzip(tmp, name, size, frames=3, extra=()):
    path = os.path.join(tmp, name)
    run(tmp, 'mkrawzip', [path, '--frames', str(frames), '--size', size] + list(extra))
    return path


def fields(line):
    """'key value' pairs of an imp_host result line after its colon."""
    words = line.split(':', 1)[1].split()
    return {words[i]: words[i + 1] for i in range(0, len(words) - 1, 2)}


def first(lines, prefix):
    for l in lines:
        if l.startswith(prefix):
            return l
    return None


def result(line):
    m = re.match(r'^\S+(?: \S+)? -> (-?[0-9]+)', line or '')
    return int(m.group(1)) if m else None


def zip_reference(path, tc):
    """Frames, rate and sound of a RAW-ZIP read with zipfile and wave (the
    rate, which the DNG frames carry, from imp_frames)."""
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        ref = {'frames': len([n for n in names if n.lower().endswith('.dng')]), 'fps': tc['fpsNum'] / tc['fpsDen']}
        wavs = [n for n in names if n.lower().endswith('.wav')]
        if wavs:
            with z.open(wavs[0]) as f, wave.open(f) as w:
                ref.update({'audio': True, 'channels': w.getnchannels(), 'rate': w.getframerate()})
    return ref


def group_info(tmp):
    """File information of both containers against vxconv --info."""
    clips = [lirvo(tmp, 'a.lirvo', '96x64', 4, ['--audio-gen', '48000:2:1']),
             rawzip(tmp, 'b.zip', '64x48', 3, ['--wav', '9000'])]
    for clip in clips:
        tc = json.loads(run(tmp, 'imp_frames', ['info', clip]).stdout)
        if clip.endswith('.lirvo'):
            ref = json.loads(run(tmp, 'vxconv', ['--info', clip]).stdout.decode().splitlines()[0])
        else:
            # vxconv reads no RAW-ZIP: the archive's own listing and WAV.
            ref = zip_reference(clip, tc)
        for env, async_flag in (({}, 0), ({'LIRVO_IMPORT_ASYNC': '1'}, 1)):
            rc, out, log = host(tmp, ['open', clip], env=env)
            info = first(out, 'info -> ')
            if rc != 0 or result(first(out, 'open -> ')) != 0 or result(info) != 0:
                fail('%s: open %s' % (clip, out))
                continue
            f = fields(info)
            num, den, frames = int(f['rate'].split('/')[0]), int(f['rate'].split('/')[1]), int(f['frames'])
            want_type = 'VXZP' if clip.endswith('.zip') else 'VXPR'
            if frames != ref['frames'] or abs(num / den - ref['fps']) > 1e-3 or int(f['duration']) != den * frames:
                fail('%s: frames/rate %s against %s' % (clip, f, ref))
            if f['type'] != want_type or f['video'] != '1' or int(f['async']) != async_flag:
                fail('%s: type/async %s' % (clip, f))
            if (int(f['width']), int(f['height'])) != (tc['width'], tc['height']) or \
                    ('w' in ref and (int(f['width']), int(f['height'])) != (ref['w'], ref['h'])):
                fail('%s: size %s against %s / %s' % (clip, f, tc, ref))
            fixed = {'at12': '64', 'at18': '0', 'at22': '6', 'at34': '1', 'at38': '1', 'at54': '1', 'at114': '16',
                     'at194': '0', 'at214': '0', 'log': '1'}
            if any(f[k] != v for k, v in fixed.items()):
                fail('%s: fixed fields %s' % (clip, f))
            audio = ref.get('audio')
            if f['audio'] != ('1' if audio else '0'):
                fail('%s: audio flag %s against %s' % (clip, f, ref))
            if audio and (int(f['channels']) != ref['channels'] or float(f['arate']) != ref['rate'] or
                          int(f['samples']) != tc['audioFrames'] or f['at182'] != '6'):
                fail('%s: sound %s against %s / %s' % (clip, f, ref, tc))
            t = first(out, 'timecode -> ')
            if result(t) != 0 or ('"%s" %d/%d at404 1' % (tc['timecode'], num, den)) not in t:
                fail('%s: timecode %s (want %s)' % (clip, t, tc['timecode']))
            opened = [l for l in log if l.startswith('open ' + clip + ': ')]
            if len(opened) != 1 or (', %d frames, ' % frames) not in opened[0]:
                fail('%s: open log line %s' % (clip, log))
            # The first clip of the process, before any frame: the default
            # clip cache (800 MiB) plus its RGB48 frame.
            m = re.search(r' memory (\d+) ', first(out, 'open -> '))
            want = 800 * 2 ** 20 + int(f['width']) * int(f['height']) * 6
            if not m or int(m.group(1)) != want:
                fail('%s: memory estimate %s (want %d)' % (clip, first(out, 'open -> '), want))

    # The container must match the host's type: a .lirvo clip as RAW-ZIP and
    # the reverse are refused after their session was opened and closed.
    for clip, typ, kind in ((clips[0], 'VXZP', '.lirvo'), (clips[1], 'VXPR', 'RAW-ZIP')):
        rc, out, log = host(tmp, ['open', clip, '--type', typ])
        if rc != 0 or result(first(out, 'open -> ')) != 2 or 'handle none' not in first(out, 'open -> '):
            fail('%s as %s: %s' % (clip, typ, out))
        if 'open %s: a %s clip offered as type %s' % (clip, kind, typ) not in log or \
                any(l.startswith('suite: acquire "Premiere') for l in out):
            fail('%s as %s: log %s, host %s' % (clip, typ, log, out))
    # Output curves and the log-curve flag at 98.
    for curve, flag in (('rec709', 0), ('di', 0), ('linear', 1), ('vlog', 1), ('clog2', 1), ('clog3', 1),
                        ('slog3', 1)):
        rc, out, log = host(tmp, ['open', clips[0]], env={'LIRVO_IMPORT_CURVE': curve})
        f = fields(first(out, 'info -> ') or 'x: ')
        if f.get('log') != str(flag):
            fail('curve %s: log flag %s' % (curve, f))
    # Pixel formats of a linear clip: only the two linear ones.
    for env, want in (({'LIRVO_IMPORT_CURVE': 'linear'}, 'formats: BGaL BGra -> 301'),
                      ({}, 'formats: Bgra BGra bgra vUYa v211 uyv7 -> 301')):
        rc, out, log = host(tmp, ['formats', '--clip', clips[0]], env=env)
        if rc != 0 or 'formats clip -> 0' not in out or want not in out:
            fail('formats of a clip %s: %s' % (env, out))


def group_sizes(tmp):
    """Preferred sizes: half and quarter where the clip has them."""
    big = lirvo(tmp, 'big.lirvo', '3840x2160', 1)
    tall = lirvo(tmp, 'tall.lirvo', '320x2160', 2)
    small = lirvo(tmp, 'small.lirvo', '1920x1080', 1)
    table = [
        (big, [(24, '3840x2160'), (24, '1920x1080'), (0, '960x540'), (5, None)]),
        (tall, [(24, '320x2160'), (24, '160x1080'), (0, '80x540'), (5, None)]),
        (small, [(0, '1920x1080'), (5, None), (5, None), (5, None)]),
    ]
    for clip, want in table:
        rc, out, log = host(tmp, ['open', clip])
        for i, (r, size) in enumerate(want):
            line = first(out, 'size %d -> ' % i)
            if result(line) != r or (size and not line.endswith(': ' + size)):
                fail('%s size %d: %s (want %d %s)' % (clip, i, line, r, size))


def group_colour(tmp):
    """Colour space by output curve and switches."""
    clip = lirvo(tmp, 'c.lirvo', '64x32', 2)
    hdr = 'primaries %d transfer %d matrix 0 depth %d full %d at68 1 at72 1'
    table = [
        ({'LIRVO_IMPORT_CURVE': 'linear'}, 3, hdr % (9, 8, 32, 1)),
        ({'LIRVO_IMPORT_CURVE': 'linear', 'LIRVO_IMPORT_SLOG3_NARROW': '1'}, 3, hdr % (9, 8, 32, 1)),
        ({'LIRVO_IMPORT_CURVE': 'vlog'}, 3, hdr % (1020, 1010, 16, 1)),
        ({'LIRVO_IMPORT_CURVE': 'clog2'}, 3, hdr % (1030, 1020, 16, 1)),
        ({'LIRVO_IMPORT_CURVE': 'clog3', 'LIRVO_IMPORT_SLOG3_NARROW': '1'}, 3, hdr % (1030, 1021, 16, 0)),
        ({}, 3, hdr % (1012, 1001, 16, 1)),
        ({'LIRVO_IMPORT_SLOG3_NARROW': '1'}, 3, hdr % (1012, 1001, 16, 0)),
        ({'LIRVO_IMPORT_CURVE': 'vlog', 'LIRVO_IMPORT_CS': 'predef'}, 3, hdr % (1020, 1010, 16, 1)),
    ]
    for env, kind, want in table:
        rc, out, log = host(tmp, ['open', clip], env=env)
        line = first(out, 'colorspace 0 -> ')
        if result(line) != 0 or ('kind %d ' % kind) not in line or not line.endswith(want):
            fail('colour space %s: %s (want %s)' % (env, line, want))
        if not any(l.startswith('imGetIndColorSpace 0 (privatedata 0x') and l.endswith(', size 64)') for l in log):
            fail('colour space log line %s: %s' % (env, log))
    # The predefined name: size without a buffer, too small buffers, index 1.
    script = 'open %s\ncolorspace 0 -1 0\ncolorspace 0 23\ncolorspace 0 64 0\ncolorspace 0 64 -1\n' \
             'colorspace 0 24\ncolorspace 1\n' % clip
    rc, out, log = host(tmp, [], env={'LIRVO_IMPORT_CS': 'PREDEF'}, script=script)
    got = [l for l in out if l.startswith('colorspace ')]
    want = [(0, 'kind 5 size 24 name ""'), (0, 'kind 5 size 24 name ""'), (5, 'kind 5 size 23'),
            (5, 'kind 5 size 0'), (5, 'kind 5 size -1'), (0, 'kind 5 size 24 name "Sony SGamut3.Cine/SLog3"'),
            (301, 'kind 0 size 64')]
    # The first line is the open's own query (64-byte buffer).
    want[0] = (0, 'kind 5 size 24 name "Sony SGamut3.Cine/SLog3"')
    if len(got) != len(want) or any(result(g) != r or (': ' + w) not in g for g, (r, w) in zip(got, want)):
        fail('predefined colour space: %s' % got)
    # A handle that is no record: curve 2 and the note in the log line.
    rc, out, log = host(tmp, [], env={'LIRVO_IMPORT_SLOG3_NARROW': '1'}, script='startup\nforge\ncolorspace\n')
    line = first(out, 'colorspace 0 -> ')
    if result(line) != 0 or not line.endswith(hdr % (1012, 1001, 16, 0)):
        fail('forged handle colour space: %s' % line)
    if not any('\u2014 not a clip handle, curve 2' in l for l in log):
        fail('forged handle log: %s' % log)


def group_prefs(tmp):
    """A newer preferences generation on file information is applied on the
    fly or by reopening; the same generation again does nothing."""
    clip = lirvo(tmp, 'p.lirvo', '64x32', 3)
    blocks = {}
    for name, gen, sets in (('ev1', 1, 'ev=1.5'), ('curve2', 2, 'ev=1.5,curve=2'), ('lut3', 3, 'lutPath=/nonexistent/x.cube'),
                            ('small', 4, 'ev=2')):
        blocks[name] = os.path.join(tmp, name + '.bin')
        extra = ['--len', '75'] if name == 'small' else []
        subprocess.run([os.path.join(BIN, 'imp_prefs'), 'write', blocks[name], '--gen', str(gen)] + extra + [sets],
                       capture_output=True, env=base_env(tmp))
    # A 75-byte block: the writer refuses it; make one by hand from the first.
    with open(blocks['ev1'], 'rb') as f:
        b = bytearray(f.read())
    struct.pack_into('<I', b, 8, 75)
    struct.pack_into('<I', b, 12, 9)
    with open(blocks['small'], 'wb') as f:
        f.write(bytes(b[:76]))
    script = 'open %s --prefs %s\ninfo --prefs %s\ninfo --prefs %s\ninfo --prefs %s\ninfo --prefs %s\n' \
             'info --prefs %s\ninfo\n' % (clip, blocks['ev1'], blocks['ev1'], blocks['curve2'], blocks['curve2'],
                                          blocks['lut3'], blocks['small'])
    rc, out, log = host(tmp, [], script=script)
    prefs = [l for l in log if l.startswith('prefs ')]
    want = ['prefs %s: gen 1 applied on the fly, curve 2' % clip,
            'prefs %s: gen 2 applied by reopening, curve 3' % clip]
    if prefs[:2] != want or len(prefs) != 3 or not prefs[2].startswith('prefs %s: not applied: ' % clip):
        fail('preferences lines: %s' % prefs)
    infos = [l for l in out if l.startswith('info -> ')]
    if len(infos) != 7 or any(result(l) != 0 for l in infos):
        fail('file information with blocks: %s' % infos)
    # After the reopen (Rec.709), the log-curve flag is 0 and the record still
    # answers: the new session is in place.
    if infos and fields(infos[3]).get('log') != '0':
        fail('after reopening: %s' % infos[3])
    if [l for l in out if l.startswith('colorspace 0 -> ')][-1:] != [] and \
            not [l for l in out if l.startswith('colorspace 0 -> ')][-1].startswith('colorspace 0 -> 0'):
        fail('colour space after reopening: %s' % out)
    # The reopened session serves frames: sound and sizes still answer.
    if result([l for l in out if l.startswith('size 0 -> ')][-1]) != 0:
        fail('sizes after reopening: %s' % out)
    # The generation is recorded even when the block could not be applied:
    # the same block again logs nothing more (checked by the count above).

    # 1,000 calls of 37 with an unchanged block (the generation makes them
    # cheap): a figure for the notes, not a timed test.
    rc, out, log = host(tmp, [], script='open %s --prefs %s\ntime37 1000 %s\n' % (clip, blocks['ev1'], blocks['ev1']))
    line = first(out, 'time37: ')
    if not line:
        fail('time37: %s' % out)
    else:
        print(line)


def group_suites(tmp):
    """Refused suites, the missing Creator 2 suite, and a default for new
    clips that cannot be opened."""
    clip = lirvo(tmp, 's.lirvo', '64x32', 2)
    rc, out, log = host(tmp, ['--refuse', 'Premiere Time Suite', 'open', clip])
    acquired = [re.match(r'^suite: acquire "(.*)" ([0-9]+) -> 0$', l) for l in out]
    acquired = [m.group(1) for m in acquired if m]
    released = [re.match(r'^suite: release "(.*)" ([0-9]+)$', l) for l in out]
    released = [m.group(1) for m in released if m]
    opened = [a for a in acquired if a != 'MediaCore App Info Suite']
    if result(first(out, 'open -> ')) != 5 or sorted(opened) != sorted(
            [r for r in released if r != 'MediaCore App Info Suite']) or not opened:
        fail('refused Time suite: acquired %s released %s: %s' % (acquired, released, out))
    for name in ('Premiere PPix Creator Suite', 'Premiere PPix Suite'):
        rc, out, log = host(tmp, ['--refuse', name, 'open', clip])
        if result(first(out, 'open -> ')) != 5:
            fail('refused %s: %s' % (name, out))
    rc, out, log = host(tmp, ['--no-creator2', 'open', clip])
    if result(first(out, 'open -> ')) != 0 or result(first(out, 'info -> ')) != 0:
        fail('without Creator 2: %s' % out)
    # All suites of an open clip go back with its close.
    rc, out, log = host(tmp, [], script='open %s\nclose\n' % clip)
    acq = sorted(m.group(1) for m in (re.match(r'^suite: acquire "(.*)" [0-9]+ -> 0$', l) for l in out) if m)
    rel = sorted(m.group(1) for m in (re.match(r'^suite: release "(.*)" [0-9]+$', l) for l in out) if m)
    if acq != rel or len(acq) != 5:
        fail('suites after close: acquired %s released %s' % (acq, rel))
    # A default for new clips naming a missing LUT: the clip opens with the
    # converter defaults.
    subprocess.run([os.path.join(BIN, 'imp_prefs'), 'default', '--write', 'lutPath=/nonexistent/missing.cube'],
                   capture_output=True, env=base_env(tmp))
    rc, out, log = host(tmp, ['open', clip])
    if result(first(out, 'open -> ')) != 0 or \
            not any(l.startswith('open %s: defaults from the registry failed: ' % clip) and
                    l.endswith(' \u2014 converter defaults') for l in log):
        fail('default with a missing LUT: %s %s' % (out, log))
    # With LIRVO_IMPORT_CURVE set there is no retry: the clip is refused.
    rc, out, log = host(tmp, ['open', clip], env={'LIRVO_IMPORT_CURVE': 'vlog'})
    if result(first(out, 'open -> ')) != 2 or not any(l.startswith('open %s: not ours: ' % clip) for l in log):
        fail('default with a missing LUT and a curve: %s %s' % (out, log))


def group_lifecycle(tmp):
    """Quiet and close, handles that are no records, bad paths, sound."""
    clip = lirvo(tmp, 'l.lirvo', '64x32', 3, ['--audio-gen', '48000:2:1'])
    script = 'open %s\nquiet\nquiet\nclose\ninfo\nclose\n' % clip
    rc, out, log = host(tmp, [], script=script)
    o = first(out, 'open -> ')
    quiets = [l for l in out if l.startswith('quiet -> ')]
    if result(o) != 0 or 'file set' not in o:
        fail('open descriptor: %s' % out)
    if len(quiets) < 2 or quiets[0] != 'quiet -> 0: file -1 fds -1' or quiets[1] != 'quiet -> 0: file -1 fds 0':
        fail('quiet: %s' % quiets)
    after = out[out.index('close -> 0') + 1:] if 'close -> 0' in out else []
    want = {'info -> ': 5, 'size 0 -> ': 5, 'size 1 -> ': 5, 'timecode -> ': 3}
    for prefix, r in want.items():
        if result(first(after, prefix)) != r:
            fail('after close %s: %s' % (prefix, after))
    if not first(after, 'colorspace 0 -> 0: kind 3'):
        fail('colour space after close: %s' % after)
    if [l for l in out if l.startswith('close -> ')] != ['close -> 0', 'close -> 0']:
        fail('close twice: %s' % out)
    # A forged handle is no record.
    rc, out, log = host(tmp, [], script='startup\nforge\ninfo\n')
    if result(first(out, 'info -> ')) != 5 or result(first(out, 'size 0 -> ')) != 5 or \
            result(first(out, 'timecode -> ')) != 3:
        fail('forged handle: %s' % out)
    # Paths that are no clips: a folder, a device, a missing file, a name
    # that is not UTF-8, an empty file.
    empty = os.path.join(tmp, 'empty.lirvo')
    open(empty, 'wb').close()
    bad_name = os.path.join(tmp.encode(), b'bad\xff\xfe.lirvo')
    shutil.copy(clip, bad_name)
    # The name the bad one would read as with U+FFFD in place of its bytes
    # holds another clip, which must not be opened for it.
    lirvo(tmp, 'bad\ufffd\ufffd.lirvo', '96x64', 5)
    for path in (tmp, '/dev/null', os.path.join(tmp, 'missing.lirvo'), empty, bad_name):
        cmd = [os.path.join(BIN, 'imp_host').encode(), b'--lib', LIB.encode(), b'open',
               path if isinstance(path, bytes) else path.encode()]
        e = base_env(tmp)
        e['LIRVO_IMPORT_LOG'] = os.path.join(tmp, 'bad.log')
        p = subprocess.run(cmd, capture_output=True, env=e, timeout=300)
        out = p.stdout.decode(errors='replace').splitlines()
        if p.returncode != 0 or result(first(out, 'open -> ')) != 2:
            fail('%r: %s' % (path, out))
    if not any('not ours' in l for l in log_lines(os.path.join(tmp, 'bad.log'))):
        fail('bad paths log: %s' % log_lines(os.path.join(tmp, 'bad.log')))
    # Sound: the samples of selector 25 equal imp_frames' (the pipeline's own
    # reader); a lead before 0 is silence; null channel arrays give 5.
    ref = os.path.join(tmp, 'ref.f32')
    out_f = os.path.join(tmp, 'out.f32')
    lead_f = os.path.join(tmp, 'lead.f32')
    p = run(tmp, 'imp_frames', ['audio', clip, '0', '4000', ref])
    rc, out, log = host(tmp, [], script='audio %s 0 4000 %s\naudio %s -100 200 %s\naudio %s 0 nullbuf:10 %s\n' %
                        (clip, out_f, clip, lead_f, clip, lead_f + '.x'))
    got = [result(l) for l in out if l.startswith('audio -> ')]
    if got != [0, 0, 5]:
        fail('audio results: %s' % out)
    if os.path.exists(ref) and os.path.exists(out_f):
        a, b = open(ref, 'rb').read(), open(out_f, 'rb').read()
        if a != b or len(b) != 4000 * 2 * 4:
            fail('audio samples differ from imp_frames (%d, %d bytes)' % (len(a), len(b)))
        lead = struct.unpack('<400f', open(lead_f, 'rb').read())
        first_ref = struct.unpack('<200f', b[:800])
        if any(v != 0.0 for v in lead[:200]) or list(lead[200:]) != list(first_ref):
            fail('audio before 0: %s' % (lead[:4],))
    # A clip without sound: 5.
    silent = lirvo(tmp, 'silent.lirvo', '64x32', 2, ['--no-audio'])
    rc, out, log = host(tmp, ['audio', silent, '0', '10', out_f])
    if result(first(out, 'audio -> ')) != 5:
        fail('audio of a silent clip: %s' % out)


def main():
    groups = {'info': group_info, 'sizes': group_sizes, 'colour': group_colour, 'prefs': group_prefs,
              'suites': group_suites, 'lifecycle': group_lifecycle}
    return run_group('imp_clip_host.py', groups, sys.argv)


if __name__ == '__main__':
    sys.exit(main())
