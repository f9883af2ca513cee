#!/usr/bin/python3
"""Reads the builder's uncompressed CFA presets (both byte orders) with
LibRaw's raw-identify and unprocessed_raw and with dcraw: the size and CFA
pattern must be the ones the builder wrote, and the samples (where those
readers read the layout) must equal the builder's input."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
COLOURS = "RGB"
failures = []


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)


def main():
    tmp = tempfile.mkdtemp(prefix="vx-libraw-")
    listing = subprocess.run([os.path.join(BIN, "dngbuild"), "--list"], stdout=subprocess.PIPE, check=True)
    checked = 0
    for line in listing.stdout.decode().splitlines():
        name, cfa, samples = line.split("\t")[:3]
        if cfa != "cfa":
            continue
        for be in (False, True):
            tag = name + ("-be" if be else "")
            dng = os.path.join(tmp, tag + ".dng")
            src = os.path.join(tmp, tag + ".src.pgm")
            subprocess.run([os.path.join(BIN, "dngbuild"), "--preset", name, "--pgm", src]
                           + (["--be"] if be else []) + [dng], check=True)
            with open(src, "rb") as f:
                head = f.read(32).split(b"\n")
            width, height = (int(x) for x in head[1].split())
            # The builder's pattern: colour letters of the 2x2 cell in row order.
            info = subprocess.run([os.path.join(BIN, "dng_info"), dng], stdout=subprocess.PIPE, check=True)
            pattern = "".join(COLOURS[int(v)] for v in
                              re.search(rb'"cfa_pattern":\[([0-9,]+)\]', info.stdout).group(1).split(b","))
            top, left, bottom, right = (int(v) for v in
                                        re.search(rb'"active_area":\[([0-9,-]+)\]', info.stdout).group(1).split(b","))

            ident = run(["raw-identify", "-v", dng], tmp).stdout.decode("utf-8", "replace")
            size = re.search(r"Full size:\s+(\d+) x (\d+)", ident)
            filt = re.search(r"Filter pattern:\s+(\w+)", ident)
            if not size or (int(size.group(1)), int(size.group(2))) != (width, height):
                failures.append("%s: raw-identify size %s, builder %dx%d" %
                                (tag, size.group(0) if size else "none", width, height))
            if not filt or filt.group(1)[:4] != pattern:
                failures.append("%s: raw-identify pattern %s, builder %s" %
                                (tag, filt.group(1) if filt else "none", pattern))
            if samples == "samples":
                with open(src, "rb") as f:
                    want = f.read()
                r = run(["unprocessed_raw", dng], tmp)
                got = open(dng + ".pgm", "rb").read() if os.path.exists(dng + ".pgm") else b""
                if got != want:
                    failures.append("%s: unprocessed_raw samples differ (%s)" %
                                    (tag, r.stdout.decode("utf-8", "replace").strip()[-80:]))
                # dcraw writes the active area only.
                body = want[len(want) - width * height * 2:]
                crop = b"".join(body[(y * width + left) * 2:(y * width + right) * 2] for y in range(top, bottom))
                d = subprocess.run(["dcraw", "-D", "-4", "-c", dng], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, check=False)
                if d.stdout != b"P5\n%d %d\n65535\n" % (right - left, bottom - top) + crop:
                    failures.append("%s: dcraw samples differ" % tag)
            checked += 1
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d files, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
