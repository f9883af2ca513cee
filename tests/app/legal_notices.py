"""The legal texts beside the built programs, as the About box shows them:
the four files are there, the GNU licences are the version 3 texts, and the
third-party notices name every Qt library that vxconv_app, vxconv and vxdisk
load, so that the Qt note's promise (how to replace Qt, where its sources
are) holds for each of them."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402

BIN = os.environ["VX_BIN"]
LEGAL = os.path.join(BIN, "legal")
PROGRAMS = ("vxconv_app", "vxconv", "vxdisk")
# file -> words its first lines must hold
HEADS = {
    "LICENSE.txt": ("licence agreement",),
    "THIRD-PARTY-NOTICES.txt": ("third-party notices",),
    "LGPL-3.0.txt": ("GNU LESSER GENERAL PUBLIC LICENSE", "Version 3"),
    "GPL-3.0.txt": ("GNU GENERAL PUBLIC LICENSE", "Version 3"),
}
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def read(name):
    try:
        with open(os.path.join(LEGAL, name), encoding="utf-8") as f:
            return f.read()
    except (OSError, UnicodeDecodeError) as e:
        check(False, "%s cannot be read: %s" % (name, e))
        return ""


def qt_libraries(program):
    out = subprocess.run(["ldd", os.path.join(BIN, program)], capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, "ldd %s exit %d: %s" % (program, out.returncode, out.stderr))
    return set(re.findall(r"^\s*(libQt6\w+\.so\.6)\s", out.stdout, re.M))


def main():
    testfiles.require_tools("ldd")
    for name, words in HEADS.items():
        head = read(name)[:400]
        for w in words:
            check(w in head, "%s begins with %r" % (name, w))
    notices = read("THIRD-PARTY-NOTICES.txt")
    seen = set()
    for program in PROGRAMS:
        libs = qt_libraries(program)
        check(bool(libs) or program != "vxconv_app", "vxconv_app loads Qt libraries")
        seen |= libs
    for lib in sorted(seen):
        check(lib in notices, "the notices name %s" % lib)
    print("Qt libraries: " + " ".join(sorted(seen)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
