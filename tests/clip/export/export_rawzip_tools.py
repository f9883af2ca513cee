#!/usr/bin/python3
"""RAW-ZIP clips exported by cdng_export, read back by outside tools.

Frames: a mkrawzip archive with a three-frame gap. exiftool's TimeCodes must
advance one frame per file across the gap; each file must equal its entry
(unzip -p) except the 4 TimeCodes bytes at the offset the export reports and
the blanked private block of the repeats; unprocessed_raw must read every
file; --pipe must give the same bytes; the report must pass jq -e with its
keys in order.

Sound: the generated WAV and every real WAV kept with the sources packed as
the clip's sound. A WAV the clip opens as a PCM entry is rewritten: ffprobe's
time_reference equals the report's timeRef, soxi -s the sound's frames,
ffmpeg's samples those of the source; a source without bext gets one
610-byte bext right before data (wavdump) and a RIFF size 610 larger; the
reserved bytes of a bext come out zero, counted in bextReserved. Any other
sound is copied unchanged."""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402
failures = []

KEYS = ['code', 'err', 'namesFromZip', 'seqBase', 'frames', 'slots', 'repeats', 'leadFill', 'badFrames',
        'timeline', 'index', 'fps', 'fpsi', 'captureFps', 'speedChanged', 'audioStretch', 'tcPatched',
        'tcAbsent', 'dngUnparsed', 'warpFrames', 'warpFull', 'warpChanged', 'warpNoMatch', 'warpPrevDiffers',
        'warpSets', 'bextReserved', 'audio', 'audioWritten', 'audioRate', 'audioChannels', 'audioOffset',
        'audioSize', 'audioStartSrc', 'audioStart', 'timeRef', 'bextAdded', 'wavFixed', 'sidecars',
        'gcsvRenamed', 'files', 'bytes', 'numbering', 'slotBase']


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, check=False, **kw)
    if r.returncode != 0:
        print('command failed (%d): %s' % (r.returncode, ' '.join(cmd)), r.stderr.decode(errors='replace')[-400:])
    return r


def export(zip_path, out_dir, pipe=False):
    """Runs cdng_export; returns (report, file lines by name)."""
    cmd = [os.path.join(BIN, 'cdng_export'), zip_path, out_dir] + (['--pipe'] if pipe else [])
    r = run(cmd)
    check(r.returncode == 0, 'cdng_export %s' % zip_path)
    check(run(['jq', '-e', '.'], input=r.stdout).returncode == 0, 'jq -e on the report of %s' % zip_path)
    pairs = json.loads(r.stdout, object_pairs_hook=lambda p: p)
    check([k for k, _ in pairs] == KEYS, 'report keys in order: %s' % [k for k, _ in pairs])
    files = {}
    for line in r.stderr.decode().splitlines():
        if line.startswith('file '):
            f = dict(w.split('=', 1) for w in line.split()[1:])
            files[f['name']] = f
    return dict(pairs), files


def riff_chunks(data):
    out, pos = [], 12
    while pos + 8 <= len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], 'little')
        out.append((data[pos:pos + 4].decode('latin-1'), pos, size))
        pos += 8 + size + (size & 1)
    return out


def check_frames(tmp):
    z = os.path.join(tmp, 'frames.zip')
    r = run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '8', '--drop', '3,4,5', '--size', '64x48',
             '--fps-tag', '30/1', '--timecode', '01:00:00:00', '--tc-mark', '0:0'])
    check(r.returncode == 0, 'mkrawzip frames')
    out = os.path.join(tmp, 'frames')
    rep, files = export(z, out)
    check(rep['slots'] == 8 and rep['repeats'] == 3 and rep['tcPatched'] == 8, 'frames report %s' % rep)
    names = sorted(n for n in files if n.endswith('.dng'))
    check(len(names) == 8, 'eight DNG files: %s' % names)

    # TimeCodes one frame apart across the gap.
    r = run(['exiftool', '-j', '-TimeCodes'] + [os.path.join(out, n) for n in names])
    tcs = {os.path.basename(e['SourceFile']): e.get('TimeCodes', '') for e in json.loads(r.stdout)}
    counts = []
    for n in names:
        hms, _, ff = tcs[n].partition('.')
        h, m, s = (int(x) for x in hms.split(':'))
        counts.append(((h * 60 + m) * 60 + s) * 30 + int(ff))
    check(counts == list(range(108000, 108008)), 'exiftool TimeCodes %s' % [tcs[n] for n in names])

    # Bytes against the entries: only the TimeCodes and a repeat's private block differ.
    entries = run(['unzip', '-Z1', z]).stdout.decode().split()
    for n in names:
        f = files[n]
        src = run(['unzip', '-p', z, entries[int(f['source'])]]).stdout
        got = open(os.path.join(out, n), 'rb').read()
        tc = int(f['tc'])
        brand = src.find(b'orvistudio\0')
        check(len(got) == len(src) and tc > 0 and brand > 0, '%s: sizes and places' % n)
        r = run(['cmp', '-l', os.path.join(out, n), '/dev/stdin'], input=src)
        for line in r.stdout.decode().split('\n'):
            if not line.strip():
                continue
            pos, new, _ = line.split()
            pos = int(pos) - 1
            in_tc = tc <= pos < tc + 4
            blanked = f['copy'] == '1' and brand <= pos < brand + 256 and int(new, 8) == 0
            check(in_tc or blanked, '%s: byte %d differs' % (n, pos))

    # LibRaw reads every file.
    for n in names:
        r = run(['unprocessed_raw', os.path.join(out, n)])
        check(r.returncode == 0 and os.path.getsize(os.path.join(out, n + '.pgm')) > 64 * 48,
              'unprocessed_raw %s' % n)

    # Through pipes: the same bytes.
    piped = os.path.join(tmp, 'piped')
    export(z, piped, pipe=True)
    for n in files:
        check(run(['cmp', os.path.join(out, n), os.path.join(piped, n)]).returncode == 0, '--pipe %s' % n)


