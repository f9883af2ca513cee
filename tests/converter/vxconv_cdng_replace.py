#!/usr/bin/python3
"""vxconv --cdng into a folder that already holds an export, and exports that
end early: the sequence folder holds exactly one export, or the earlier one
unchanged.

- replace: a 38-slot export, then a 36-slot export of the same name into the
  same folder: 36 DNGs and one WAV, the report's file count equals the
  folder's; a note and a DNG of another base placed there survive unchanged.
- fsize: a re-export that hits a file-size limit (ulimit -f) is a reported
  write error (exit 3, no death by SIGXFSZ) and leaves the earlier export
  byte-identical, with no hidden folder left behind.
- link: a symbolic link left in the sequence folder under a frame's name is
  replaced by the frame; the file it pointed to outside is unchanged.
- names: a clip file named "...lirvo" (clip name "..") is an output error,
  unless --name gives the folder a name.
- signals: SIGINT, SIGTERM and SIGHUP at several moments of a 300-frame
  export: exit 3, the last line is an error event with code "cancel", the
  sequence folder holds no file, no hidden folder is left. Started with
  SIGINT and SIGHUP ignored (nohup, a background job of a shell), the
  export takes both and ends as done with every file.

Usage: vxconv_cdng_replace.py [CASE...] (all cases without arguments)."""
import hashlib
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def mklirvo(path, frames, size='64x48', sound=True):
    args = [os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', str(frames), '--size', size,
            '--rows', size.split('x')[1], '--full-area', '--no-manifest']
    if sound:
        args += ['--audio-gen', '48000:2:1']
    r = subprocess.run(args + [path], capture_output=True, check=False)
    if r.returncode != 0:
        raise SystemExit('mklirvo failed: %s' % r.stderr.decode(errors='replace'))


def vxconv(args, limit=None):
    """(exit code, events)."""
    def preexec():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    r = subprocess.run([os.path.join(BIN, 'vxconv')] + args, capture_output=True, check=False, timeout=300,
                       preexec_fn=preexec)
    evs = []
    for line in r.stdout.decode(errors='replace').splitlines():
        try:
            evs.append(json.loads(line))
        except ValueError:
            check(False, 'not a JSON line: %r' % line[:200])
    return r.returncode, evs


def tree(path):
    """{name: sha256} of the files in a folder (links by their target)."""
    out = {}
    if not os.path.isdir(path):
        return out
    for name in sorted(os.listdir(path)):
        p = os.path.join(path, name)
        if os.path.islink(p):
            out[name] = 'link:' + os.readlink(p)
        else:
            out[name] = hashlib.sha256(open(p, 'rb').read()).hexdigest()
    return out


def hidden_left(parent):
    return [n for n in os.listdir(parent) if '.partial-' in n]


def dngs(names):
    return [n for n in names if n.lower().endswith('.dng')]


def first_export(tmp, out):
    """The 38-slot export with a note and a foreign DNG beside it."""
    a = os.path.join(tmp, 'a')
    os.makedirs(a)
    mklirvo(os.path.join(a, 'take1.lirvo'), 38)
    code, evs = vxconv([os.path.join(a, 'take1.lirvo'), '-o', out, '--cdng'])
    check(code == 0, 'first export: exit %d %s' % (code, evs[-1:]))
    seq = os.path.join(out, 'take1')
    check(len(dngs(os.listdir(seq))) == 38, 'first export: %d DNGs' % len(dngs(os.listdir(seq))))
    open(os.path.join(seq, 'notes.txt'), 'w').write('keep me\n')
    open(os.path.join(seq, 'other_000001.DNG'), 'wb').write(b'II*\0not ours')
    return seq


def second_clip(tmp):
    b = os.path.join(tmp, 'b')
    os.makedirs(b)
    mklirvo(os.path.join(b, 'take1.lirvo'), 36)
    return os.path.join(b, 'take1.lirvo')


def case_replace(tmp):
    out = os.path.join(tmp, 'out')
    seq = first_export(tmp, out)
    kept = {n: h for n, h in tree(seq).items() if n in ('notes.txt', 'other_000001.DNG')}
    code, evs = vxconv([second_clip(tmp), '-o', out, '--cdng'])
    check(code == 0 and evs and evs[-1].get('ev') == 'done', 'replace: exit %d %s' % (code, evs[-1:]))
    res = evs[-1].get('result', {}) if evs else {}
    names = os.listdir(seq)
    ours = [n for n in names if n not in kept]
    check(res.get('slots') == 36, 'replace: slots %s' % res.get('slots'))
    check(len(dngs(ours)) == 36, 'replace: %d DNGs of the clip' % len(dngs(ours)))
    check(len([n for n in names if n.endswith('.wav')]) == 1, 'replace: WAV files %s' % names)
    check(res.get('files') == len(ours), 'replace: report files %s, folder %d' % (res.get('files'), len(ours)))
    after = tree(seq)
    check(all(after.get(n) == h for n, h in kept.items()), 'replace: other files changed')
    check(not hidden_left(out), 'replace: hidden folder left: %s' % hidden_left(out))


