#!/usr/bin/python3
"""Runs a preview OpenGL test program on a real X display: the caller's
(xvfb-run) or a private Xvfb, Qt on xcb with EGL contexts. Arguments:
[--own-display] (always a private Xvfb: the case reads the screen, which
other tests' windows must not cover), the program, then its own arguments. The program's exit code is the result (77:
no OpenGL 4.3 context could be made, a skip)."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
from xvfb_util import Display  # noqa: E402
import testfiles  # noqa: E402


def main():
    args = sys.argv[1:]
    if args and args[0] == "--own-display":
        args = args[1:]
        os.environ.pop("DISPLAY", None)
    prog = os.path.join(os.environ["VX_BIN"], args[0])
    if not os.environ.get("DISPLAY"):
        testfiles.require_tools("Xvfb")
    with Display() as d:
        env = d.env()
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_XCB_GL_INTEGRATION"] = "xcb_egl"
        run = subprocess.run([prog] + args[1:], env=env, timeout=3000)
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
