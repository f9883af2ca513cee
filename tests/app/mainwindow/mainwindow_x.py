"""Runs the main window's X test (app_mainwindow_x.DISABLED_SizeOnX) on an X
display: the caller's (as under xvfb-run) or a private Xvfb, with Qt's xcb
platform and a scale factor of 1. Exit 77 when Xvfb or xwininfo is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import xvfb_util  # noqa: E402


def main():
    program = sys.argv[1]
    for tool in ("xwininfo",) + (() if os.environ.get("DISPLAY") else ("Xvfb",)):
        if not shutil.which(tool):
            print("%s not installed (package x11-utils / xvfb): window size not checked" % tool)
            return 77
    with xvfb_util.Display() as d, tempfile.TemporaryDirectory() as tmp:
        env = d.env()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_SCALE_FACTOR": "1", "XDG_RUNTIME_DIR": tmp})
        env.pop("QT_SCREEN_SCALE_FACTORS", None)
        env.pop("QT_AUTO_SCREEN_SCALE_FACTOR", None)
        try:
            r = subprocess.run([program, "--gtest_also_run_disabled_tests",
                                "--gtest_filter=app_mainwindow_x.DISABLED_SizeOnX"],
                               env=env, capture_output=True, text=True, timeout=240)
        except subprocess.TimeoutExpired:
            print("the window test did not end within 240 s")
            return 1
        sys.stdout.write(r.stdout + r.stderr)
        if r.returncode != 0 or "[  PASSED  ] 1 test" not in r.stdout:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
