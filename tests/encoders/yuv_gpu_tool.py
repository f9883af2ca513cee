#!/usr/bin/python3
"""tools/yuvconv --gpu against the processor road on its own test frames:
luma identical for SDR and chroma within one code; HDR codes within one and
the PQ light levels within 0.5 %.

usage: yuv_gpu_tool.py sdr|pq"""
import os
import subprocess
import sys
import tempfile

YUVCONV = os.path.join(os.environ.get('VX_BIN', ''), 'yuvconv')


def run(args):
    r = subprocess.run([YUVCONV] + args, capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def codes(data, ten):
    if not ten:
        return list(data)
    return [(data[i] | data[i + 1] << 8) >> 6 for i in range(0, len(data), 2)]


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ('sdr', 'pq'):
        sys.stderr.write(__doc__)
        return 2
    hdr = sys.argv[1] == 'pq'
    w, h = 132, 37
    fails = []
    with tempfile.TemporaryDirectory() as tmp:
        size = ['--size', '%dx%d' % (w, h)] + (['--float'] if hdr else [])
        for pattern in ('bars', 'ramp', 'noise'):
            frame = os.path.join(tmp, pattern + '.raw')
            rc, _, err = run(size + ['--pattern', pattern, frame])
            if rc:
                sys.stderr.write(err)
                return 1
            opts = size + (['--ten-bit', '--bt2020', '--pq', '--input-peak', '6'] if hdr else [])
            cpu, gpu = os.path.join(tmp, 'cpu.yuv'), os.path.join(tmp, 'gpu.yuv')
            rc, cpu_out, err = run(opts + [frame, cpu])
            if rc:
                sys.stderr.write(err)
                return 1
            rc, gpu_out, err = run(opts + ['--gpu', frame, gpu])
            if rc and ('OpenGL' in err or 'context' in err):
                print('skipped: no OpenGL 4.3 context: %s' % err.strip())
                return 77
            if rc:
                sys.stderr.write(err)
                return 1
            a, b = codes(open(cpu, 'rb').read(), hdr), codes(open(gpu, 'rb').read(), hdr)
            luma = max((abs(x - y) for x, y in zip(a[:w * h], b[:w * h])), default=0)
            chroma = max((abs(x - y) for x, y in zip(a[w * h:], b[w * h:])), default=0)
            if len(a) != len(b) or luma > (1 if hdr else 0) or chroma > 1:
                fails.append('%s: sizes %d %d, luma %d, chroma %d' % (pattern, len(a), len(b), luma, chroma))
            if hdr:
                c = [float(v) for v in cpu_out.split()[2::2]]
                g = [float(v) for v in gpu_out.split()[2::2]]
                if len(c) != 2 or len(g) != 2 or any(abs(x - y) > 0.005 * x for x, y in zip(c, g)):
                    fails.append('%s: light %s against %s' % (pattern, gpu_out.strip(), cpu_out.strip()))
    for f in fails:
        print('FAIL: ' + f)
    print('%s: %d failures' % (sys.argv[1], len(fails)))
    return 1 if fails else 0


if __name__ == '__main__':
    sys.exit(main())
