"""Compares pictures made by a test with the committed ones: every named file
of the golden folder against the file of the same name in the test's folder,
through PIL's ImageChops.difference. Exit 0 when no pixel differs, 1 with a
line per differing picture, 77 when PIL is not installed (package python3-pil).
Usage: golden_compare.py GOLDEN_DIR TEST_DIR NAME..."""
import os
import sys

try:
    from PIL import Image, ImageChops
except ImportError:
    print("PIL not installed (package python3-pil): pictures not compared")
    sys.exit(77)


def differing_pixels(a, b):
    if a.size != b.size:
        return None
    diff = ImageChops.difference(a.convert("RGBA"), b.convert("RGBA"))
    return sum(1 for px in diff.getdata() if px != (0, 0, 0, 0))


def main():
    golden, made, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    bad = 0
    for name in names:
        path = os.path.join(golden, name)
        if not os.path.exists(path):
            print("%s: no golden picture" % name)
            bad += 1
            continue
        with Image.open(path) as g, Image.open(os.path.join(made, name)) as m:
            n = differing_pixels(g, m)
        if n is None:
            print("%s: size %s, golden %s" % (name, m.size, g.size))
            bad += 1
        elif n:
            print("%s: %d pixels differ" % (name, n))
            bad += 1
    print("%d of %d pictures differ" % (bad, len(names)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
