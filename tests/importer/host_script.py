"""What the imp_host script tests share: the failure list, the lines of
the plug-in's log (each checked for the log's shape), and the run of one
named group of checks in a temporary folder. Scripts import it after
putting this folder on sys.path."""
import os
import re
import shutil
import tempfile

LINE = re.compile(r'^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[[0-9]+\] (.*)$')
failures = []


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def log_lines(path):
    """The texts of the log's lines; every line must have the log's shape."""
    if not os.path.exists(path):
        return []
    out = []
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f.read().split('\n')[:-1]:
            m = LINE.match(line)
            if not m:
                fail('log line of the wrong shape: %r' % line)
                continue
            out.append(m.group(1))
    return out


def run_group(script, groups, argv):
    """Runs the group named by argv[1] with a fresh folder; the exit code."""
    group = argv[1] if len(argv) > 1 else ''
    if group not in groups:
        print('usage: %s %s' % (script, '|'.join(groups)))
        return 2
    tmp = tempfile.mkdtemp()
    try:
        groups[group](tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('%d failures' % len(failures))
    return 1 if failures else 0
