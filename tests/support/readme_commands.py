#!/usr/bin/python3
"""Runs the commands of README.md as a newcomer would paste them.

Every fenced block of the README says what it holds in its info string:
  sh          commands: run, block after block, by bash (-e -o pipefail) in one
              temporary folder that stands for the clone: `tools` and `tests`
              link to the sources, `build` is a folder of links to the build
              tree's entries (so CTest's own records land in the temporary
              folder), no VX_* variable is set, and the per-user settings
              and cache folders (XDG_CONFIG_HOME, XDG_CACHE_HOME) are inside
              the temporary folder, so no command reads or changes the
              user's own;
  sh not-run  long runs (the whole build or test suite): only `make TARGET`
              lines, each checked with `make -n` in the source tree, not run;
  text        output or syntax, not commands.
Any other block, or one without an info string, fails the test, so no command
escapes it. A failing block is printed with its exit code and output."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SRC = os.environ.get('VX_SRC') or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get('VX_BUILD') or os.path.join(SRC, 'build')
KINDS = ('sh', 'sh not-run', 'text')
BLOCK_TIMEOUT_S = 120


def blocks(text):
    """The fenced blocks as (line number, info string, body)."""
    out = []
    lines = text.split('\n')
    i = 0
    while i < len(lines):
        m = re.match(r'^(\s*)(```+)(.*)$', lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3).strip()
        start = i + 1
        body = []
        i += 1
        while i < len(lines) and not re.match(r'^\s*' + fence + r'\s*$', lines[i]):
            body.append(lines[i][indent:] if lines[i][:indent].isspace() else lines[i].lstrip())
            i += 1
        out.append((start, info, '\n'.join(body) + '\n'))
        i += 1
    return out


def clone_folder(tmp):
    """The temporary folder's links standing for the clone."""
    for name in ('tools', 'tests'):
        os.symlink(os.path.join(SRC, name), os.path.join(tmp, name))
    build = os.path.join(tmp, 'build')
    os.mkdir(build)
    for name in os.listdir(BUILD):
        if name != 'Testing':
            os.symlink(os.path.join(BUILD, name), os.path.join(build, name))


def commands(body):
    return [ln.strip() for ln in body.split('\n') if ln.strip() and not ln.strip().startswith('#')]


def main():
    with open(os.path.join(SRC, 'README.md'), encoding='utf-8') as f:
        found = blocks(f.read())
    problems = []
    run = [b for b in found if b[1] == 'sh']
    for line, info, body in found:
        if info not in KINDS:
            problems.append('README.md:%d: a fenced block must say sh, "sh not-run" or text (says %r)'
                            % (line, info))
        if info == 'sh not-run':
            for cmd in commands(body):
                words = cmd.split('#')[0].split()
                if words[:1] != ['make'] or len(words) < 2:
                    problems.append('README.md:%d: a not-run block holds only make targets: %s' % (line, cmd))
                    continue
                r = subprocess.run(['make', '-n', '-C', SRC] + words[1:], capture_output=True, text=True)
                if r.returncode != 0:
                    problems.append('README.md:%d: %s: make -n fails: %s' % (line, cmd, r.stderr.strip()))
                print('not run (sh not-run): %s' % cmd)
    if not run:
        problems.append('README.md holds no sh block')
    env = {k: v for k, v in os.environ.items() if not k.startswith('VX_')}
    tmp = tempfile.mkdtemp(prefix='vx-readme-')
    try:
        clone_folder(tmp)
        for var, name in (('XDG_CONFIG_HOME', 'config'), ('XDG_CACHE_HOME', 'cache-home')):
            env[var] = os.path.join(tmp, name)
            os.mkdir(env[var])
        for line, _, body in run:
            script = 'set -e -o pipefail\n' + body
            t0 = time.monotonic()
            try:
                r = subprocess.run(['bash', '-c', script], cwd=tmp, env=env, capture_output=True, text=True,
                                   timeout=BLOCK_TIMEOUT_S)
                code, out = r.returncode, r.stdout + r.stderr
            except subprocess.TimeoutExpired:
                code, out = 'timeout after %d s' % BLOCK_TIMEOUT_S, ''
            if code != 0:
                problems.append('README.md:%d: block exits %s:\n%s--- output\n%s' % (line, code, body, out[-3000:]))
            else:
                print('ran README.md:%d (%d commands, %.1f s)' % (line, len(commands(body)), time.monotonic() - t0))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for p in problems:
        print('FAIL: ' + p)
    print('%d blocks run, %d problems' % (len(run), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
