#!/usr/bin/python3
"""pnmdiff on small pictures whose differences are known: equal pictures,
one value off in 8-bit grey and 16-bit RGB (max, count and PSNR), comments
in the header, raw rgb48le files of a given size, and pictures or sizes
that cannot be compared."""
import math
import os
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]


def pnm(kind, w, h, maxval, values, comment=False):
    head = ("%s\n%s%d %d\n%d\n" % (kind, "# made by the test\n" if comment else "", w, h, maxval)).encode()
    if maxval > 255:
        body = b"".join(v.to_bytes(2, "big") for v in values)
    else:
        body = bytes(values)
    return head + body


def main():
    tmp = tempfile.mkdtemp(prefix="vx-pnmdiff-")
    files = {
        "g8": pnm("P5", 2, 2, 255, [0, 10, 200, 255]),
        "g8b": pnm("P5", 2, 2, 255, [0, 13, 200, 255], comment=True),
        "c16": pnm("P6", 2, 1, 65535, [0, 1, 2, 65535, 40000, 7]),
        "c16b": pnm("P6", 2, 1, 65535, [0, 1, 2, 65535, 40100, 6]),
        "g16": pnm("P5", 2, 2, 65535, [0, 10, 200, 255]),
        "g8wide": pnm("P5", 4, 1, 255, [0, 10, 200, 255]),
        "short": pnm("P5", 2, 2, 255, [0, 10, 200]),
        "text": b"P2\n2 2\n255\n0 1 2 3\n",
        "r48": b"".join(v.to_bytes(2, "little") for v in [0, 1, 2, 65535, 40000, 7]),
        "r48b": b"".join(v.to_bytes(2, "little") for v in [0, 1, 2, 65535, 40100, 6]),
    }
    paths = {}
    for name, data in files.items():
        paths[name] = os.path.join(tmp, name + ".pnm")
        with open(paths[name], "wb") as f:
            f.write(data)
    psnr8 = 10 * math.log10(255 * 255 / (9 / 4))
    psnr16 = 10 * math.log10(65535 * 65535 / ((100 * 100 + 1) / 6))
    cases = [
        ("g8", "g8", 0, "max=0 differing=0 psnr=inf"),
        ("g8", "g8b", 0, "max=3 differing=1 psnr=%.2f" % psnr8),
        ("c16", "c16b", 0, "max=100 differing=2 psnr=%.2f" % psnr16),
        ("g8", "g16", 1, ""),
        ("g8", "g8wide", 1, ""),
        ("g8", "c16", 1, ""),
        ("g8", "short", 1, ""),
        ("text", "text", 1, ""),
        ("r48", "r48b", 0, "max=100 differing=2 psnr=%.2f" % psnr16, ["--rgb48", "2", "1"]),
        ("r48", "r48", 0, "max=0 differing=0 psnr=inf", ["--rgb48", "1", "2"]),
        ("r48", "r48b", 1, "", ["--rgb48", "3", "1"]),
        ("r48", "r48b", 2, "", ["--rgb48", "0", "1"]),
        ("r48", "r48b", 2, "", ["--rgb48", "2"]),
    ]
    failures = 0
    for case in cases:
        a, b, rc, want = case[:4]
        extra = case[4] if len(case) > 4 else []
        r = subprocess.run([os.path.join(BIN, "pnmdiff"), paths[a], paths[b]] + extra, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, check=False)
        got = r.stdout.decode().strip()
        if r.returncode != rc or got != want:
            print("pnmdiff %s %s: exit %d, '%s' (want %d, '%s')" % (a, b, r.returncode, got, rc, want))
            failures += 1
    for name in paths.values():
        os.remove(name)
    os.rmdir(tmp)
    print("%d cases, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
