"""The shared head of the test scripts that run our programs: where the
programs are (VX_BIN), the exit code of a skipped test, the failures found so
far, a run that records a failing program as one, and the closing report."""
import os
import subprocess

BIN = os.environ["VX_BIN"]
SKIP = 77
failures = []


def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        failures.append("%s: exit %d: %s" % (" ".join(args), r.returncode, r.stderr.decode(errors="replace")))
    return r


def report(limit=30):
    """Prints the first limit failures; the script's exit code."""
    for f in failures[:limit]:
        print("FAIL:", f)
    return 1 if failures else 0
