#!/usr/bin/python3
"""`vxdev unpack` against LibRaw's unprocessed_raw: the 16-bit PGM payloads
must be equal for the derived and real DNGs kept with the sources (one of
them lossless JPEG in tiles), the builder's lossless-JPEG presets and builder
DNGs of 8 to 16 bits in both byte orders, with several strips and an
odd width. (Strips of 8 rows: LibRaw misreads strips of an odd byte count,
which dng_unpack_test checks against the builder's input instead.)

usage: dng_unpack_libraw.py [outside]  (outside: only the real DNG kept
outside the repository)"""
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ["VX_BIN"]
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402
OUTSIDE = sys.argv[1:] == ["outside"]
FILES = [
    ("dng/derived/ml_crop_512x256_10bit_packed_1strip.dng", 164352),
    ("dng/derived/ml_crop_512x256_12bit_packed_bigendian_2strips.dng", 197134),
    ("dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng", 138808),
    ("dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864),
]
FILES_OUTSIDE = [("dng/real/emubayer_1024x1024_16bit_minimal.dng", 2097418)]
failures = []


def payload(pgm):
    # P5, size and maxval lines, then the samples.
    with open(pgm, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    return parts[1], parts[3] if len(parts) == 4 else b""


def compare(name, dng, tmp):
    local = os.path.join(tmp, os.path.basename(dng))
    if local != dng:
        shutil.copyfile(dng, local)
    subprocess.run(["unprocessed_raw", local], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    ours = local + ".vx.pgm"
    r = subprocess.run([os.path.join(BIN, "vxdev"), "unpack", local, ours], stderr=subprocess.PIPE, check=False)
    if r.returncode != 0 or not os.path.exists(local + ".pgm"):
        failures.append("%s: vxdev %d (%s), unprocessed_raw %s" % (
            name, r.returncode, r.stderr.decode().strip(), "ok" if os.path.exists(local + ".pgm") else "failed"))
        return
    if payload(ours) != payload(local + ".pgm"):
        failures.append("%s: samples differ" % name)


def builder_files(tmp):
    """The builder's lossless-JPEG presets that LibRaw reads and its DNGs of
    8 to 16 bits; returns how many were compared."""
    checked = 0
    listing = subprocess.run([os.path.join(BIN, "dngbuild"), "--list"], stdout=subprocess.PIPE, check=True)
    for line in listing.stdout.decode().splitlines():
        name, cfa, samples = line.split("\t")[:3]
        if not name.startswith("lj92") or samples != "samples":
            continue
        for be in (False, True):
            dng = os.path.join(tmp, "%s%s.dng" % (name, "-be" if be else ""))
            subprocess.run([os.path.join(BIN, "dngbuild"), "--preset", name] + (["--be"] if be else []) + [dng],
                           check=True)
            compare(os.path.basename(dng), dng, tmp)
            checked += 1
    for bits in range(8, 17):
        for be in (False, True):
            dng = os.path.join(tmp, "b%d%s.dng" % (bits, "-be" if be else ""))
            subprocess.run([os.path.join(BIN, "dngbuild"), "--preset", "cfa10", "--size", "101x64", "--bits",
                            str(bits), "--white", str((1 << bits) - 1), "--rows-per-strip", "8"]
                           + (["--be"] if be else []) + [dng], check=True)
            compare(os.path.basename(dng), dng, tmp)
            checked += 1
    return checked


def main():
    if OUTSIDE:
        real = list(zip([rel for rel, _ in FILES_OUTSIDE], testfiles.outside_files(FILES_OUTSIDE)))
    else:
        real = [(rel, testfiles.real_file(rel, size)) for rel, size in FILES]
    tmp = tempfile.mkdtemp(prefix="vx-unpack-")
    for rel, path in real:
        compare(rel, path, tmp)
    checked = len(real)
    if not OUTSIDE:
        checked += builder_files(tmp)
    shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d files, %d differences" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
