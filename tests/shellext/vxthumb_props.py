"""The property store through the test host, on clips from the project's
writers: every property against the probe, vxconv --info, date and
exiftool; the recording date only for .lirvo clips; numbers read the same
under a decimal-comma locale; the store's refusals."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402

BIN = os.environ['VX_BIN']
HOST = os.path.join(BIN, 'vxthumb_host')

MEDIA, VIDEO = '{64440490-4C8B-11D1-8B70-080036B11A03}', '{64440491-4C8B-11D1-8B70-080036B11A03}'
PHOTO, DATE = '{14B81DA1-0135-4D31-96D9-6CBFC9671A99}', '{2E4B640D-5019-46D8-8881-55414CC5CAA0}'
NAMES = {
    MEDIA + ',3': 'Duration', VIDEO + ',3': 'FrameWidth', VIDEO + ',4': 'FrameHeight', VIDEO + ',6': 'FrameRate',
    VIDEO + ',43': 'TotalBitrate', VIDEO + ',10': 'Compression', MEDIA + ',5': 'SampleRate',
    MEDIA + ',7': 'ChannelCount', MEDIA + ',6': 'SampleSize', PHOTO + ',271': 'CameraManufacturer',
    PHOTO + ',272': 'CameraModel', DATE + ',100': 'DateEncoded',
}
TYPES = {'Duration': 'VT_UI8', 'Compression': 'VT_LPWSTR', 'CameraManufacturer': 'VT_LPWSTR',
         'CameraModel': 'VT_LPWSTR', 'DateEncoded': 'VT_FILETIME'}
FILETIME_UNIX_EPOCH = 116444736000000000
WALL_NS = 1765432109876543210  # 2025-12-11 05:48:29.876543210 UTC

faults = []


def check(cond, what):
    if not cond:
        faults.append(what)


def must(cmd, env=None):
    r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=600)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s' % (' '.join(cmd), r.returncode, r.stderr.strip()))
    return r.stdout


def props(path, *extra, env=None):
    """The host's properties of a clip: ([(name, type, value)] in store order), or exit with its output."""
    out = must([HOST, 'props', path] + list(extra), env=env)
    rows = []
    for line in out.splitlines():
        key, vt, value = (line.split(' ', 2) + [''])[:3]
        if key not in NAMES:
            faults.append('%s: unknown key %s' % (path, key))
            continue
        name = NAMES[key]
        check(vt == TYPES.get(name, 'VT_UI4'), '%s: %s has type %s' % (path, name, vt))
        rows.append((name, vt, value))
    return rows


