#!/usr/bin/python3
"""tools/probe over every fixture, checked by outside tools: the JSON passes
`jq -e '.ok==1'`, its keys (`jq -c keys_unsorted`, and each key once) are the
container's fixed order, ffprobe (and ffmpeg, for all at once) reads the PNG at "thumbW" x "thumbH",
"fileBytes" is the file's size and "entries" is `zipinfo -1 | wc -l`. The
turn of the thumbnail agrees with dcraw's own (a DNG of red, green, blue and
grey quarters, orientations 1, 3, 6, 8), and the embedded preview picture of a
.lirvo clip (a JPEG made by ffmpeg) comes back byte for byte.

usage: probe_check.py [outside]  (outside: only the clips whose first frame is
one of the real DNGs kept outside the repository)"""
import json
import re
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
OUTSIDE_DNGS = [('dng/real/emubayer_1024x1024_16bit_minimal.dng', 2097418),
                ('dng/real/axiom_beta_2x2_12bit_framerate.dng', 582),
                ('dng/invalid/stub_38_bytes.dng', 38)]
failures = []

ZIP_HEAD = ['ok', 'fileBytes', 'entries', 'recovered', 'zip64', 'hasComment', 'width', 'height', 'fps',
            'fpsSrc', 'captureFps', 'speedChanged', 'durationMs', 'commentDurationMs', 'frames', 'missing',
            'emptyFrames', 'firstFixed', 'bits', 'rawType', 'quant', 'compression', 'zip', 'framesCompressed',
            'bitrateBps', 'bitrateSrc', 'audio', 'audioRate', 'audioChannels', 'audioBits', 'audioFloat',
            'audioSec']
LIRVO_HEAD = ['ok', 'container', 'fileBytes', 'entries', 'recovered', 'zip64', 'hasComment', 'width',
              'height', 'fps', 'fpsSrc', 'captureFps', 'speedChanged', 'durationMs', 'commentDurationMs',
              'frames', 'missing', 'emptyFrames', 'firstFixed', 'bits', 'rawType', 'quant', 'compression',
              'zip', 'framesCompressed', 'bitrateBps', 'bitrateSrc', 'level', 'k', 'log', 'sliceErr',
              'lostFrames', 'framesTotal', 'cache', 'audio', 'audioPcm', 'audioRate', 'audioChannels',
              'audioBits', 'audioFloat', 'audioSec']
TAIL = ['audioStartSrc', 'audioStartUs', 'index', 'orientation', 'make', 'model', 'thumb', 'thumbW', 'thumbH',
        'thumbFrame', 'thumbRotation', 'thumbWarp', 'thumbErr', 'openMs', 'thumbMs']


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def tool(name, *args):
    r = run([os.path.join(BIN, name)] + [str(a) for a in args])
    if r.returncode != 0:
        raise SystemExit('%s %s failed: %s' % (name, ' '.join(map(str, args)), r.stderr.decode()))


def expected_keys(doc):
    if doc.get('container') == 'lirvo':
        keys = list(LIRVO_HEAD)
        if 'audioStretch' in doc:
            keys.append('audioStretch')
        return keys + TAIL + ['thumbSrc', 'thumbTs']
    keys = list(ZIP_HEAD)
    for opt in ('audioOffsetUs', 'audioStretch'):
        if opt in doc:
            keys.append(opt)
    return keys + TAIL


def probe(path, png, *extra):
    r = run([os.path.join(BIN, 'probe'), path, '--thumb', '256x256', png] + [str(a) for a in extra])
    return r.returncode, r.stdout.decode()


def ffprobe_size(path):
    r = run(['ffprobe', '-v', 'error', '-show_entries', 'stream=width,height', '-of', 'json', path])
    if r.returncode != 0:
        return None
    s = json.loads(r.stdout)['streams'][0]
    return s['width'], s['height']


