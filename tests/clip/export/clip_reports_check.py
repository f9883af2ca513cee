#!/usr/bin/python3
"""The clip reports of real files through clipdump: for RAW-ZIP clips from
mkrawzip (the report fixture with and without comment and sound, and the
real DNGs as first frames) and .lirvo clips from mklirvo, the
--meta-json and --timeline-json --holes texts pass `jq -e .`, their
`jq -c keys_unsorted` equal the golden key lists, and every key that the MOV
metadata writer looks up occurs exactly once as "key": (the sound keys after
"audio":{). The camera values agree with exiftool's reading of the first
DNG, to the precision they are printed with.

usage: clip_reports_check.py [outside]  (outside: only the clips whose first
frame is one of the real DNGs kept outside the repository)"""
import json
import math
import os
import subprocess
import sys
import tempfile
import zipfile

BIN = os.environ['VX_BIN']
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
OUTSIDE = sys.argv[1:] == ['outside']
if OUTSIDE:
    REAL_DNGS = testfiles.outside_files([('dng/real/emubayer_1024x1024_16bit_minimal.dng', 2097418),
                                         ('dng/real/axiom_beta_2x2_12bit_framerate.dng', 582)])
else:
    REAL_DNGS = [testfiles.real_file('dng/real/ml_colorchart_1888x1182_14bit.dng', 3906864)]
testfiles.require_tools('jq', 'exiftool')
failures = []

META_KEYS = [
    'firstOk', 'make', 'model', 'uniqueModel', 'software', 'reel', 'lensModel', 'cAppVersion',
    'dngVersion', 'width', 'height', 'bps', 'compression', 'tiled', 'orientation', 'iso', 'exposure',
    'fnumber', 'focal', 'frameRate',
    'neutral', 'asShotOk', 'asShotTemp', 'asShotTint', 'warp', 'gainMaps',
    'gps', 'gpsLat', 'gpsLon', 'gpsAlt', 'gpsAltM',
    'comment', 'cWidth', 'cHeight', 'cBps', 'cFps', 'cDurationMs', 'cBitrate', 'cRawType', 'cQuant',
    'cDebayer', 'cAudioStretch', 'cAudioOffset', 'cAudioOffsetUs',
    'nframes', 'zipMethod', 'framesCompressed', 'missing', 'emptyFrames', 'duplicates', 'index', 'gcsv',
    'lens',
    'audioKind', 'audioFormat', 'audioBits', 'audioRate', 'audioChannels', 'audioFrames', 'audioSize',
]
LIRVO_KEYS = ['container', 'vxLevel', 'vxK', 'vxKind', 'vxBits', 'vxLog', 'vxRawBits', 'vxRawLog',
              'vxFramesTotal', 'vxLost']
TIMELINE_KEYS = [
    'frames', 'slots', 'repeats', 'leadFill', 'badFrames', 'goodFrames', 'timeline', 'index', 'fps',
    'fpsNum', 'fpsDen', 'captureFps', 'speedChanged', 'duration', 'fpsi', 'tcFrames', 'tc', 'tcTmcdOk',
    'numbering', 'tcBase',
    'timing', 'timingId', 'gridSlots', 'endUs', 'shotDuration', 'periodUs', 'gaps', 'maxGapUs',
    'audio', 'holes',
]
AUDIO_KEYS = [
    'kind', 'offer', 'reason', 'out', 'entry', 'entryOffset', 'entrySize', 'rate', 'channels', 'format',
    'bits', 'blockAlign', 'dataOffset', 'dataBytes', 'mediaTs', 'mediaDur', 'auCount', 'aot', 'frameLen',
    'asc', 'delay', 'delaySrc', 'padding', 'decoded', 'srcFrames', 'srcDur', 'stretch', 'startSrc',
    'start', 'startSamples', 'pad', 'skip', 'play', 'outFrames', 'timeRef',
]
# What the MOV metadata writer reads.
WRITER_META = ['make', 'model', 'uniqueModel', 'cAppVersion', 'software', 'lensModel', 'focal', 'asShotOk',
               'asShotTemp', 'asShotTint', 'iso', 'exposure', 'width', 'height', 'bps', 'cAudioStretch',
               'warp', 'gps', 'gpsLat', 'gpsLon', 'gpsAlt', 'gpsAltM']
