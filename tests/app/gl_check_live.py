"""The OpenGL check on a real context: app_gl_live makes a desktop OpenGL 4.3
context current on an offscreen surface under X (EGL through Mesa) and prints
the check's result; its renderer must equal glxinfo's on the same display.
Exit 77 (skip) only when no such context can be made."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
from xvfb_util import Display  # noqa: E402
import testfiles  # noqa: E402

SKIP = 77


def main():
    prog = os.path.join(os.environ["VX_BIN"], "app_gl_live")
    testfiles.require_tools("glxinfo", "Xvfb")
    with Display() as d:
        env = d.env()
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_XCB_GL_INTEGRATION"] = "xcb_egl"
        glx = subprocess.run(["glxinfo", "-B"], env=env, capture_output=True, text=True, timeout=60)
        renderer = None
        for line in glx.stdout.splitlines():
            if line.startswith("OpenGL renderer string: "):
                renderer = line[len("OpenGL renderer string: "):]
        run = subprocess.run([prog], env=env, capture_output=True, text=True, timeout=60)
    out = run.stdout
    print(out, end="")
    if run.returncode == SKIP:
        return SKIP
    if run.returncode != 0:
        print("FAIL: app_gl_live exited %d\n%s" % (run.returncode, run.stderr))
        return 1
    fields = dict(line.split(" ", 1) if " " in line else (line, "") for line in out.splitlines())
    errors = []
    if fields.get("usable") != "1":
        errors.append("not usable: problem %r" % fields.get("problem"))
    if fields.get("probed") != "1":
        errors.append("not probed")
    if fields.get("problem", ""):
        errors.append("problem given: %r" % fields["problem"])
    if renderer is None:
        errors.append("glxinfo gave no renderer:\n" + glx.stdout + glx.stderr)
    elif fields.get("renderer") != renderer:
        errors.append("renderer %r, glxinfo says %r" % (fields.get("renderer"), renderer))
    if "llvmpipe" not in fields.get("renderer", "") and renderer and "llvmpipe" in renderer:
        errors.append("expected the llvmpipe renderer")
    for e in errors:
        print("FAIL: " + e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
