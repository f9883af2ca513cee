#!/usr/bin/python3
"""Reads the builder's CFA presets (both byte orders) with LibRaw's
raw-identify and unprocessed_raw and with dcraw: the size and CFA pattern must
be the ones the builder wrote, and the samples (where those readers read the
layout) must equal the builder's input. For lossless JPEG presets our own
decode (dng_info --pgm) must equal the input and LibRaw's output byte for
byte."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
COLOURS = "RGB"
failures = []


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)


def tiff_samples(data):
    """16-bit samples of a one-strip TIFF (as dcraw -T writes): (width, height, bytes big-endian)."""
    if len(data) < 8 or data[:2] not in (b"II", b"MM"):
        return None
    e = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(e + "I", data[4:8])[0]
    n = struct.unpack(e + "H", data[ifd:ifd + 2])[0]
    tags = {}
    for i in range(n):
        tag, typ, count, value = struct.unpack(e + "HHI4s", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        v = struct.unpack(e + ("H" if typ == 3 else "I"), value[:2] if typ == 3 else value)[0]
        tags[tag] = v
    w, h, off = tags[256], tags[257], tags[273]
    px = struct.unpack(e + "%dH" % (w * h), data[off:off + 2 * w * h])
    return w, h, struct.pack(">%dH" % (w * h), *px)


def main():
    tmp = tempfile.mkdtemp(prefix="vx-libraw-")
    listing = subprocess.run([os.path.join(BIN, "dngbuild"), "--list"], stdout=subprocess.PIPE, check=True)
    files = []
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
            files.append((tag, dng, src, samples == "samples"))
    dngs = [f[1] for f in files]
    # The outside readers take every file in one run each.
    ident = run(["raw-identify", "-v"] + dngs, tmp).stdout.decode("utf-8", "replace")
    idents = {}
    for part in ident.split("Filename: ")[1:]:
        idents[part.split("\n", 1)[0].strip()] = part
    with_samples = [f[1] for f in files if f[3]]
    run(["unprocessed_raw"] + with_samples, tmp)
    run(["dcraw", "-D", "-4", "-T"] + with_samples, tmp)

    for tag, dng, src, libraw_samples in files:
        with open(src, "rb") as f:
            want = f.read()
        width, height = (int(x) for x in want.split(b"\n")[1].split())
        # Our reading of the file, and our decode of a lossless JPEG frame.
        info = subprocess.run([os.path.join(BIN, "dng_info"), dng], stdout=subprocess.PIPE, check=True).stdout
        ours = None
        if b'"compression":7' in info:
            out = os.path.join(tmp, tag + ".ours.pgm")
            r = subprocess.run([os.path.join(BIN, "dng_info"), "--pgm", out, dng], stdout=subprocess.PIPE,
                               check=False)
            ours = open(out, "rb").read() if r.returncode == 0 and os.path.exists(out) else b""
            if ours != want:
                failures.append("%s: our decode differs from the builder's samples (%s)" %
                                (tag, r.stdout.decode("utf-8", "replace")[:80]))
        # The builder's pattern: colour letters of the 2x2 cell in row order.
        pattern = "".join(COLOURS[int(v)] for v in
                          re.search(rb'"cfa_pattern":\[([0-9,]+)\]', info).group(1).split(b","))
        top, left, bottom, right = (int(v) for v in
                                    re.search(rb'"active_area":\[([0-9,-]+)\]', info).group(1).split(b","))
        text = idents.get(dng, "")
        size = re.search(r"Full size:\s+(\d+) x (\d+)", text)
        filt = re.search(r"Filter pattern:\s+(\w+)", text)
        if not size or (int(size.group(1)), int(size.group(2))) != (width, height):
            failures.append("%s: raw-identify size %s, builder %dx%d" %
                            (tag, size.group(0) if size else "none", width, height))
        if not filt or filt.group(1)[:4] != pattern:
            failures.append("%s: raw-identify pattern %s, builder %s" %
                            (tag, filt.group(1) if filt else "none", pattern))
        if not libraw_samples:
            continue
        got = open(dng + ".pgm", "rb").read() if os.path.exists(dng + ".pgm") else b""
        if got != want:
            failures.append("%s: unprocessed_raw samples differ" % tag)
        if ours is not None and ours != got:
            failures.append("%s: dng_info --pgm and unprocessed_raw files differ" % tag)
        # dcraw writes the active area only.
        body = want[len(want) - width * height * 2:]
        crop = b"".join(body[(y * width + left) * 2:(y * width + right) * 2] for y in range(top, bottom))
        tiff = dng[:-4] + ".tiff"
        t = tiff_samples(open(tiff, "rb").read()) if os.path.exists(tiff) else None
        if t != (right - left, bottom - top, crop):
            failures.append("%s: dcraw samples differ" % tag)
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d files, %d differences" % (len(files), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
