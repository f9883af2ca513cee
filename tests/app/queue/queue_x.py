"""Runs the cases of a window test program (the queue's, the option panel's)
matching a filter on an X display: the caller's (as under xvfb-run) or a
private Xvfb, with Qt's xcb platform and EGL contexts (as the program makes
them). Exit 77 when no X display can be had (package xvfb)."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import xvfb_util  # noqa: E402


def main():
    program, cases = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY") and not shutil.which("Xvfb"):
        print("Xvfb not installed (package xvfb): the cases did not run on X")
        return 77
    with xvfb_util.Display() as d, tempfile.TemporaryDirectory() as tmp:
        env = d.env()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_XCB_GL_INTEGRATION": "xcb_egl", "QT_SCALE_FACTOR": "1",
                    "XDG_RUNTIME_DIR": tmp})
        try:
            r = subprocess.run([program, "--gtest_filter=" + cases], env=env, capture_output=True, text=True,
                               timeout=540)
        except subprocess.TimeoutExpired:
            print("the cases did not end within 540 s")
            return 1
        sys.stdout.write(r.stdout + r.stderr)
        if r.returncode != 0 or "[  PASSED  ]" not in r.stdout:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
