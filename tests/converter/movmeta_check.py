#!/usr/bin/python3
"""The movie's metadata items end to end: movwrite --clip opens a RAW-ZIP
clip of dngbuild frames (a make with a quote and a tab, ISO, exposure, lens,
GPS) and a .lirvo clip with sound and camera texts, queues the items from
the clip and timeline reports and a MovMeta, and writes a short CFHD MOV.
ffprobe lists the com.orvistudio.* keys in their order with the values the
rules predict; ISO, Shutter and the ISO 6709 location agree with exiftool's
reading of the first DNG; mediainfo lists every item."""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

BIN = os.environ['VX_BIN']
failures = []

ORDER = ['DeviceBrand', 'DeviceModel', 'Version', 'Camera', 'FPS', 'RealAvgFPS', 'DroppedFrames', 'TargetFPS',
         'Codec', 'BitDepth', 'BitRate', 'WB', 'Temperature', 'Curve', 'ISO', 'Shutter', 'Source', 'SourceRaw',
         'SourceAudio', 'SourceFrames', 'ConvTiming', 'ConvDebayer', 'ConvFilter', 'ConvSize', 'ConvWB', 'ConvEV',
         'ConvLUT', 'ConvProfile', 'ConvDistortion', 'ConvVignette', 'ConvNR', 'ConvHotPixels', 'ConvCodec',
         'ConvAudio', 'ConvVersion', 'ConvDevice', 'ConvDate', 'GooglePlay', 'HuaweiAppGallery',
         'SamsungGalaxyStore', 'RuStore', 'MicrosoftStore', 'MicrosoftStoreRawConverter']
STORES = ORDER[-6:]
LOCATION = 'com.apple.quicktime.location.ISO6709'

MOVMETA = ['debayer=AHD', 'filter=Catmull-Rom', 'source_width=96', 'source_height=64', 'output_width=96',
           'output_height=64', 'ev=-1.25', 'profile=Rec709', 'warp=100', 'vignette=50', 'gain_map=1',
           'codec_profile=CineForm 422', 'encoder=cfenc sse41', 'depth=10', 'bitrate=12500000',
           'audio_codec=pcm', 'audio_rate=48000', 'software=vxconv 0.1', 'device=Linux, sse41',
           'time_ms=1751371200000']


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, env=None):
    r = subprocess.run(cmd, capture_output=True, check=False, env=env)
    if r.returncode != 0:
        print('command failed (%d):' % r.returncode, ' '.join(cmd), r.stderr.decode(errors='replace')[:400])
    return r


def movie(tmp, name, clip):
    out = os.path.join(tmp, name + '.mov')
    env = dict(os.environ, TZ='UTC')
    r = run([os.path.join(BIN, 'movwrite'), '--clip', clip] +
            [a for kv in MOVMETA for a in ('--movmeta', kv)] + [out], env=env)
    check(r.returncode == 0, name + ': movwrite --clip')
    return out


def items_of(name, out):
    """(key, value) of every item by ffprobe, checked against mediainfo."""
    r = run(['ffprobe', '-v', 'error', '-of', 'json', '-show_entries', 'format_tags', out])
    check(r.returncode == 0, name + ': ffprobe')
    tags = json.loads(r.stdout)['format'].get('tags', {}) if r.returncode == 0 else {}
    items = [(k, v) for k, v in tags.items() if k.startswith('com.orvistudio.') or k == LOCATION]
    lines = run(['mediainfo', out]).stdout.decode().splitlines()
    info = [tuple(p.strip() for p in l.split(' : ', 1)) for l in lines
            if l.startswith('com.orvistudio.') or l.startswith(LOCATION)]
    # mediainfo shows a tab as it is and trims nothing else inside a value;
    # it cuts names at 40 columns.
    same = len(info) == len(items) and all(
        mk == k[:len(mk)] and len(mk) >= min(len(k), 40) and mv == v.strip() for (mk, mv), (k, v) in zip(info, items))
    check(same, '%s: mediainfo lists every item: %s' % (name, info))
    return items


def check_items(name, items, want, present):
    keys = [k[len('com.orvistudio.'):] for k, _ in items if k.startswith('com.orvistudio.')]
    check(keys == [k for k in ORDER if k in present], '%s: keys in order %s' % (name, keys))
    d = dict(items)
    for k, v in want.items():
        key = k if k == LOCATION else 'com.orvistudio.' + k
        check(d.get(key) == v, '%s: %s = %r, want %r' % (name, k, d.get(key), v))
    for k in STORES:
        v = d.get('com.orvistudio.' + k, '')
        check(v.startswith('https://') and len(v) > 8, '%s: store link %s %r' % (name, k, v))
    return d


def iso6709(lat, lon, alt):
    t = '%s%08.5f%s%09.5f' % ('-' if lat < 0 else '+', abs(lat), '-' if lon < 0 else '+', abs(lon))
    if alt is not None:
        t += '%s%06.1fCRSWGS_84' % ('-' if alt < 0 else '+', round(abs(alt)))
    return t + '/'


COMMON = {
    'Codec': 'CineForm 422', 'BitDepth': '10', 'BitRate': '13', 'WB': 'as shot', 'Curve': 'Rec709',
    'ConvDebayer': 'AHD', 'ConvFilter': 'Catmull-Rom', 'ConvSize': '96x64 -> 96x64', 'ConvEV': '-1.25',
    'ConvProfile': 'Rec709: BT.709, SDR, full range', 'ConvVignette': 'GainMap, 50 %', 'ConvNR': 'off',
    'ConvHotPixels': 'off', 'ConvCodec': 'CineForm 422, cfenc sse41, 12.5 Mbit/s, 10 bit',
    'ConvAudio': 'PCM as in archive, 48000 Hz', 'ConvVersion': 'vxconv 0.1', 'ConvDevice': 'Linux, sse41',
    'ConvDate': '2025-07-01T12:00:00+00:00',
}

