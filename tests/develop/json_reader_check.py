#!/usr/bin/python3
"""The JSON tokenizer (through `imudump json`) against jq as the independent
reader: 2,000 texts made by Python's json.dumps (depth up to 30, every
escape, numbers of every form, several layouts) and the real lens profiles
give the same value as `jq -cS .` of the file; every truncation of 50 object
or array texts fails, as Python's json rejects each of them too.

Usage: json_reader_check.py [outside]  (outside: only the real lens profiles,
which stay outside the repository; skipped with a line naming each missing
file)."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ['VX_SRC'], 'tests', 'support'))
import testfiles  # noqa: E402

IMUDUMP = os.path.join(os.environ['VX_BIN'], 'imudump')
OUTSIDE = sys.argv[1:] == ['outside']
BATCH = 200
failures = []

# Number spellings json.dumps never writes, put in place of placeholders.
HAND_NUMBERS = ['1E+5', '1e5', '-0', '0.5e-3', '2E-2', '1E400', '-1e400', '4.9e-325', '12345678901234567890123',
                '-0.000000000000000000000000001', '1.0E+2', '0e0', '9007199254740993', '123.456e-789']


def rand_string(rng):
    pool = ['a', 'B', ' ', '"', '\\', '/', '\n', '\r', '\t', '\b', '\f', '\x00', '\x01', '\x1f', '\x7f',
            '\u00e9', '\u0416', '\u20ac', '\uffff', '\U0001F600', '\U0010FFFF', 'key', ':', ',', '{', ']']
    return ''.join(rng.choice(pool) for _ in range(rng.randint(0, 12)))


def rand_number(rng, hand):
    k = rng.randint(0, 9)
    if k == 0:
        return rng.randint(-10, 10)
    if k == 1:
        return rng.randint(-2 ** 70, 2 ** 70)
    if k == 2:
        return rng.choice([0.0, -0.0, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 0.1, 1e22])
    if k == 3:
        i = rng.randrange(len(HAND_NUMBERS))
        hand.append(HAND_NUMBERS[i])
        return '@@num%d@@' % (len(hand) - 1)
    return rng.uniform(-1, 1) * 10.0 ** rng.randint(-320, 307)


def rand_value(rng, depth, max_depth, hand):
    if depth < max_depth and rng.random() < 0.45:
        n = rng.randint(0, 5)
        if rng.random() < 0.5:
            return [rand_value(rng, depth + 1, max_depth, hand) for _ in range(n)]
        return {rand_string(rng): rand_value(rng, depth + 1, max_depth, hand) for _ in range(n)}
    r = rng.random()
    if r < 0.4:
        return rand_number(rng, hand)
    if r < 0.8:
        return rand_string(rng)
    return rng.choice([True, False, None])


def nested(rng, depth, hand):
    """A chain of containers depth deep with random siblings."""
    v = rand_value(rng, 0, 0, hand)
    for _ in range(depth):
        if rng.random() < 0.5:
            v = [rand_value(rng, 30, 30, hand), v]
        else:
            v = {rand_string(rng): v}
    return v


def make_text(rng, i):
    hand = []
    if i % 10 == 0:
        v = nested(rng, rng.randint(20, 30), hand)
    else:
        v = rand_value(rng, 0, rng.randint(0, 8), hand)
        if i % 3 and not isinstance(v, (list, dict)):
            v = [v]
    layout = rng.choice([{}, {'indent': 2}, {'indent': '\t'}, {'separators': (',', ':')},
                         {'separators': (' , ', ' : ')}])
    text = json.dumps(v, ensure_ascii=rng.random() < 0.5, **layout)
    for k, spelling in enumerate(hand):
        text = text.replace('"@@num%d@@"' % k, spelling)
    if rng.random() < 0.3:
        text = rng.choice([' ', '\n', '\t\r\n ']) + text + rng.choice([' ', '\n', '\r\n\t'])
    return text


def imudump_json(files, loc='C'):
    out, err = b'', b''
    for i in range(0, len(files), BATCH):
        r = subprocess.run([IMUDUMP, 'json'] + files[i:i + BATCH], capture_output=True,
                           env=dict(os.environ, LC_ALL=loc))
        out += r.stdout
        err += r.stderr
    return out, err.decode('utf-8', 'replace')


def jq_lines(data=None, files=None):
    r = subprocess.run(['jq', '-cS', '.'] + (files or []), input=data, capture_output=True)
    if r.returncode != 0:
        failures.append('jq failed: %s' % r.stderr.decode()[:200])
    return r.stdout.decode('utf-8', 'replace').splitlines()


def against_jq(files):
    """Every file through imudump (also under de_DE.UTF-8) and through jq."""
    out, err = imudump_json(files)
    if err:
        failures.append('imudump json: %s' % err[:400])
    out_de, _ = imudump_json(files, 'de_DE.UTF-8')
    if out_de != out:
        failures.append('imudump json prints other bytes under de_DE.UTF-8')
    got = jq_lines(data=out)
    want = []
    for i in range(0, len(files), BATCH):
        want += jq_lines(files=files[i:i + BATCH])
    if len(got) != len(want):
        failures.append('%d values from imudump, %d from jq' % (len(got), len(want)))
    for path, g, w in zip(files, got, want):
        if g != w:
            failures.append('%s: imudump %s\n     jq      %s' % (path, g[:300], w[:300]))


def main():
    testfiles.require_tools('jq')
    if OUTSIDE:
        profiles = testfiles.outside_files(testfiles.outside_listed('gyro/lensprofiles'))
        against_jq(profiles)
        for f in failures[:30]:
            print('FAIL', f)
        print('json_reader: %d real lens profiles against jq' % len(profiles))
        return 1 if failures else 0
    rng = random.Random(20240613)
    tmp = tempfile.mkdtemp(prefix='json_reader-')
    try:
        files, texts = [], []
        for i in range(2000):
            text = make_text(rng, i)
            path = os.path.join(tmp, 't%04d.json' % i)
            with open(path, 'w', encoding='utf-8', newline='') as f:
                f.write(text)
            files.append(path)
            texts.append(text)
        against_jq(files)

        # Truncations: every proper prefix of 50 object or array texts.
        chosen = [t.strip() for t in texts if t.strip()[:1] in '{[' and 20 <= len(t.strip()) <= 400][:50]
        if len(chosen) < 50:
            failures.append('only %d texts to truncate' % len(chosen))
        cut_files = []
        for n, text in enumerate(chosen):
            for k in range(len(text)):
                try:
                    json.loads(text[:k])
                    failures.append('python accepts a truncation: %r' % text[:k])
                except ValueError:
                    pass
                path = os.path.join(tmp, 'cut%02d_%04d.json' % (n, k))
                with open(path, 'w', encoding='utf-8', newline='') as f:
                    f.write(text[:k])
                cut_files.append(path)
        out, err = imudump_json(cut_files)
        refused = {line[:-len(': not parsed')] for line in err.splitlines() if line.endswith(': not parsed')}
        if out:
            failures.append('imudump parsed a truncated text: %s' % out[:200])
        missing = [p for p in cut_files if p not in refused]
        if missing:
            failures.append('%d truncations not refused, first %s' % (len(missing), missing[0]))
        print('json_reader: %d texts against jq, %d truncations' % (len(files), len(cut_files)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures[:30]:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
