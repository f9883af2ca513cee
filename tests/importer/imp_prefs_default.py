#!/usr/bin/python3
"""The default for new clips from the command line: `imp_prefs default
--write` stores a 1024-byte block whose first 16 bytes `xxd` shows as "VXPS",
version 3, length 1024, generation 0, under $XDG_CONFIG_HOME (or ~/.config
without it); `imp_prefs default` reads it back, and a truncated, oversized
or foreign file gives the defaults. Also `imp_prefs texts` for every
language: 34 "key<TAB>text" lines in key order."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

IMP = os.path.join(os.environ['VX_BIN'], 'imp_prefs')
failures = []
KEYS = ['windowTitle', 'sectionPicture', 'labelOutput', 'outputLinear', 'labelLut', 'lutNone',
        'lutChoose', 'lutOff', 'lutNote', 'labelExposure', 'labelWhiteBalance', 'wbAsShot',
        'wbKelvinItem', 'labelTint', 'labelDebayer', 'debayerAhdNr', 'debayerBilinear', 'labelWarp',
        'labelVignette', 'labelCpu', 'labelSaveDefault', 'buttonReset', 'buttonOk', 'buttonCancel',
        'lutUnreadable', 'nrTitle', 'hotTitle', 'nrNoModel', 'nrTooSmall', 'nrNeedsGpu', 'nrDebayer',
        'nrGpuFailedContinue', 'nrGpuFailedExport', 'labelStabilize']
LANGS = ['en', 'ar', 'de', 'es', 'fr', 'hi', 'id', 'it', 'ja', 'ko', 'lv', 'pt', 'ru', 'uk', 'zh_CN']


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def run(args, env):
    p = subprocess.run([IMP] + args, capture_output=True, env=env)
    if p.returncode != 0:
        fail('%s: exit %d: %s' % (' '.join(args), p.returncode, p.stderr.decode(errors='replace')))
        return None
    return json.loads(p.stdout)


def env_with(**kw):
    env = {k: v for k, v in os.environ.items() if k not in ('XDG_CONFIG_HOME', 'HOME')}
    env.update({k: v for k, v in kw.items() if v is not None})
    return env


def check_default(tmp):
    xdg = os.path.join(tmp, 'xdg')
    env = env_with(XDG_CONFIG_HOME=xdg, HOME=os.path.join(tmp, 'nohome'))
    path = os.path.join(xdg, 'orvistudio', 'Premiere', 'Defaults.bin')
    got = run(['default', '--write', 'curve=2,ev=1.5'], env)
    if got and got['file'] != path:
        fail('default file %r, expected %r' % (got['file'], path))
    if not os.path.exists(path):
        fail('no default file at %s' % path)
        return
    if os.path.getsize(path) != 1024:
        fail('default file of %d bytes' % os.path.getsize(path))
    if not shutil.which('xxd'):
        fail('xxd not installed (scripts/install-deps installs it)')
    else:
        head = subprocess.run(['xxd', '-l', '16', path], capture_output=True, text=True).stdout.strip()
        want = '00000000: 5658 5053 0300 0000 0004 0000 0000 0000  VXPS............'
        if head != want:
            fail('xxd -l 16 shows %r' % head)
    got = run(['default'], env)
    if got and (got['settings']['curve'], got['settings']['ev']) != (2, 1.5):
        fail('default read back as %r' % got['settings'])

    good = open(path, 'rb').read()
    for name, data in [('truncated', good[:600]), ('1025 bytes', good + b'\0'),
                       ('foreign', b'VXPT' + good[4:]), ('version 1', good[:4] + b'\1' + good[5:]),
                       ('empty', b'')]:
        with open(path, 'wb') as f:
            f.write(data)
        got = run(['default'], env)
        if got and (got['settings']['curve'], got['settings']['ev'], got['settings']['warp']) != (0, 0, 100):
            fail('%s default file read as %r' % (name, got['settings']))

    # Without XDG_CONFIG_HOME the file lives under ~/.config.
    home = os.path.join(tmp, 'home')
    os.makedirs(home)
    env = env_with(HOME=home)
    run(['default', '--write', 'curve=4,nr=30'], env)
    path = os.path.join(home, '.config', 'orvistudio', 'Premiere', 'Defaults.bin')
    if not os.path.exists(path) or os.path.getsize(path) != 1024:
        fail('no 1024-byte default under ~/.config')
    got = run(['default'], env)
    if got and (got['settings']['curve'], got['settings']['nr']) != (4, 30):
        fail('default under ~/.config read as %r' % got['settings'])


def check_texts():
    for lang in LANGS:
        p = subprocess.run([IMP, 'texts', lang], capture_output=True)
        if p.returncode != 0:
            fail('texts %s: exit %d' % (lang, p.returncode))
            continue
        lines = p.stdout.decode('utf-8').split('\n')
        if lines[-1] != '':
            fail('texts %s: no final line feed' % lang)
        lines = lines[:-1]
        keys = [l.split('\t', 1)[0] for l in lines]
        if keys != KEYS:
            fail('texts %s: keys %r' % (lang, keys))
        if any(len(l.split('\t')) != 2 or not l.split('\t')[1] for l in lines):
            fail('texts %s: a line is not key<TAB>text' % lang)
    ar = subprocess.run([IMP, 'texts', 'ar'], capture_output=True).stdout.decode()
    if not any('\u0600' <= c <= '\u06ff' for c in ar):
        fail('texts ar: no Arabic letters')
    if subprocess.run([IMP, 'texts', 'xx'], capture_output=True).returncode != 2:
        fail('texts xx: an unknown language is not refused')
    en = subprocess.run([IMP, 'texts', 'en'], capture_output=True).stdout
    if subprocess.run([IMP, 'texts', '15'], capture_output=True).stdout != en:
        fail('texts 15: not the English row')


def main():
    with tempfile.TemporaryDirectory() as tmp:
        check_default(tmp)
    check_texts()
    if failures:
        print('%d failures' % len(failures))
        return 1
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