def media_sizes(paths):
    """The picture size of each file as libavformat reads it, in one ffmpeg
    run (ffprobe takes one file a run, and each run costs half a second)."""
    if not paths:
        return {}
    args = ['ffmpeg', '-hide_banner', '-nostdin']
    for p in paths:
        args += ['-i', p]
    err = run(args).stderr.decode()
    sizes = {}
    for m in re.finditer(r'Stream #(\d+):0[^\n]*?Video: [^\n]*?, (\d+)x(\d+)', err):
        sizes[paths[int(m.group(1))]] = (int(m.group(2)), int(m.group(3)))
    return sizes


def check_fixture(name, path, tmp, pngs):
    png = os.path.join(tmp, name + '.png')
    rc, out = probe(path, png)
    if rc != 0:
        fail('%s: probe exit %d: %s' % (name, rc, out))
        return None
    if run(['jq', '-e', '.ok==1'], input=out.encode()).returncode != 0:
        fail('%s: jq -e .ok==1 refuses %s' % (name, out))
        return None
    keys = json.loads(run(['jq', '-c', 'keys_unsorted'], input=out.encode()).stdout)
    pairs = json.loads(out, object_pairs_hook=lambda p: p)
    doc = dict(pairs)
    if len(pairs) != len(doc):
        fail('%s: a key occurs twice' % name)
    if keys != expected_keys(doc):
        fail('%s: keys %s' % (name, keys))
    size = int(run(['stat', '-c', '%s', path]).stdout)
    if doc['fileBytes'] != size:
        fail('%s: fileBytes %d, stat %d' % (name, doc['fileBytes'], size))
    if doc.get('container') != 'lirvo':
        n = len(run(['zipinfo', '-1', path]).stdout.decode().splitlines())
        if doc['entries'] != n:
            fail('%s: entries %d, zipinfo %d' % (name, doc['entries'], n))
    if doc['thumb'] == 1 and doc.get('thumbSrc', 'develop') == 'develop':
        pngs.append((name, png, (doc['thumbW'], doc['thumbH'])))
    elif doc['thumbErr'] == '':
        fail('%s: no thumbnail and no thumbErr' % name)
    return doc


def rgb_all(items):
    """Each (path, w, h) decoded to RGB24 bytes by one ffmpeg run; None
    where the size does not match."""
    tmp = tempfile.mkdtemp(prefix='probe_rgb_')
    args = ['ffmpeg', '-v', 'error', '-nostdin']
    for p, _, _ in items:
        args += ['-i', p]
    outs = []
    for k in range(len(items)):
        outs.append(os.path.join(tmp, '%d.rgb' % k))
        args += ['-map', '%d:v' % k, '-f', 'rawvideo', '-pix_fmt', 'rgb24', outs[-1]]
    run(args)
    res = []
    for (p, w, h), o in zip(items, outs):
        data = open(o, 'rb').read() if os.path.exists(o) else b''
        res.append(data if len(data) == w * h * 3 else None)
    shutil.rmtree(tmp, ignore_errors=True)
    return res


