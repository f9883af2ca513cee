"""Runs a test program's cases matching a gtest filter (disabled ones too) on
an X display: the caller's (as under xvfb-run) or a private Xvfb, with Qt's
xcb platform and a scale factor of 1.

  run_on_x.py PROGRAM FILTER [--need TOOL]... [--timeout SECONDS]

Exit 77 when Xvfb (without a display) or a needed tool is missing."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xvfb_util  # noqa: E402

PACKAGES = {"Xvfb": "xvfb", "xwininfo": "x11-utils", "xdotool": "xdotool"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("cases")
    ap.add_argument("--need", action="append", default=[])
    ap.add_argument("--timeout", type=int, default=540)
    a = ap.parse_args()
    for tool in a.need + ([] if os.environ.get("DISPLAY") else ["Xvfb"]):
        if not shutil.which(tool):
            print("%s not installed (package %s): %s did not run on X" % (tool, PACKAGES.get(tool, tool), a.cases))
            return 77
    with xvfb_util.Display() as d, tempfile.TemporaryDirectory() as tmp:
        env = d.env()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_SCALE_FACTOR": "1", "XDG_RUNTIME_DIR": tmp})
        env.pop("QT_SCREEN_SCALE_FACTORS", None)
        env.pop("QT_AUTO_SCREEN_SCALE_FACTOR", None)
        try:
            r = subprocess.run([a.program, "--gtest_also_run_disabled_tests", "--gtest_filter=" + a.cases],
                               env=env, capture_output=True, text=True, timeout=a.timeout)
        except subprocess.TimeoutExpired:
            print("the cases did not end within %d s" % a.timeout)
            return 1
        sys.stdout.write(r.stdout + r.stderr)
        if r.returncode != 0 or "[  PASSED  ]" not in r.stdout or "[  PASSED  ] 0 tests" in r.stdout:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
