#!/usr/bin/python3
"""cfenc_tool --gpu against the processor: the same frames coded on the
graphics card (llvmpipe) and on the processor give MOVs whose video streams
ffmpeg hashes alike and decodes without a message; with a cap of 1 word
every frame is handed back and coded on the processor, same stream.

usage: cfgpu_tool.py 444|422"""
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
TOOL = os.path.join(BIN, 'cfenc_tool')


def run(cmd, what):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0:
        err = r.stderr.decode(errors='replace')
        if 'no OpenGL' in err or 'OpenGL 4.3' in err:
            print('skipped: %s' % err.strip())
            sys.exit(0)
        sys.exit('%s failed (%d): %s' % (what, r.returncode, err))
    return r


def video_md5(path):
    r = run(['ffmpeg', '-nostdin', '-v', 'error', '-i', path, '-map', '0:v', '-c', 'copy', '-f', 'md5', '-'],
            'ffmpeg md5')
    return r.stdout.decode().strip()


def main():
    kind = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        common = ['--size', '512x262', '--pattern', 'zone', '--frames', '8', '--level', '5', '--' + kind]
        outs = {}
        for name, extra in (('cpu', []), ('gpu', ['--gpu']), ('cap', ['--gpu', '--cap', '1'])):
            path = os.path.join(tmp, name + '.mov')
            r = run([TOOL] + common + extra + ['-o', path], 'cfenc_tool ' + name)
            outs[name] = video_md5(path)
            dec = subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-i', path, '-f', 'null', '-'],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            if dec.returncode != 0 or dec.stdout or dec.stderr:
                failures.append('%s: ffmpeg decode says %r' % (name, dec.stderr.decode(errors='replace')[:300]))
            if name == 'cap' and b'8 of 8 frames coded on the processor' not in r.stderr:
                failures.append('cap 1: %r' % r.stderr.decode(errors='replace'))
            if name == 'gpu' and b'0 of 8 frames coded on the processor' not in r.stderr:
                failures.append('gpu: %r' % r.stderr.decode(errors='replace'))
        for name in ('gpu', 'cap'):
            if outs[name] != outs['cpu']:
                failures.append('%s: video md5 %s, processor %s' % (name, outs[name], outs['cpu']))
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
