#!/usr/bin/python3
"""lirvo_dump against the independent walker and outside tools.

  walkers:  the core reader's chunk table equals the walker's chunk list on
            clean, cut, noindex and chainonly clips;
  preview:  an ffmpeg JPEG written into a clip comes back byte for byte
            (reader and descriptor forms) and exiftool reads it as 640x360;
            append-preview on a clip without one gives 0, then 1, and the
            walker sees a clean file whose new trailer names the new blob.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
SRC = os.environ['VX_SRC']
MK = os.path.join(BIN, 'mklirvo')
DUMP = os.path.join(BIN, 'lirvo_dump')
WALK = [sys.executable, os.path.join(SRC, 'tools', 'lirvo_walk.py')]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def walkers(tmp):
    for preset in ('clean', 'cut', 'noindex', 'chainonly'):
        path = os.path.join(tmp, preset + '.lirvo')
        subprocess.run([MK, '--preset', preset, path], check=True)
        a = run([DUMP, 'chunks', path], text=True)
        b = run(WALK + ['--list', path], text=True)
        check(a.returncode == 0 and a.stdout, '%s: lirvo_dump chunks failed' % preset)
        check(a.stdout == b.stdout, '%s: the chunk lists differ' % preset)
        info = json.loads(run([DUMP, 'info', path], text=True).stdout)
        check(info['openMode'] == (1 if preset == 'clean' else 2), '%s: open mode %d' % (preset, info['openMode']))


def preview(tmp):
    for tool in ('ffmpeg', 'exiftool'):
        if not shutil.which(tool):
            check(False, tool + ' missing')
            return
    jpg = os.path.join(tmp, 'p.jpg')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=640x360',
                    '-frames:v', '1', jpg], check=True)
    x = os.path.join(tmp, 'x.lirvo')
    subprocess.run([MK, '--preset', 'clean', '--preview', jpg, x], check=True)
    for form in ([], ['--fd']):
        out = os.path.join(tmp, 'o.jpg')
        if os.path.exists(out):
            os.remove(out)
        r = run([DUMP, 'preview', x, out] + form)
        check(r.returncode == 0, 'preview %s: exit %d' % (form, r.returncode))
        check(run(['cmp', out, jpg]).returncode == 0, 'preview %s: bytes differ' % form)
        tags = run(['exiftool', '-s', '-FileType', '-ImageSize', out], text=True).stdout
        check('JPEG' in tags and '640x360' in tags, 'preview %s: exiftool says %r' % (form, tags))

    # append-preview on a clip without one
    y = os.path.join(tmp, 'y.lirvo')
    subprocess.run([MK, '--preset', 'clean', '--no-preview', y], check=True)
    check(run([DUMP, 'preview', y, os.path.join(tmp, 'none.jpg')]).returncode == 1, 'no preview before')
    r = run([DUMP, 'append-preview', y, jpg], text=True)
    check(r.returncode == 0, 'append-preview: exit %d %s' % (r.returncode, r.stderr))
    rep = json.loads(run(WALK + ['--json', y], text=True).stdout)
    check(rep['errors'] == 0, 'walker after append: %s %s' % (rep['damage'], rep['structure']))
    last = rep['chunks'][-1]
    blob = rep['chunks'][-2]
    check(last['tag'] == 'VXPE' and rep['trailer']['offset'] == last['offset'], 'a new last VXPE')
    check(rep['trailer']['partBytes'] == os.path.getsize(y), 'partBytes is the file size')
    check(blob['tag'] == 'VXPB' and rep['trailer']['previewOffset'] == blob['offset'],
          'the preview offset names the new blob')
    out = os.path.join(tmp, 'back.jpg')
    check(run([DUMP, 'preview', y, out]).returncode == 0 and run(['cmp', out, jpg]).returncode == 0,
          'the appended preview reads back')
    check(run([DUMP, 'append-preview', y, jpg]).returncode == 1, 'a second append gives 1')


which = sys.argv[1] if len(sys.argv) > 1 else 'all'
with tempfile.TemporaryDirectory() as tmp:
    if which in ('walkers', 'all'):
        walkers(tmp)
    if which in ('preview', 'all'):
        preview(tmp)
sys.exit(1 if failures else 0)