def lirvo_case(folder):
    # The demonstration clip of `make run`, with a wall-clock time.
    clip = os.path.join(folder, 'demo.lirvo')
    lens = os.path.join(folder, 'lens.json')
    with open(lens, 'w') as f:
        f.write('{"camera_matrix":[500,0,320,0,500,180,0,0,1],"distortion_coeffs":[0.1,0.01,0,0,0.001]}')
    must([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '48', '--size', '640x360', '--rows', '24',
          '--full-area', '--header-field', '4109:I:12', '--meta-field', '6:I:4095', '--meta-field',
          '5:4f:256,256,256,256', '--drop', '10,11', '--audio-gen', '48000:2:1', '--gyro-every', '2',
          '--blob', '4:1:' + lens, '--no-manifest', '--wall-ns', str(WALL_NS), clip])
    probe = json.loads(must([os.path.join(BIN, 'probe'), clip]))
    info = json.loads(must([os.path.join(BIN, 'vxconv'), clip, '--info']).splitlines()[0])
    rows = props(clip)
    got = {name: value for name, _, value in rows}
    want = {
        'Duration': str(round(probe['durationMs'] * 10000)),
        'FrameWidth': str(probe['width']), 'FrameHeight': str(probe['height']),
        'FrameRate': str(round(probe['fps'] * 1000)),
        'TotalBitrate': str(probe['bitrateBps']),
        'Compression': 'lirvo RAW (%s)' % probe['level'],
        'SampleRate': '48000', 'ChannelCount': '2', 'SampleSize': str(probe['audioBits']),
        'CameraManufacturer': 'vxtest', 'CameraModel': 'writer',
    }
    for name, value in want.items():
        check(got.get(name) == value, 'demo.lirvo: %s is %r, want %r' % (name, got.get(name), value))
    check([r[0] for r in rows] == ['Duration', 'FrameWidth', 'FrameHeight', 'FrameRate', 'TotalBitrate',
                                   'Compression', 'SampleRate', 'ChannelCount', 'SampleSize',
                                   'CameraManufacturer', 'CameraModel', 'DateEncoded'],
          'demo.lirvo: store order %s' % [r[0] for r in rows])
    # The converter's view of the same clip.
    check(got.get('FrameWidth') == str(info['w']) and got.get('FrameHeight') == str(info['h']),
          'demo.lirvo: size against vxconv --info %sx%s' % (info['w'], info['h']))
    check(got.get('FrameRate') == '30000' and round(info['fps'] * 1000) == 30000, 'demo.lirvo: 30 fps')
    check(got.get('Compression') == 'lirvo RAW (%s)' % info['level'] == 'lirvo RAW (SQ)', 'demo.lirvo: level')
    check(got.get('SampleRate') == str(info['rate']) and got.get('ChannelCount') == str(info['channels']),
          'demo.lirvo: sound against vxconv --info')
    # The recording date, read back by date(1).
    v = int(got.get('DateEncoded', '0'))
    seconds = (v - FILETIME_UNIX_EPOCH) // 10000000
    printed = must(['date', '-u', '-d', '@%d' % seconds, '+%Y-%m-%d %H:%M:%S']).strip()
    wanted = must(['date', '-u', '-d', '@%d' % (WALL_NS // 1000000000), '+%Y-%m-%d %H:%M:%S']).strip()
    check(printed == wanted == '2025-12-11 05:48:29', 'demo.lirvo: DateEncoded %d prints %s, want %s' %
          (v, printed, wanted))
    check(v == WALL_NS // 100 + FILETIME_UNIX_EPOCH, 'demo.lirvo: DateEncoded %d in 100 ns units' % v)

    # A header without a wall-clock time gives no date.
    nodate = os.path.join(folder, 'nodate.lirvo')
    must([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '4', '--size', '320x180',
          '--wall-ns', '0', '--no-manifest', nodate])
    names = [r[0] for r in props(nodate)]
    check('DateEncoded' not in names and 'FrameWidth' in names, 'nodate.lirvo: %s' % names)


def rawzip_case(folder):
    z = os.path.join(folder, 'x.orvistudio.zip')
    must([os.path.join(BIN, 'mkrawzip'), z, '--frames', '4', '--make', 'ACME', '--model', 'Phone 9',
          '--wav', '48000'])
    first = must(['unzip', '-Z1', z]).splitlines()[0]
    dng = subprocess.run(['unzip', '-p', z, first], capture_output=True, check=True, timeout=600).stdout
    tags = subprocess.run(['exiftool', '-s3', '-Make', '-Model', '-'], input=dng, capture_output=True,
                          check=True, timeout=600).stdout.decode().splitlines()
    got = {name: value for name, _, value in props(z)}
    check('DateEncoded' not in got, 'RAW-ZIP: a recording date %s' % got.get('DateEncoded'))
    check(got.get('Compression') == 'lirvo RAW', 'RAW-ZIP: compression %r' % got.get('Compression'))
    check([got.get('CameraManufacturer'), got.get('CameraModel')] == tags == ['ACME', 'Phone 9'],
          'RAW-ZIP: camera %r %r against exiftool %r' % (got.get('CameraManufacturer'), got.get('CameraModel'), tags))
    check(got.get('SampleRate') == '48000', 'RAW-ZIP: sample rate %r' % got.get('SampleRate'))


def locale_case(folder):
    testfiles.require_locale('de_DE.UTF-8')
    clip = os.path.join(folder, 'ntsc.lirvo')
    must([os.path.join(BIN, 'mklirvo'), '--preset', 'frames', '--frames', '6', '--size', '320x180',
          '--fps', '30000/1001', '--no-manifest', clip])
    for env in (None, dict(os.environ, LC_ALL='de_DE.UTF-8')):
        got = {name: value for name, _, value in props(clip, env=env)}
        check(got.get('FrameRate') == '29970', 'ntsc.lirvo%s: FrameRate %r' %
              (' (de_DE)' if env else '', got.get('FrameRate')))


def refusal_case(folder):
    clip = os.path.join(folder, 'nodate.lirvo')
    short = os.path.join(folder, 'short.lirvo')
    with open(short, 'wb') as f:
        f.write(b'x' * 63)
    for args, want in (([clip, '--mode', '2'], '0x80030005'), ([clip, '--mode', '0x12'], '0x80030005'),
                       ([short], '0x80004005')):
        r = subprocess.run([HOST, 'props'] + args, capture_output=True, text=True, timeout=600)
        check(r.returncode == 1 and r.stdout.strip() == want, 'props %s: exit %d, %r, want %s' %
              (' '.join(args[1:]) or os.path.basename(args[0]), r.returncode, r.stdout.strip(), want))


def main():
    testfiles.require_tools('exiftool', 'unzip', 'date')
    with tempfile.TemporaryDirectory() as folder:
        lirvo_case(folder)
        rawzip_case(folder)
        locale_case(folder)
        refusal_case(folder)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