with tempfile.TemporaryDirectory() as tmp:
    # The RAW-ZIP report fixture: frame 3 dropped.
    z = os.path.join(tmp, 'fixture.zip')
    check(run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '6', '--drop', '3', '--dng-preset', 'full',
               '--make', 'A"B\tC', '--model', 'Model', '--unique-model', 'A"B\tC Model CODE 12345',
               '--lens', 'Builder 5.5mm f/1.8', '--iso', '400', '--exposure', '0.02', '--fnumber', '1.8',
               '--focal', '5.5', '--gps', '-33.875,151.2,35.25', '--neutral', '0.5,1,0.75']).returncode == 0,
          'mkrawzip')
    with zipfile.ZipFile(z) as zf:
        first = sorted(n for n in zf.namelist() if n.endswith('.dng'))[0]
        dng = os.path.join(tmp, 'first.dng')
        with open(dng, 'wb') as f:
            f.write(zf.read(first))
    r = run(['exiftool', '-j', '-n', '-ISO', '-ExposureTime', '-GPSLatitude', '-GPSLongitude', '-GPSAltitude',
             dng])
    e = json.loads(r.stdout)[0] if r.returncode == 0 else {}
    items = items_of('zip', movie(tmp, 'zip', z))
    want = dict(COMMON)
    want.update({
        'DeviceBrand': 'A"B\tC', 'DeviceModel': 'Model / CODE', 'Version': 'dngbuild',
        'Camera': 'ID 12345 | Builder 5.5mm f/1.8', 'FPS': '30', 'RealAvgFPS': '30.0', 'DroppedFrames': '1',
        'ISO': str(e.get('ISO')), 'Shutter': '1/%d' % round(1 / float(e.get('ExposureTime', 1))),
        'Source': 'fixture.zip', 'SourceRaw': '96x64, 12 bit, .lirvo', 'SourceAudio': 'none',
        'SourceFrames': '5 frames -> 5 slots (repeats 0, lead 0, bad 0), shot 29.97 fps, shown 30000/1001 fps',
        'ConvTiming': 'as shot (SENSOR_TIMESTAMP, variable frame rate, 1 gaps)',
        'ConvDistortion': 'WarpRectilinear, per frame',
        LOCATION: iso6709(float(e.get('GPSLatitude', 0)), float(e.get('GPSLongitude', 0)),
                          float(e['GPSAltitude']) if 'GPSAltitude' in e else None),
    })
    check(want['ISO'] == '400' and want['Shutter'] == '1/50', 'exiftool ISO and exposure: %r' % e)
    check(want[LOCATION] == '-33.87500+151.20000+0035.0CRSWGS_84/', 'exiftool GPS: %r' % e)
    d = check_items('zip', items, want, set(ORDER) - {'TargetFPS', 'ConvLUT'})
    check(d.get('com.orvistudio.Temperature', '').endswith('K') or ' ' in d.get('com.orvistudio.Temperature', ''),
          'zip: as-shot temperature %r' % d.get('com.orvistudio.Temperature'))
    check(d.get('com.orvistudio.ConvWB') == 'as shot (%s)' % d.get('com.orvistudio.Temperature'), 'zip: ConvWB')

    # A .lirvo clip with sound and camera texts in its header.
    lv = os.path.join(tmp, 'sound.lirvo')
    check(run([os.path.join(BIN, 'mklirvo'), '--preset', 'clean', '--frames', '12',
               '--header-field', '4097:s:Phone Maker', '--header-field', '4098:s:P1',
               '--header-field', '4104:s:Phone Maker P1 XY-9 0042', '--header-field', '4107:s:Main camera',
               '--header-field', '4192:3dq:48.8583701,2.2944813,35.25,0',
               '--no-manifest', lv]).returncode == 0, 'mklirvo')
    items = items_of('lirvo', movie(tmp, 'lirvo', lv))
    want = dict(COMMON)
    want.update({
        'DeviceBrand': 'Phone Maker', 'DeviceModel': 'P1 / XY-9', 'Camera': 'ID 0042 | Main camera',
        'FPS': '30', 'RealAvgFPS': '30.0', 'DroppedFrames': '0', 'Source': 'sound.lirvo',
        'SourceRaw': '64x32, 10 bit, raw10 linear, .lirvo SQ (k 1)',
        'SourceAudio': '.lirvo PCM 16 bit, 48000 Hz, 2 ch',
        'SourceFrames': '12 frames -> 12 slots (repeats 0, lead 0, bad 0), shot 30 fps, shown 30 fps',
        'ConvTiming': 'as shot (SENSOR_TIMESTAMP, variable frame rate)',
        'ConvDistortion': 'none in source', 'ConvWB': 'as shot',
        LOCATION: '+48.85837+002.29448+0035.0CRSWGS_84/',
    })
    check_items('lirvo', items, want,
                set(ORDER) - {'Version', 'TargetFPS', 'Temperature', 'ConvLUT'} - ({'Shutter', 'ISO'} - {
                    k[len('com.orvistudio.'):] for k, _ in items}))

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
