#!/usr/bin/python3
"""The README's account of vxconv's events against what vxconv prints.

Runs --info, --cdng of a .lirvo clip and of a RAW-ZIP archive, a failing
export and a failure before the export, and the movie runs on the processor
(CineForm, H.264, HEVC with PQ through the software encoder), then checks: every key an event
printed is documented for that event, every documented key of start,
progress, done and info was printed, every report key printed is documented
and every report key not marked * was printed; the exit codes are those the
README gives.

Usage: vxconv_events_doc.py README.md"""
import json
import os
import re
import subprocess
import sys
import tempfile

BIN = os.environ['VX_BIN']
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def documented(readme):
    """({event: set of keys}, {report key: optional})."""
    text = open(readme, encoding='utf-8').read()
    m = re.search(r'^## Converter events\n(.*?)^## ', text, re.S | re.M)
    if not m:
        raise SystemExit('no "Converter events" section in %s' % readme)
    events, report = {}, {}
    for line in m.group(1).splitlines():
        ev = re.match(r'^- `(\w+)` \u2014 (.*)$', line)
        if ev:
            events[ev.group(1)] = set(re.findall(r'`(\w+)`', ev.group(2)))
            continue
        topic = re.match(r'^- [^:]+: (`.*)$', line)
        if topic:
            for key, star in re.findall(r'`(\w+)`(\*?)', topic.group(1)):
                report[key] = bool(star)
    return events, report


def vxconv(args):
    # HEVC goes through the software encoder where no card's encoder is.
    env = dict(os.environ, VXENC_SOFTWARE_HEVC='1')
    r = subprocess.run([os.path.join(BIN, 'vxconv')] + args, capture_output=True, check=False, timeout=300, env=env)
    evs = []
    for line in r.stdout.decode(errors='replace').splitlines():
        try:
            evs.append(json.loads(line))
        except ValueError:
            check(False, 'not a JSON line: %r' % line[:200])
    return r.returncode, evs


def tool(name, *args):
    r = subprocess.run([os.path.join(BIN, name)] + list(args), capture_output=True, check=False)
    if r.returncode != 0:
        raise SystemExit('%s failed: %s' % (name, r.stderr.decode(errors='replace')))


def main():
    events, report = documented(sys.argv[1])
    seen, seen_report = {}, set()
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, 'c.lirvo')
        tool('mklirvo', '--preset', 'frames', '--frames', '6', '--size', '64x48', '--rows', '48', '--full-area',
             '--audio-gen', '48000:2:1', '--no-manifest', clip)
        bad = os.path.join(tmp, 'bad.lirvo')
        tool('mklirvo', '--preset', 'frames', '--frames', '2', '--size', '64x48', '--rows', '48', '--full-area',
             '--flip-slice', '0', '--flip-slice', '1', '--no-manifest', bad)
        # The movie runs need a frame the CineForm encoder takes.
        movie_clip = os.path.join(tmp, 'm.lirvo')
        tool('mklirvo', '--preset', 'frames', '--frames', '6', '--size', '320x180', '--rows', '180', '--full-area',
             '--audio-gen', '48000:2:1', '--no-manifest', movie_clip)
        archive = os.path.join(tmp, 'z.zip')
        tool('mkrawzip', archive, '--frames', '3', '--size', '64x48')
        out = os.path.join(tmp, 'out')
        runs = [
            ([clip, '--info'], 0),
            ([clip, '-o', out, '--cdng'], 0),
            ([archive, '-o', out, '--cdng'], 0),
            ([bad, '-o', out, '--cdng'], 3),
            ([os.path.join(tmp, 'missing.lirvo'), '-o', out, '--cdng'], 1),
            ([movie_clip, '-o', out, '--cpu'], 0),
            ([movie_clip, '-o', out, '--cpu', '--h264'], 0),
            ([movie_clip, '-o', out, '--cpu', '--hevc', '--hdr', 'pq'], 0),
        ]
        for args, want in runs:
            code, evs = vxconv(args)
            check(code == want, '%s: exit %d, want %d' % (' '.join(args[1:]), code, want))
            for e in evs:
                seen.setdefault(e.get('ev'), set()).update(e.keys())
                if isinstance(e.get('result'), dict):
                    seen_report.update(e['result'].keys())
        code, evs = vxconv([clip, '-o', '', '--cdng'])
        check(code == 2 and not evs, 'usage error: exit %d, %d events' % (code, len(evs)))
    for ev, keys in seen.items():
        check(ev in events, 'event %s is not documented' % ev)
        extra = keys - {'ev'} - events.get(ev, set())
        check(not extra, 'event %s: keys not documented: %s' % (ev, sorted(extra)))
    for ev in ('start', 'progress', 'done', 'info'):
        missing = events.get(ev, set()) - seen.get(ev, set())
        check(not missing, 'event %s: documented keys never printed: %s' % (ev, sorted(missing)))
    undocumented = seen_report - set(report)
    check(not undocumented, 'report keys not documented: %s' % sorted(undocumented))
    unseen = {k for k, optional in report.items() if not optional} - seen_report
    check(not unseen, 'documented report keys never printed: %s' % sorted(unseen))
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('ok: %d events, %d report keys' % (len(seen), len(seen_report)))
    return 0


sys.exit(main())