def case_fsize(tmp):
    out = os.path.join(tmp, 'out')
    seq = first_export(tmp, out)
    before = tree(seq)
    # The frames fit, the sound (about 230 KB) does not.
    code, evs = vxconv([second_clip(tmp), '-o', out, '--cdng'], limit=100 * 1024)
    check(code == 3, 'fsize: exit %d (a signal death is negative)' % code)
    check(bool(evs) and evs[-1].get('ev') == 'error' and evs[-1].get('code') == 'write',
          'fsize: last event %s' % evs[-1:])
    check(tree(seq) == before, 'fsize: the earlier export changed')
    check(not hidden_left(out), 'fsize: hidden folder left: %s' % hidden_left(out))


def case_link(tmp):
    out = os.path.join(tmp, 'out')
    seq = os.path.join(out, 'take1')
    os.makedirs(seq)
    outside = os.path.join(tmp, 'precious')
    open(outside, 'wb').write(b'precious bytes')
    os.symlink(outside, os.path.join(seq, 'A001-00000000.DNG'))  # the reel names the frames
    clip = os.path.join(tmp, 'take1.lirvo')
    mklirvo(clip, 3, sound=False)
    code, evs = vxconv([clip, '-o', out, '--cdng'])
    check(code == 0, 'link: exit %d %s' % (code, evs[-1:]))
    first = os.path.join(seq, 'A001-00000000.DNG')
    check(os.path.isfile(first) and not os.path.islink(first), 'link: the frame is not a file of its own')
    check(open(outside, 'rb').read() == b'precious bytes', 'link: the file outside was written')


def case_names(tmp):
    clip = os.path.join(tmp, '...lirvo')
    mklirvo(clip, 2, sound=False)
    out = os.path.join(tmp, 'out')
    code, evs = vxconv([clip, '-o', out, '--cdng'])
    check(code == 1 and len(evs) == 1 and evs[0].get('code') == 'output' and
          evs[0].get('detail') == 'the clip name cannot name a folder: ..', 'names: %d %s' % (code, evs))
    check(not os.path.exists(out), 'names: something was made')
    code, evs = vxconv([clip, '-o', out, '--cdng', '--name', 'dots'])
    check(code == 0 and len(dngs(os.listdir(os.path.join(out, 'dots')))) == 2, 'names: --name: %d %s' % (
        code, evs[-1:]))


def case_signals(tmp):
    clip = os.path.join(tmp, 'long.lirvo')
    mklirvo(clip, 300, size='640x360', sound=False)
    # (signal, progress events seen before it is sent)
    moments = [(signal.SIGINT, 0), (signal.SIGTERM, 1), (signal.SIGHUP, 5)]
    for sig, after in moments:
        out = os.path.join(tmp, 'out-%d' % sig)
        p = subprocess.Popen([os.path.join(BIN, 'vxconv'), clip, '-o', out, '--cdng'], stdout=subprocess.PIPE)
        lines = []
        seen = 0
        sent = False
        for raw in p.stdout:
            lines.append(raw.decode(errors='replace'))
            ev = json.loads(raw)
            if ev.get('ev') == 'progress':
                seen += 1
            if not sent and ((ev.get('ev') == 'start' and after == 0) or (ev.get('ev') == 'progress' and
                                                                           seen >= after > 0)):
                p.send_signal(sig)
                sent = True
        code = p.wait(timeout=300)
        tag = 'signal %d after %d progress events' % (sig, after)
        last = json.loads(lines[-1]) if lines else {}
        if last.get('ev') == 'done':
            print('%s: the export ended before the signal came' % tag)
            continue
        check(code == 3, '%s: exit %d' % (tag, code))
        check(last.get('ev') == 'error' and last.get('code') == 'cancel', '%s: last line %r' % (tag, lines[-1:]))
        seq = os.path.join(out, 'long')
        check(not os.path.exists(seq) or not os.listdir(seq), '%s: files in the sequence folder' % tag)
        check(not hidden_left(out), '%s: hidden folder left: %s' % (tag, hidden_left(out)))

    # Ignored from the start, as nohup and a shell's background job leave
    # them: still ignored, sent before the export's end.
    def ignore():
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    out = os.path.join(tmp, 'out-ignored')
    p = subprocess.Popen([os.path.join(BIN, 'vxconv'), clip, '-o', out, '--cdng'], stdout=subprocess.PIPE,
                         preexec_fn=ignore)
    lines = []
    for raw in p.stdout:
        lines.append(raw.decode(errors='replace'))
        if len(lines) == 1:
            p.send_signal(signal.SIGHUP)
            p.send_signal(signal.SIGINT)
    code = p.wait(timeout=300)
    last = json.loads(lines[-1]) if lines else {}
    made = dngs(os.listdir(os.path.join(out, 'long'))) if os.path.isdir(os.path.join(out, 'long')) else []
    check(code == 0 and last.get('ev') == 'done' and len(made) == 300,
          'ignored signals: exit %d, %d DNGs, last line %r' % (code, len(made), lines[-1:]))


CASES = {'replace': case_replace, 'fsize': case_fsize, 'link': case_link, 'names': case_names,
         'signals': case_signals}


def main():
    for name in sys.argv[1:] or list(CASES):
        with tempfile.TemporaryDirectory() as tmp:
            CASES[name](tmp)
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('ok')
    return 0


sys.exit(main())
