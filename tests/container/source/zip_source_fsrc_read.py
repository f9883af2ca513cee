#!/usr/bin/python3
"""fsrc_read on RAW-ZIP clips against an independent reader: frame 0 of stored
and DEFLATE archives holding 10-, 12- and 16-bit and lossless-JPEG frames,
taken out with unzip and read by LibRaw's unprocessed_raw, gives the same
16-bit PGM as `fsrc_read --unpack` (cmp); the derived real DNGs kept with the
sources packed into a clip give their reference samples, shifted as they were
made."""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(args):
    return subprocess.run(args, capture_output=True)


def fsrc_pgm(clip, out):
    r = run([os.path.join(BIN, 'fsrc_read'), clip, '--frame', '0', '--unpack', '--pgm', out])
    return r.returncode == 0, r.stderr.decode().strip()


def pgm(path):
    # P5, size and maxval lines, then big-endian samples.
    with open(path, 'rb') as f:
        parts = f.read().split(b'\n', 3)
    return parts[1], parts[3]


def main():
    tmp = tempfile.mkdtemp(prefix='vx-zipsrc-')
    try:
        return compare(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def compare(tmp):
    compared = 0
    kinds = [('%d-bit' % b, ['--bits', str(b)]) for b in (10, 12, 16)] + [('lj92', ['--ljpeg-first'])]
    for method in ('store', 'deflate'):
        for name, opts in kinds:
            what = '%s %s' % (method, name)
            clip = os.path.join(tmp, 'c.zip')
            if os.path.exists(clip):
                os.remove(clip)
            r = run([os.path.join(BIN, 'mkrawzip'), clip, '--frames', '2', '--size', '128x64', '--method', method]
                    + opts)
            if r.returncode != 0:
                check(False, '%s: mkrawzip: %s' % (what, r.stderr.decode().strip()))
                continue
            dng = os.path.join(tmp, 'f.dng')
            with open(dng, 'wb') as f:
                subprocess.run(['unzip', '-p', clip, 'frame_00000000.dng'], stdout=f, check=True)
            if os.path.exists(dng + '.pgm'):
                os.remove(dng + '.pgm')
            run(['unprocessed_raw', dng])
            out = os.path.join(tmp, 'o.pgm')
            ok, err = fsrc_pgm(clip, out)
            check(ok and os.path.exists(dng + '.pgm') and filecmp.cmp(dng + '.pgm', out, shallow=False),
                  '%s: fsrc_read %s, cmp failed' % (what, err or 'ok'))
            compared += 1

    ref_size, ref = pgm(testfiles.real_file('dng/derived/ml_crop_512x256_reference_16bit.pgm', 262161))
    derived = [
        ('ml_crop_512x256_10bit_packed_1strip.dng', 164352, 4),
        ('ml_crop_512x256_12bit_packed_bigendian_2strips.dng', 197134, 2),
        ('ml_crop_512x256_lj92_tiles_256x128.dng', 138808, 0),
    ]
    for name, nbytes, shift in derived:
        clip = os.path.join(tmp, name + '.zip')
        r = run([os.path.join(BIN, 'mkrawzip'), clip, '--frames', '2', '--first-dng',
                 testfiles.real_file('dng/derived/' + name, nbytes)])
        out = os.path.join(tmp, name + '.pgm')
        ok, err = fsrc_pgm(clip, out) if r.returncode == 0 else (False, r.stderr.decode().strip())
        if not ok:
            check(False, '%s: %s' % (name, err))
            continue
        size, got = pgm(out)
        want = bytearray(len(ref))
        for i in range(0, len(ref), 2):
            v = ((ref[i] << 8) | ref[i + 1]) >> shift
            want[i], want[i + 1] = v >> 8, v & 0xFF
        check(size == ref_size and got == bytes(want), '%s: samples differ from the reference' % name)
        compared += 1

    # Indices outside the clip, up to the ends of the int range: each read is
    # refused with its index named, and the run fails.
    clip = os.path.join(tmp, 'range.zip')
    run([os.path.join(BIN, 'mkrawzip'), clip, '--frames', '3', '--size', '64x32'])
    for index in (-1, 3, 2147483647, -2147483648):
        r = run([os.path.join(BIN, 'fsrc_read'), clip, '--frame', str(index)])
        check(r.returncode == 1 and r.stdout.decode() == '{"index":%d,"error":"frame %d missing"}\n' % (index, index),
              'frame %d: status %d, %r' % (index, r.returncode, r.stdout.decode()))

    print('%d frames compared, %d failures' % (compared, len(failures)))
    return 1 if failures else 0


sys.exit(main())
