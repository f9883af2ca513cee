"""Thumbnails through the vxthumb server: the test host at cx 8000 (capped
at 4096, here the picture's own size, top-down, opaque), and the
thumbnailer command on a .lirvo, a RAW-ZIP and paths it must refuse (a
foreign ZIP, a 63-byte file, a path that cannot be read, a folder, a named
pipe with no writer): refused ones exit non-zero with one line on stderr and
leave no output."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vxthumb_clips import BIN, make_clips, must, rgba_of, run, size_of  # noqa: E402

HOST = os.path.join(BIN, 'vxthumb_host')
THUMBNAILER = os.path.join(BIN, 'vxthumb-thumbnailer')


def main():
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        c = make_clips(tmp)

        # cx 8000: the developed frame (800x450, half the recording) as it is,
        # the same picture the probe program makes, rows in the same order.
        t = os.path.join(tmp, 't.png')
        must([HOST, 'thumb', c['lirvo'], '8000', t])
        if size_of(t) != (800, 450):
            faults.append('host at 8000: %s, expected 800x450' % (size_of(t),))
        p = os.path.join(tmp, 'probe.png')
        must([os.path.join(BIN, 'probe'), c['lirvo'], '--thumb', '4096x4096', p, '--flags', '2'])
        got, want = rgba_of(t), rgba_of(p)
        if got[3::4] != b'\xff' * (len(got) // 4):
            faults.append('host at 8000: not every alpha is 255')
        if len(got) != len(want) or got[0::4] != want[0::4] or got[1::4] != want[1::4] or \
                got[2::4] != want[2::4]:
            faults.append('host at 8000: the picture differs from probe --thumb (rows turned?)')

        # The thumbnailer, as a file manager runs it.
        for key in ('lirvo', 'rawzip'):
            out = os.path.join(tmp, key + '.png')
            r = run([THUMBNAILER, '-s', '256', c[key], out])
            if r.returncode != 0:
                faults.append('thumbnailer %s: exit %d: %s' % (key, r.returncode, r.stderr.strip()))
                continue
            w, h = size_of(out)
            kind = must(['identify', '-format', '%m %[channels] %z', out]).stdout.split()
            if max(w, h) != 256 or kind[0] != 'PNG' or kind[1] not in ('srgba', 'rgba') or kind[2] != '8':
                faults.append('thumbnailer %s: %dx%d %s, expected an 8-bit RGBA PNG 256 on its longer side' %
                              (key, w, h, ' '.join(kind)))
        unreadable = os.path.join(tmp, 'missing.lirvo')
        # A named pipe under a clip's name with no writer: it used to hold the
        # thumbnailer for good; the limit here only stops a run that waits.
        fifo = os.path.join(tmp, 'pipe.lirvo')
        os.mkfifo(fifo)
        for key, path in (('holiday', c['holiday']), ('short', c['short']), ('unreadable', unreadable),
                          ('folder', tmp), ('fifo', fifo)):
            out = os.path.join(tmp, key + '-out.png')
            try:
                r = run([THUMBNAILER, '-s', '256', path, out], timeout=120)
            except subprocess.TimeoutExpired:
                faults.append('thumbnailer %s: still waiting after 120 s' % key)
                continue
            lines = r.stderr.strip().splitlines()
            if r.returncode == 0 or len(lines) != 1 or os.path.exists(out):
                faults.append('thumbnailer %s: exit %d, stderr %r, output left: %s' %
                              (key, r.returncode, r.stderr, os.path.exists(out)))
    return '\n'.join(faults) or None


sys.exit(main())