def quarter_colours(data, w, h):
    """The dominant colour of each quarter (top left, top right, bottom
    left, bottom right): 'R', 'G', 'B' or 'grey'."""
    out = []
    for qy in range(2):
        for qx in range(2):
            s = [0, 0, 0]
            n = 0
            for y in range(qy * h // 2 + h // 8, (qy + 1) * h // 2 - h // 8):
                for x in range(qx * w // 2 + w // 8, (qx + 1) * w // 2 - w // 8):
                    p = (y * w + x) * 3
                    for c in range(3):
                        s[c] += data[p + c]
                    n += 1
            m = [v / n for v in s]
            hi = max(m)
            if hi - min(m) < 0.25 * hi:
                out.append('grey')
            else:
                out.append('RGB'[m.index(hi)])
    return out


def check_rotation(tmp):
    runs = []
    for o in (1, 3, 6, 8):
        dng = os.path.join(tmp, 'q%d.dng' % o)
        z = os.path.join(tmp, 'q%d.zip' % o)
        tool('dngbuild', '--preset', 'min16', '--size', '128x96', '--quadrants', '--orientation', o, dng)
        tool('mkrawzip', z, '--frames', 1, '--first-dng', dng)
        png = os.path.join(tmp, 'q%d.png' % o)
        rc, out = probe(z, png)
        doc = json.loads(out)
        want = {1: 0, 3: 180, 6: 90, 8: 270}[o]
        if doc['thumbRotation'] != want:
            fail('orientation %d: thumbRotation %d' % (o, doc['thumbRotation']))
        tif = os.path.join(tmp, 'q%d.tiff' % o)
        with open(tif, 'wb') as f:
            subprocess.run(['dcraw', '-h', '-T', '-c', dng], stdout=f, check=True)
        runs.append((o, png, tif, (doc['thumbW'], doc['thumbH'])))
    # dcraw turns its picture itself: the sizes and the quarters must agree.
    sizes = media_sizes([t for _, _, t, _ in runs])
    items = []
    for o, png, tif, size in runs:
        if sizes.get(tif) != size:
            fail('orientation %d: dcraw gives %s, probe %s' % (o, sizes.get(tif), size))
        items += [(png, size[0], size[1]), (tif, size[0], size[1])]
    pictures = rgb_all(items)
    for k, (o, png, tif, size) in enumerate(runs):
        a, b = pictures[2 * k], pictures[2 * k + 1]
        if a is None or b is None:
            fail('orientation %d: pictures not readable' % o)
            continue
        qa, qb = quarter_colours(a, *size), quarter_colours(b, *size)
        if qa != qb or sorted(qa) != ['B', 'G', 'R', 'grey']:
            fail('orientation %d: probe quarters %s, dcraw %s' % (o, qa, qb))


def check_preview(tmp):
    jpg = os.path.join(tmp, 'pic.jpg')
    r = run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x176', '-frames:v', '1', jpg])
    if r.returncode != 0:
        fail('ffmpeg cannot make a JPEG')
        return
    clip = os.path.join(tmp, 'pic.lirvo')
    tool('mklirvo', '--preset', 'frames', '--frames', 12, '--preview', jpg, clip)
    out_jpg = os.path.join(tmp, 'out.jpg')
    png = os.path.join(tmp, 'pic.png')
    rc, out = probe(clip, png, '--flags', 4, '--jpeg', out_jpg)
    doc = json.loads(out)
    if run(['cmp', jpg, out_jpg]).returncode != 0:
        fail('--jpeg does not write the embedded picture as stored')
    if ffprobe_size(jpg) != (doc['thumbW'], doc['thumbH']):
        fail('picture size %s, JSON %dx%d' % (ffprobe_size(jpg), doc['thumbW'], doc['thumbH']))
    if doc['thumbSrc'] != 'file' or doc['thumb'] != 1:
        fail('flags 4: thumbSrc %s' % doc['thumbSrc'])
    with open(clip + '.manifest.json') as f:
        frames = json.load(f)['frames']
    at = [i for i, fr in enumerate(frames) if fr['timestamp'] == doc['thumbTs']]
    if not at or doc['thumbFrame'] != at[0]:
        fail('thumbFrame %d, frames stamped %d: %s' % (doc['thumbFrame'], doc['thumbTs'], at))
    rc, out = probe(clip, png, '--flags', 5)
    doc = json.loads(out)
    if doc['thumbSrc'] != 'develop' or media_sizes([png]).get(png) != (doc['thumbW'], doc['thumbH']):
        fail('flags 5: %s' % out)


def make_fixtures(tmp, real_dngs, outside):
    """The clips to probe as (name, path): with outside, only those whose
    first frame is a real DNG."""
    fixtures = []

    def zipped(name, *args):
        p = os.path.join(tmp, name)
        tool('mkrawzip', p, *args)
        fixtures.append((name, p))

    def lirvo(name, *args):
        p = os.path.join(tmp, name)
        tool('mklirvo', '--preset', 'frames', *args, p)
        fixtures.append((name, p))

    if not outside:
        zipped('big.zip', '--frames', 1, '--size', '4000x3000', '--bits', 12)
        zipped('broken3.zip', '--frames', 6, '--size', '64x48', '--damage-at', '0,1,2')
        wav = ['--wav', 4800]
        zipped('comment.zip', '--frames', 4, '--size', '64x48', '--comment-line', 'RawType:raw12',
               '--comment-line', 'DurationMS:167', '--comment-line', 'AvgBitrateBps:123456',
               '--comment-line', 'AudioOffsetUs:2500', *wav)
        zipped('lj92.zip', '--frames', 2, '--size', '64x48', '--ljpeg-first', '--method', 'deflate')
    for path in real_dngs:
        zipped(os.path.basename(path) + '.zip', '--frames', 2, '--first-dng', path)
    if outside:
        return fixtures
    lirvo('short.lirvo', '--frames', 12)
    lirvo('long.lirvo', '--frames', 75)
    lirvo('cut.lirvo', '--frames', 12, '--cut-frame', 9)
    lirvo('badslices.lirvo', '--frames', 12, '--flip-slice', '0:2', '--flip-slice', '1:3')
    for fmt in (1, 2, 3, 4):
        lirvo('sound%d.lirvo' % fmt, '--frames', 12, '--audio-gen', '48000:2:%d' % fmt)
    return fixtures


def main():
    outside = sys.argv[1:] == ['outside']
    if outside:
        real_dngs = testfiles.outside_files(OUTSIDE_DNGS)
    else:
        real_dngs = [testfiles.real_file('dng/real/ml_colorchart_1888x1182_14bit.dng', 3906864)]
    testfiles.require_tools('jq', 'ffprobe', 'ffmpeg', 'zipinfo', 'dcraw', 'cmp')
    tmp = tempfile.mkdtemp(prefix='probe_check_')
    try:
        fixtures = make_fixtures(tmp, real_dngs, outside)

        docs = {}
        pngs = []
        for name, path in fixtures:
            docs[name] = check_fixture(name, path, tmp, pngs)
        # ffprobe for one of them, one ffmpeg run for all.
        if pngs and ffprobe_size(pngs[0][1]) != pngs[0][2]:
            fail('%s: ffprobe reads %s, JSON says %s' % (pngs[0][0], ffprobe_size(pngs[0][1]), pngs[0][2]))
        sizes = media_sizes([p for _, p, _ in pngs])
        for name, p, want in pngs:
            if sizes.get(p) != want:
                fail('%s: ffmpeg reads %s, JSON says %s' % (name, sizes.get(p), want))
        d = docs.get('big.zip')
        if d and (d['thumbW'], d['thumbH']) != (256, 192):
            fail('4000x3000: %dx%d' % (d['thumbW'], d['thumbH']))
        d = docs.get('broken3.zip')
        if d and d['thumbFrame'] != 3:
            fail('broken first three: thumbFrame %d' % d['thumbFrame'])
        d = docs.get('comment.zip')
        if d and (d['rawType'], d['commentDurationMs'], d['bitrateBps'], d['audioOffsetUs'], d['audioStartSrc'],
                  d['audioStartUs'], d['audio']) != ('raw12', 167, 123456, 2500, 1, 2500, 'WAV'):
            fail('comment values: %s' % d)
        d = docs.get('lj92.zip')
        if d and (d['compression'], d['zip']) != ('LJ92', 'DEFLATE'):
            fail('lj92.zip: %s %s' % (d['compression'], d['zip']))
        d = docs.get('cut.lirvo')
        if d and d['recovered'] != 1:
            fail('cut .lirvo: recovered %d' % d['recovered'])
        d = docs.get('badslices.lirvo')
        if d and d['thumbFrame'] != 2:
            fail('bad slices: thumbFrame %d' % d['thumbFrame'])
        for fmt, name in ((1, 's16'), (2, 's24'), (3, 's32'), (4, 'f32')):
            d = docs.get('sound%d.lirvo' % fmt)
            if d and (d['audio'], d['audioPcm'], d['audioStartSrc']) != ('PCM', name, 5):
                fail('sound %d: %s %s %d' % (fmt, d['audio'], d['audioPcm'], d['audioStartSrc']))
        d = docs.get('stub_38_bytes.dng.zip')
        if d and d['thumb'] != 1 and not d['thumbErr'].startswith('frame '):
            fail('stub: thumbErr %s' % d['thumbErr'])
        if not outside:
            check_rotation(tmp)
            check_preview(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print('%d failures' % len(failures))
        return 1
    print('probe checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
