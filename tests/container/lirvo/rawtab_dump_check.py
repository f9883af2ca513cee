#!/usr/bin/python3
"""`lirvo_dump table` against the reference tables of tools/rawtab_ref.py.

The `tables` preset cycles its frames through a bit-depth map over a VXRL
table, conditional means over a VXRL table that has a flagged copy and over
one whose payload is shorter than its count, and two table ids without a
VXRL (a variance-stabilising and a logarithmic quantiser, synthesised). The
dump of each frame must equal the reference's text.
"""
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
SRC = os.environ['VX_SRC']
MK = os.path.join(BIN, 'mklirvo')
DUMP = os.path.join(BIN, 'lirvo_dump')
REF = [sys.executable, os.path.join(SRC, 'tools', 'rawtab_ref.py')]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, 'tables.lirvo')
        subprocess.run([MK, '--preset', 'tables', '--frames', '5', '--no-manifest', clip], check=True)
        kinds = set()
        for frame in range(5):
            a = subprocess.run([DUMP, 'table', clip, str(frame)], capture_output=True, text=True)
            b = subprocess.run(REF + ['table', clip, str(frame)], capture_output=True, text=True)
            if a.returncode != 0 or b.returncode != 0 or a.stdout != b.stdout:
                failures += 1
                print('FAIL: frame %d: lirvo_dump %d, reference %d\n%s%s' %
                      (frame, a.returncode, b.returncode, a.stderr, b.stderr))
                for la, lb in zip(a.stdout.splitlines(), b.stdout.splitlines()):
                    if la != lb:
                        print('  dump: %s\n  ref:  %s' % (la[:200], lb[:200]))
                continue
            fields = dict(line.split(' ', 1) for line in a.stdout.splitlines())
            kinds.add((fields['source'], fields['kind']))
        # Both kinds from a VXRL chunk and synthesised.
        for want in (('1', '1'), ('1', '2'), ('3', '1'), ('3', '2')):
            if want not in kinds:
                failures += 1
                print('FAIL: no frame with source %s and kind %s' % want)
    print('%d failures' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
