#!/usr/bin/python3
"""Prints the frames that tools/lirvo_walk.py --json finds damaged in a
.lirvo file: the sequence numbers of its "slice" and "partial" damage (a
partial chunk's sequence read from its head), sorted, one line:
"frames 3 5 60" ("frames" alone when there are none).

usage: walk_damage.py SRC_DIR CLIP
"""
import json
import os
import struct
import subprocess
import sys


def main():
    src, clip = sys.argv[1], sys.argv[2]
    r = subprocess.run([sys.executable, os.path.join(src, 'tools', 'lirvo_walk.py'), '--json', clip],
                       stdout=subprocess.PIPE, check=False)
    if r.returncode not in (0, 1):
        print('lirvo_walk failed: %d' % r.returncode)
        return 2
    report = json.loads(r.stdout)
    with open(clip, 'rb') as f:
        data = f.read()
    frames = set()
    for d in report['damage']:
        if d['kind'] == 'slice':
            frames.add(d['sequence'])
        elif d['kind'] == 'partial':
            p = d['offset']
            if p + 28 <= len(data) and data[p:p + 4] == b'VXRF':
                frames.add(struct.unpack_from('<I', data, p + 24)[0])
    print(' '.join(['frames'] + [str(f) for f in sorted(frames)]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
