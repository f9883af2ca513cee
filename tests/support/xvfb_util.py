"""An X display for the tests: the caller's DISPLAY when one is set (as under
xvfb-run) and reuse is on, else a private Xvfb that picks a free display
number itself (-displayfd), so that tests running in parallel never race for
one, as xvfb-run -a does. The server does not reset when its last client
leaves: it would drop a client connecting meanwhile ("could not connect to
display"), which a test that runs one X tool after another hits under load."""
import os
import select
import shutil
import subprocess


class Display:
    def __init__(self, size="1920x1080x24", reuse=True):
        self.size = size
        self.reuse = reuse
        self.proc = None
        self.name = None

    def __enter__(self):
        if self.reuse and os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]
            return self
        if not shutil.which("Xvfb"):
            raise RuntimeError("Xvfb not installed (package xvfb)")
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-noreset", "-screen", "0", self.size, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], 20)
            chunk = os.read(r, 64) if ready else b""
            if not chunk:
                os.close(r)
                self.__exit__(None, None, None)
                raise RuntimeError("Xvfb did not report a display")
            data += chunk
        os.close(r)
        self.name = ":" + data.decode().strip()
        return self

    def env(self, base=None):
        e = dict(os.environ if base is None else base)
        e["DISPLAY"] = self.name
        return e

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
