#!/usr/bin/python3
"""Every test that needs an X server takes a private one that picks its own
display number (-displayfd: xvfb_util.Display, VirtualDisplay in
tests/develop/gpu). A server started on a number found by looking for lock
files (xvfb-run -a) or given outright can be handed to two tests started at
the same moment, and one of them loses its display mid-run. The server is
started with -noreset: one that resets when its last client leaves drops a
client connecting meanwhile. Prints each place that starts one otherwise;
exit 1 when there is any."""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
CODE = ('.py', '.cpp', '.h', '.sh')
BUILD = ('.cmake', 'CMakeLists.txt', 'Makefile')
# xvfb-run as a word in code, or Xvfb given a display number.
QUOTED = re.compile(r'''["']xvfb-run["']|["']Xvfb["']\s*,\s*["']:\d|["']Xvfb\s+:\d''')
# A file starting Xvfb itself (the command as a list of words).
STARTS = re.compile(r'''[\[{(]\s*["']Xvfb["']\s*,\s*["']-''')
COMMAND = re.compile(r'(^|[\s(])xvfb-run(\s|$)|(^|[\s(])Xvfb\s+:\d')


def places(root):
    found = []
    for top in ('tests', 'tools', 'scripts', 'Makefile'):
        path = os.path.join(root, top)
        files = [path] if os.path.isfile(path) else [
            os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs]
        for f in sorted(files):
            code = f.endswith(CODE)
            if not code and not f.endswith(BUILD):
                continue
            with open(f, encoding='utf-8', errors='replace') as h:
                lines = h.readlines()
            for n, line in enumerate(lines, 1):
                if code and STARTS.search(line) and not any('-noreset' in l for l in lines):
                    found.append('%s:%d: Xvfb without -noreset' % (os.path.relpath(f, root), n))
                text = line.strip()
                if text.startswith(('#', '//', '*')):
                    continue
                if (QUOTED if code else COMMAND).search(text):
                    found.append('%s:%d: %s' % (os.path.relpath(f, root), n, text))
    return found


def main():
    found = places(ROOT)
    for p in found:
        print('X server started unsafely:', p)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
