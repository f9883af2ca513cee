#!/usr/bin/python3
"""Both CRC32C paths against Python's crcmod on random buffers of random
lengths and alignments."""
import os
import random
import subprocess
import sys
import tempfile

import crcmod.predefined

crc = crcmod.predefined.mkCrcFun('crc-32c')
tool = os.path.join(os.environ['VX_BIN'], 'crc32c_sum')
rng = random.Random(20261212)

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, 'data.bin')
    data = bytes(rng.getrandbits(8) for _ in range(300000))
    with open(path, 'wb') as f:
        f.write(data)
    ranges = [(0, 0), (0, 9), (1, 1), (3, 1021)]
    for _ in range(300):
        n = rng.choice([rng.randrange(0, 16), rng.randrange(0, 4096), rng.randrange(0, 200000)])
        off = rng.randrange(0, len(data) - n + 1)
        ranges.append((off, n))
    want = ['%08x' % crc(data[o:o + n]) for o, n in ranges]
    stdin = ''.join('%d %d\n' % r for r in ranges)
    failures = 0
    for soft in (False, True):
        for align in (0, 1, 3, 7, 13):
            env = dict(os.environ)
            env.pop('VXP_CRC_SOFT', None)
            if soft:
                env['VXP_CRC_SOFT'] = ''
            out = subprocess.run([tool, path, str(align)], input=stdin, env=env,
                                 capture_output=True, text=True, check=True).stdout.split()
            path_name, got = out[0], out[1:]
            if soft and path_name != 'table':
                print('VXP_CRC_SOFT did not select the table path')
                failures += 1
            for (o, n), g, w in zip(ranges, got, want):
                if g != w:
                    print('mismatch: path %s align %d offset %d length %d: %s != %s'
                          % (path_name, align, o, n, g, w))
                    failures += 1
            if len(got) != len(want):
                print('missing results')
                failures += 1
    sys.exit(1 if failures else 0)