def codec_of(path):
    r = run(['ffprobe', '-v', 'error', '-show_entries', 'stream=codec_name,duration_ts:format_tags=time_reference',
             '-of', 'json', path])
    j = json.loads(r.stdout)
    tags = {k.lower(): v for k, v in j.get('format', {}).get('tags', {}).items()}
    return j['streams'][0], tags


def samples(path, codec):
    return run(['ffmpeg', '-v', 'error', '-i', path, '-f', codec[4:], '-c:a', codec, '-']).stdout


def samples_of(pairs):
    """samples(path, codec) for each (path, codec), from one ffmpeg run (its
    start-up costs more than these files); each alone when that run fails."""
    got = testfiles.ffmpeg_outputs([path for path, _ in pairs],
                                   [['-map', '%d:a' % i, '-f', codec[4:], '-c:a', codec]
                                    for i, (_, codec) in enumerate(pairs)])
    return got if got is not None else [samples(path, codec) for path, codec in pairs]


def check_sound(tmp, src, label):
    d = os.path.join(tmp, label)
    os.makedirs(d)
    z = os.path.join(d, 'c.zip')
    r = run([os.path.join(BIN, 'mkrawzip'), z, '--frames', '3', '--fps-tag', '30/1', '--sound', src + '=audio.wav'])
    check(r.returncode == 0, 'mkrawzip %s' % label)
    rep, files = export(z, os.path.join(d, 'out'))
    wav = os.path.join(d, 'out', rep['seqBase'] + '.wav')
    check(os.path.exists(wav), '%s: %s written' % (label, wav))
    data_in = open(src, 'rb').read()
    data_out = open(wav, 'rb').read()
    if rep['audio'] != 1:
        check(rep['audio'] == 3 and data_in == data_out, '%s: copied unchanged (audio %d)' % (label, rep['audio']))
        return
    stream, tags = codec_of(wav)
    src_stream, _ = codec_of(src)
    check(tags.get('time_reference') == str(rep['timeRef']),
          '%s: time_reference %s, timeRef %d' % (label, tags.get('time_reference'), rep['timeRef']))
    soxi = run(['soxi', '-s', wav]).stdout.decode().strip()
    check(soxi == str(src_stream['duration_ts']), '%s: soxi -s %s / %s' % (label, soxi, src_stream['duration_ts']))
    got, want = samples_of([(wav, stream['codec_name']), (src, src_stream['codec_name'])])
    check(got == want, '%s: samples' % label)
    listing = run([os.path.join(BIN, 'wavdump'), wav]).stdout.decode()
    ids = [line.split()[2][3:] for line in listing.splitlines() if line.startswith('chunk ')]
    cin, cout = riff_chunks(data_in), riff_chunks(data_out)
    before_data = [c[0] for c in cin[:[c[0] for c in cin].index('data')]]
    if 'bext' not in before_data:
        check(rep['bextAdded'] == 1 and ids[-2:] == ['bext', 'data'], '%s: bext before data %s' % (label, ids))
        check([c[0] for c in cout] == before_data + ['bext', 'data'], '%s: chunks %s' % (label, cout))
        tail = len(data_in) - (cin[-1][1] + 8 + cin[-1][2]) if cin[-1][0] == 'data' else None
        if tail == 0 or tail == 1:
            riff_in = int.from_bytes(data_in[4:8], 'little')
            check(int.from_bytes(data_out[4:8], 'little') == riff_in + 610, '%s: RIFF + 610' % label)
    else:
        b_in = next(c for c in cin if c[0] == 'bext')
        b_out = next(c for c in cout if c[0] == 'bext')
        reserved_in = data_in[b_in[1] + 430:b_in[1] + 610]
        check(data_out[b_out[1] + 430:b_out[1] + 610] == bytes(180), '%s: reserved zeroed' % label)
        check(rep['bextReserved'] == sum(1 for x in reserved_in if x), '%s: bextReserved %d' % (label,
                                                                                                rep['bextReserved']))
    check(ids[-1] == 'data', '%s: data last %s' % (label, ids))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        gen = os.path.join(tmp, 'gen.wav')
        run([os.path.join(BIN, 'wavgen'), '--frames', '48000', gen])
        sounds = [(gen, 'generated')]
        for path in testfiles.real_files('wav', '.wav', 6):
            sounds.append((path, os.path.basename(path)[:-4]))
        with concurrent.futures.ThreadPoolExecutor(4) as ex:
            jobs = [ex.submit(check_frames, tmp)] + [ex.submit(check_sound, tmp, s, l) for s, l in sounds]
            for j in jobs:
                j.result()
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