WRITER_LIRVO = ['vxRawBits', 'vxRawLog', 'vxLevel', 'vxK', 'vxLost']
WRITER_TIMELINE = ['captureFps', 'fpsNum', 'fpsDen', 'slots', 'gridSlots', 'goodFrames', 'speedChanged',
                   'frames', 'badFrames', 'leadFill', 'repeats', 'timing', 'gaps']
WRITER_AUDIO = ['kind', 'format', 'bits', 'rate', 'channels']


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, stdin=None):
    r = subprocess.run(cmd, capture_output=True, check=False, input=stdin)
    if r.returncode != 0:
        print('command failed (%d):' % r.returncode, ' '.join(cmd), r.stdout.decode(errors='replace')[:400],
              r.stderr.decode(errors='replace')[:400])
    return r


def jq(args, text):
    return subprocess.run(['jq'] + args, input=text, capture_output=True, check=False)


def report(name, path, timing):
    """Both texts of a clip, checked against jq and the golden lists."""
    r = run([os.path.join(BIN, 'clipdump'), path, '--meta-json'])
    check(r.returncode == 0, name + ': clipdump --meta-json')
    meta = r.stdout
    r = run([os.path.join(BIN, 'clipdump'), path, '--timeline-json', '--holes', '--timing', str(timing)])
    check(r.returncode == 0, name + ': clipdump --timeline-json')
    tl = r.stdout
    lirvo = path.endswith('.lirvo')
    # One jq run per text: it parses the text (-e fails on any error) and
    # lists the keys of the object and of its "audio" object.
    for what, text, golden in (('meta', meta, META_KEYS + (LIRVO_KEYS if lirvo else [])),
                               ('timeline', tl, TIMELINE_KEYS)):
        r = jq(['-e', '-c', '[keys_unsorted, (.audio // {} | keys_unsorted), (.holes | type)]'], text)
        check(r.returncode == 0, '%s %s: jq -e' % (name, what))
        if r.returncode != 0:
            continue
        keys, akeys, holes = json.loads(r.stdout)
        check(keys == golden, '%s %s: keys %s' % (name, what, keys))
        if what == 'timeline':
            check(akeys == AUDIO_KEYS, '%s: audio keys %s' % (name, akeys))
            check(holes == 'array', name + ': holes array')

    mtext, ttext = meta.decode(), tl.decode()
    for k in WRITER_META:
        check(mtext.count('"%s":' % k) == 1, '%s: meta key %s once' % (name, k))
    for k in WRITER_LIRVO:
        check(mtext.count('"%s":' % k) == (1 if lirvo else 0), '%s: meta key %s' % (name, k))
    for k in WRITER_TIMELINE:
        check(ttext.count('"%s":' % k) == 1, '%s: timeline key %s once' % (name, k))
    audio = ttext.split('"audio":{', 1)
    check(len(audio) == 2, name + ': "audio":{ present')
    for k in WRITER_AUDIO:
        check(len(audio) == 2 and audio[1].count('"%s":' % k) == 1, '%s: audio key %s once' % (name, k))
    return json.loads(meta), json.loads(tl)


def close(a, b, digits):
    """a (ours, printed with `digits` significant digits) against b."""
    if b is None:
        return a == 0
    b = float(b)
    if b == 0:
        return a == 0
    return abs(a - b) <= abs(b) * 10 ** (1 - digits) + 1e-12


def first_dng(zpath, out):
    """Writes the archive's first frame to out."""
    with zipfile.ZipFile(zpath) as z:
        first = sorted(n for n in z.namelist() if n.endswith('.dng'))[0]
        with open(out, 'wb') as f:
            f.write(z.read(first))


def exif_agree(name, e, meta):
    """The first frame's values against exiftool -n's reading e."""
    check(meta['make'] == e.get('Make', ''), '%s: make %r vs %r' % (name, meta['make'], e.get('Make')))
    check(meta['model'] == e.get('Model', ''), '%s: model %r vs %r' % (name, meta['model'], e.get('Model')))
    check(meta['iso'] == int(e.get('ISO', 0)), '%s: iso %r vs %r' % (name, meta['iso'], e.get('ISO')))
    check(close(meta['exposure'], e.get('ExposureTime'), 9), '%s: exposure %r vs %r' %
          (name, meta['exposure'], e.get('ExposureTime')))
    check(close(meta['fnumber'], e.get('FNumber'), 4), '%s: fnumber %r vs %r' % (name, meta['fnumber'],
                                                                                 e.get('FNumber')))
    check(close(meta['focal'], e.get('FocalLength'), 4), '%s: focal %r vs %r' % (name, meta['focal'],
                                                                                e.get('FocalLength')))
    pos = e.get('GPSPosition')
    if pos is None:
        check(meta['gps'] == 0, name + ': gps without GPSPosition')
    else:
        lat, lon = (float(v) for v in str(pos).split()[:2])
        check(meta['gps'] == 1, name + ': gps flag')
        check(abs(meta['gpsLat'] - lat) <= 5e-7 and abs(meta['gpsLon'] - lon) <= 5e-7,
              '%s: gps %r,%r vs %r' % (name, meta['gpsLat'], meta['gpsLon'], pos))


