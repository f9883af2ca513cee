#!/usr/bin/python3
"""The host programs whose answer is what they print (imp_host, imp_frames,
vxthumb_host): a run whose standard output cannot be written (/dev/full,
closed) ends with a failure and says so on stderr, and the same run into
/dev/null ends with 0."""
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, 'a.lirvo')
        subprocess.run([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--full-area', '--no-manifest',
                        '--frames', '2', '--size', '64x32', clip], check=True, capture_output=True)
        runs = [
            ('imp_host', ['startup']),
            ('imp_host', ['describe']),
            ('imp_frames', ['info', clip]),
            ('vxthumb_host', ['props', clip]),
            ('vxthumb_host', ['hresults']),
        ]
        outs = [
            ('/dev/null', lambda: open('/dev/null', 'wb'), 0),
            ('/dev/full', lambda: open('/dev/full', 'wb'), 1),
            ('closed', lambda: None, 1),
        ]
        for prog, args in runs:
            for name, opener, must_fail in outs:
                what = '%s %s > %s' % (prog, ' '.join(args), name)
                out = opener()
                pre = (lambda: os.close(1)) if out is None else None
                p = subprocess.run([os.path.join(BIN, prog)] + args, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.PIPE, preexec_fn=pre, timeout=120)
                if out is not None:
                    out.close()
                err = p.stderr.decode(errors='replace')
                if must_fail:
                    if p.returncode == 0:
                        fail('%s: ended with 0' % what)
                    if '%s: cannot write to standard output' % prog not in err:
                        fail('%s: stderr %r' % (what, err[-300:]))
                elif p.returncode != 0:
                    fail('%s: exit %d: %s' % (what, p.returncode, err[-300:]))
    print('%d failed' % len(failures) if failures else 'ok')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
