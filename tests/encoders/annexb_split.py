#!/usr/bin/python3
"""Splits Annex-B packets into NAL units without any product code and
compares the unit lists with the product's.

Usage: annexb_split.py PACKET UNITS [PACKET UNITS ...]
PACKET is a binary file; UNITS holds the product's units, one
"offset length" line each. Exit 0 when every list agrees."""
import re
import sys

START = re.compile(b"(?=\x00\x00\x01)")


def split(data):
    """(offset, length) of every unit: a unit begins after 00 00 01 and runs
    to the next 00 00 01 or the end, less its trailing zero bytes; the next
    start code is looked for from the end of the trimmed unit."""
    codes = [m.start() for m in START.finditer(data)]
    units = []
    cur = 0
    k = 0
    while True:
        while k < len(codes) and codes[k] < cur:
            k += 1
        if k == len(codes):
            return units
        begin = codes[k] + 3
        k2 = k + 1
        while k2 < len(codes) and codes[k2] < begin:
            k2 += 1
        end = codes[k2] if k2 < len(codes) else len(data)
        while end > begin and data[end - 1] == 0:
            end -= 1
        units.append((begin, end - begin))
        cur = end
        k = k2 if end >= begin else k + 1


def main(args):
    if len(args) % 2 or not args:
        print(__doc__)
        return 2
    bad = 0
    for i in range(0, len(args), 2):
        with open(args[i], "rb") as f:
            data = f.read()
        with open(args[i + 1]) as f:
            theirs = [tuple(int(x) for x in line.split()) for line in f if line.strip()]
        ours = split(data)
        if ours != theirs:
            bad += 1
            print("%s: splitter %s, product %s" % (args[i], ours, theirs))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