FIXTURE = ['--frames', '6', '--drop', '3', '--dng-preset', 'full', '--make', 'A"B\tC', '--model', 'Model',
           '--unique-model', 'A"B\tC Model CODE 12345', '--lens', 'Builder 5.5mm f/1.8', '--iso', '400',
           '--exposure', '0.02', '--fnumber', '1.8', '--focal', '5.5', '--gps', '-33.875,151.2,35.25',
           '--neutral', '0.5,1,0.75']

with tempfile.TemporaryDirectory() as tmp:
    zips = {} if OUTSIDE else {
        'fixture': FIXTURE,
        'fixture-comment-sound': FIXTURE + ['--comment-line', 'RawType:raw12', '--comment-line',
                                            'RawQuantizationType:linear', '--comment-line', 'AppVersion:2.1',
                                            '--wav', '48000'],
    }
    for real in REAL_DNGS:
        zips['real-' + os.path.basename(real).split('_')[0]] = ['--frames', '3', '--first-dng', real]
    metas = {}
    for name, args in zips.items():
        z = os.path.join(tmp, name + '.zip')
        check(run([os.path.join(BIN, 'mkrawzip'), z] + args).returncode == 0, name + ': mkrawzip')
        for timing in ((0, 1) if name.startswith('fixture') else (1,)):
            meta, tl = report('%s timing %d' % (name, timing), z, timing)
        metas[name] = meta
        first_dng(z, os.path.join(tmp, name + '.dng'))
        if name.startswith('fixture'):
            check(meta['make'] == 'A"B\tC', name + ': make decoded')
            check(meta['comment'] == (1 if 'comment' in name else 0), name + ': comment flag')
            check(meta['cRawType'] == ('raw12' if 'comment' in name else ''), name + ': cRawType')
            # Grid timing repeats the frame before the dropped number.
            check(tl['holes'] == [[3, 1, 2, 1]], name + ': holes %r' % tl['holes'])
    r = run(['exiftool', '-j', '-n', '-Make', '-Model', '-ISO', '-ExposureTime', '-FNumber', '-FocalLength',
             '-GPSPosition'] + [os.path.join(tmp, n + '.dng') for n in zips])
    check(r.returncode == 0, 'exiftool')
    if r.returncode == 0:
        for e in json.loads(r.stdout):
            name = os.path.basename(e['SourceFile'])[:-4]
            exif_agree(name, e, metas[name])
    check(r.returncode == 0 and len(json.loads(r.stdout)) == len(zips), 'exiftool read every first frame')
    lirvos = {} if OUTSIDE else {
        'lirvo-clean': ['--preset', 'clean'],
        'lirvo-sound': ['--preset', 'sound'],
        'lirvo-lost': ['--preset', 'clean', '--frames', '10', '--drop', '2,3', '--no-trailer'],
        'lirvo-rawtype1': ['--preset', 'clean', '--header-field', '4109:B:12'],
    }
    for name, args in lirvos.items():
        p = os.path.join(tmp, name + '.lirvo')
        check(run([os.path.join(BIN, 'mklirvo')] + args + ['--no-manifest', p]).returncode == 0,
              name + ': mklirvo')
        meta, tl = report(name, p, 1)
        check(meta['container'] == 'lirvo', name + ': container')
        if name == 'lirvo-lost':
            check(meta['vxLost'] == 2, name + ': vxLost %r' % meta['vxLost'])
        if name == 'lirvo-rawtype1':
            check(meta['vxRawBits'] == 0 and meta['vxRawLog'] == 0, name + ': raw type of one byte')
        if name == 'lirvo-sound':
            check(meta['audioKind'] == 4 and tl['audio']['kind'] == 4, name + ': sound kind')

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
