"""vxconv_app started as a user would, under X (Xvfb): the window and the
start-up log lines, and one window per user through the local socket.
Every case gets its own display, settings, log and runtime folders, and
ends the processes it started by their pids.

Usage: app_start.py CASE (window, modes, handover, client, stale, fallback, clients, together,
signal_at_question, folders, tmpdir)."""
import hashlib
import os
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb_util import Display  # noqa: E402

TITLE = "orvistudio RAW Converter"
APP = os.path.join(os.environ["VX_BIN"], "vxconv_app")
# A second start waits at most 500 ms to connect and 2 s to write, then
# exits. The bound on its whole run catches a start that does not hand over
# and stays (it would show its own window and never end); it is wide, as a Qt
# start on a loaded machine took over 9 s on a working build.
HANDOVER_S = 60
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def server_name():
    h = hashlib.sha256(("uid:%d" % os.getuid()).encode()).hexdigest()
    return "orvistudioRAWConverter-" + h[:16]


class Case:
    def __init__(self, display, tmp, runtime=True):
        self.tmp = tmp
        self.log_dir = os.path.join(tmp, "log")
        self.run_dir = os.path.join(tmp, "run")
        os.mkdir(self.run_dir, 0o700)
        self.env = display.env()
        for k in ("VXCONV_MULTI", "VXCONV_SCREEN", "VXCONV_STAND_SCREEN", "VXCONV_LOG", "QT_LOGGING_RULES",
                  "QT_OPENGL", "XDG_RUNTIME_DIR"):
            self.env.pop(k, None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # A folder that does not exist yet: the settings store makes it when it writes.
        self.env["VXCONV_PROFILE_DIR"] = os.path.join(tmp, "profile", "not-yet")
        self.env["VXCONV_LOG_DIR"] = self.log_dir
        if runtime:
            self.env["XDG_RUNTIME_DIR"] = self.run_dir
        self.procs = []

    def socket_path(self):
        return os.path.join(self.env.get("XDG_RUNTIME_DIR") or
                            os.path.join(self.env["TMPDIR"], "vxconv-%d" % os.getuid()), server_name())

    def log(self, name="log.txt"):
        try:
            with open(os.path.join(self.log_dir, name), encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n")[13:] for line in f]
        except OSError:
            return []

    def wait_log(self, text, timeout=20, count=1):
        end = time.time() + timeout
        while time.time() < end:
            if sum(1 for line in self.log() if line.startswith(text)) >= count:
                return True
            time.sleep(0.05)
        return False

    def start_first(self, *args):
        p = subprocess.Popen([APP] + list(args), env=self.env, cwd=self.tmp,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        check(self.wait_log("window shown "), "first instance shows its window")
        return p

    def run(self, *args, timeout=HANDOVER_S + 30):
        t0 = time.time()
        r = subprocess.run([APP] + list(args), env=self.env, cwd=self.tmp, timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r.returncode, time.time() - t0

    def send(self, data, hold=0.0):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.socket_path())
        try:
            s.sendall(data)
        except OSError:
            pass
        time.sleep(hold)
        s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                os.kill(p.pid, signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.kill(p.pid, signal.SIGKILL)
                    p.wait()
        self.procs = []


def case_window(d, tmp):
    with Case(d, tmp) as c:
        p = c.start_first("--log-verbose")
        xw = subprocess.run(["xwininfo", "-display", d.name, "-name", TITLE], capture_output=True, text=True)
        check(xw.returncode == 0 and "Map State: IsViewable" in xw.stdout, "xwininfo finds the window:\n" + xw.stdout + xw.stderr)
        check("Width: 1500" in xw.stdout and "Height: 820" in xw.stdout, "window is 1500x820")
        log = c.log()
        check(log and log[0].startswith(TITLE + " 0.7.0 (") and log[0].endswith(", verbose"), "first line, verbose")
        check("ui: raster (no OpenGL); preview: own child window, OpenGL on first clip; "
              "conversion: GPU, CPU on GPU failure" in log, "ui line")
        shown = [line for line in log if line.startswith("window shown ")]
        check(len(shown) == 1 and shown[0].startswith("window shown 1500x820 on screen "), "shown line: %r" % shown)
        check(p.poll() is None, "still running")
        check(not any(line.startswith("single window: ") for line in log), "listens")
        check(stat.S_IMODE(os.stat(c.run_dir).st_mode) == 0o700, "socket folder 700")
        check(stat.S_ISSOCK(os.stat(c.socket_path()).st_mode), "socket in the runtime folder")


def case_handover(d, tmp):
    with Case(d, tmp) as c:
        first = c.start_first()
        os.makedirs(os.path.join(tmp, "sub"))
        for n in ("a.lirvo", "sub/b.lirvo"):
            open(os.path.join(tmp, n), "wb").close()
        rc, secs = c.run("a.lirvo", "sub/b.lirvo", "--lang", "de")
        check(rc == 0 and secs < HANDOVER_S, "second start exits 0 within %d s (rc %d, %.2f s)" % (HANDOVER_S, rc, secs))
        check(c.wait_log("from a second start: 3 path(s)"), "3 paths (the --lang value counts)")
        check(not os.path.exists(os.path.join(c.log_dir, "log.prev.txt")), "the second start opened no log")
        rc, _ = c.run()
        check(rc == 0, "a start without arguments hands over too")
        check(c.wait_log("from a second start: 0 path(s)"), "0 paths from a start without arguments")
        c.send(b"a\n\nb\n")
        check(c.wait_log("from a second start: 2 path(s)"), "2 paths")
        c.send(b"\n")
        check(c.wait_log("from a second start: 0 path(s)", count=2), "0 paths from a lone line feed")
        c.send(b"\xff\xfe/not-utf8.lirvo\n\xc3\n")
        check(c.wait_log("from a second start: 2 path(s)", count=2), "bytes that are not UTF-8")
        check(first.poll() is None, "first instance still running")


def case_client(d, tmp):
    """The second start's message, byte for byte, read by a stand-in first instance."""
    with Case(d, tmp) as c:
        srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        srv.bind(c.socket_path())
        srv.listen(4)
        srv.settimeout(10)
        names = ["Grüße/ñ.lirvo", "/abs/日本 clip.lirvo", "--log-verbose", "x/../y.lirvo"]
        expected = (os.path.join(tmp, "Grüße/ñ.lirvo") + "\n/abs/日本 clip.lirvo\n" +
                    os.path.join(tmp, "y.lirvo") + "\n").encode()
        for args, want in ((names, expected), ([], b"\n")):
            p = subprocess.Popen([APP] + args, env=c.env, cwd=tmp, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            c.procs.append(p)
            conn, _ = srv.accept()
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            conn.close()
            rc = p.wait(10)
            check(rc == 0, "second start exit 0 (%d)" % rc)
            check(data == want, "message %r, expected %r" % (data, want))
        srv.close()
        check(not os.path.exists(os.path.join(c.log_dir, "log.txt")), "a second start writes no log")


def case_stale(d, tmp):
    with Case(d, tmp) as c:
        first = c.start_first()
        os.kill(first.pid, signal.SIGKILL)
        first.wait()
        check(os.path.exists(c.socket_path()), "the killed instance left its socket")
        # The next start's log must not be mistaken for the killed one's.
        os.remove(os.path.join(c.log_dir, "log.txt"))
        c.start_first()
        log = c.log()
        check(not any(line.startswith("single window: ") for line in log), "listens again: %r" % log)
        rc, secs = c.run("z.lirvo")
        check(rc == 0 and secs < HANDOVER_S, "a third start hands over (rc %d, %.2f s)" % (rc, secs))
        check(c.wait_log("from a second start: 1 path(s)"), "the new first instance got it")


def case_together(d, tmp):
    """Two starts at nearly the same moment, the second one while the first
    still makes its window: one window, which gets the other's file. Before,
    both opened a window, and once the earlier one closed, the later one's
    socket was gone with it and every start opened a window of its own."""
    for i, delay in enumerate((0.0, 0.1, 0.2, 0.3, 0.4, 0.5)):
        sub = os.path.join(tmp, "pair%d" % i)
        os.mkdir(sub)
        with Case(d, sub) as c:
            first = subprocess.Popen([APP], env=c.env, cwd=sub, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            c.procs.append(first)
            time.sleep(delay)
            second = subprocess.Popen([APP, "b.lirvo"], env=c.env, cwd=sub, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            c.procs.append(second)
            check(c.wait_log("window shown "), "%.1f s apart: a window" % delay)
            end = time.time() + HANDOVER_S
            while time.time() < end and first.poll() is None and second.poll() is None:
                time.sleep(0.05)
            running = [p for p in (first, second) if p.poll() is None]
            ended = [p for p in (first, second) if p.poll() is not None]
            check(len(running) == 1 and ended[0].returncode == 0,
                  "%.1f s apart: one window, the other start ends with 0 (%r)" % (delay, [p.poll() for p in (first, second)]))
            if len(running) != 1:
                continue
            check(c.wait_log("from a second start: "), "%.1f s apart: the window got the other start" % delay)
            rc, _ = c.run("c.lirvo")
            check(rc == 0 and c.wait_log("from a second start: 1 path(s)", count=1 if running[0] is second else 2),
                  "%.1f s apart: a later start hands over (%d)" % (delay, rc))


def case_fallback(d, tmp):
    """Without XDG_RUNTIME_DIR the socket lies in a private folder under TMPDIR."""
    with Case(d, tmp, runtime=False) as c:
        c.env["TMPDIR"] = os.path.join(tmp, "t")
        folder = os.path.join(c.env["TMPDIR"], "vxconv-%d" % os.getuid())
        os.makedirs(folder)
        os.chmod(folder, 0o777)
        c.start_first()
        check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "folder made private")
        check(stat.S_ISSOCK(os.stat(c.socket_path()).st_mode), "socket in the private folder")
        rc, _ = c.run("q.lirvo")
        check(rc == 0 and c.wait_log("from a second start: 1 path(s)"), "hands over through it")


def case_clients(d, tmp):
    """Local clients that send too much or nothing at all."""
    with Case(d, tmp) as c:
        first = c.start_first()
        c.send(b"x" * (10 << 20))
        check(c.wait_log("second start: message over 1 MiB dropped"), "10 MiB message dropped")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(c.socket_path())
        s.settimeout(45)
        t0 = time.time()
        try:
            closed = s.recv(1) == b""
        except OSError:
            closed = True
        s.close()
        check(closed and 4 < time.time() - t0 < 40, "silent client closed after about 5 s (%.1f s)" % (time.time() - t0))
        check(c.wait_log("second start: connection closed after 5 s without an end"), "time-out logged")
        c.send(b"/p/one.lirvo\n")
        check(c.wait_log("from a second start: 1 path(s)"), "a good client afterwards")
        check(first.poll() is None, "first instance still running")


def case_modes(d, tmp):
    """The screenshot page starts and keeps its window (a LUT that is a FIFO
    is refused, not waited on, and no settings are written); self-test
    switches start their modes, which end with their own codes."""
    with Case(d, tmp) as c:
        fifo = os.path.join(tmp, "fifo.cube")
        os.mkfifo(fifo)
        p = c.start_first("--stand-shot", "main", "c.lirvo")
        check(c.wait_log("shot: main"), "--stand-shot is --shot: %r" % c.log())
        check(p.poll() is None, "the screenshot window stays")
        c.close()
        p = c.start_first("--shot", "look", "--shot-lut", "fifo.cube", "c.lirvo")
        check(c.wait_log("shot: look lut fifo.cube"), "the LUT is logged: %r" % c.log())
        # The missing clip never shows: the page comes after its wait of about 10 s.
        check(c.wait_log("shot: LUT %s cannot be read, the look has none" % os.path.realpath(fifo), timeout=90),
              "the FIFO is refused: %r" % c.log())
        check(p.poll() is None, "the window stays after the page")
        c.close()
        check(not os.path.exists(c.env["VXCONV_PROFILE_DIR"]), "no settings written")
        rc, _ = c.run("--autotest-texts", "out.txt")
        check(rc == 0, "--autotest-texts ends with 0 (%d)" % rc)
        with open(os.path.join(tmp, "out.txt"), encoding="utf-8") as f:
            check(f.readline() == "title " + TITLE + "\n", "--autotest-texts wrote the window's texts")
        rc, _ = c.run("--autotest", "c.lirvo", "out", "log.txt", "100")
        check(rc == 2, "--autotest of a missing clip ends with 2 (%d)" % rc)
        with open(os.path.join(tmp, "log.txt"), encoding="utf-8") as f:
            check(f.read().startswith("info error "), "--autotest logs why")
        check("exit 2" in c.log(), "exit line")


def case_signal_at_question(d, tmp):
    """A signal while the window asks about a clip's look (its LUT is gone),
    the clip named at the start, before the event loop runs, or handed over
    by a second start: the application closes and ends as for a signal at
    any other time, with 0, and the look file keeps its LUT, which nobody
    chose to turn off."""
    for handed_over in (False, True):
        sub = os.path.join(tmp, "handed" if handed_over else "start")
        os.mkdir(sub)
        with Case(d, sub) as c:
            clip = os.path.join(sub, "a.lirvo")
            subprocess.run([os.path.join(os.environ["VX_BIN"], "mklirvo"), "--preset", "frames", "--frames", "4",
                            "--size", "64x48", "--full-area", "--no-manifest", clip], check=True,
                           stdout=subprocess.DEVNULL)
            gone = os.path.join(sub, "gone.cube")
            with open(clip + ".look.json", "w", encoding="utf-8") as f:
                f.write('{"version": 1, "ev": 0.5, "lut": {"path": "%s", "sha256": "%s"}}' % (gone, "0" * 64))
            p = c.start_first() if handed_over else c.start_first(clip)
            # The handlers are in place once SIGTERM is caught. At the start
            # the question, asked next, runs the first events, and the signal
            # is taken there; a second start's question comes with its line.
            end = time.time() + 20
            caught = 0
            while time.time() < end and not caught & (1 << (signal.SIGTERM - 1)):
                with open("/proc/%d/status" % p.pid, encoding="ascii") as f:
                    caught = int([ln for ln in f if ln.startswith("SigCgt:")][0].split()[1], 16)
                time.sleep(0.05)
            check(caught & (1 << (signal.SIGTERM - 1)), "SIGTERM handled by the application")
            if handed_over:
                rc, _ = c.run(clip)
                check(rc == 0, "the second start hands over (%d)" % rc)
                check(c.wait_log("from a second start: 1 path(s)"), "the clip is handed over")
            os.kill(p.pid, signal.SIGTERM)
            try:
                rc = p.wait(60)
            except subprocess.TimeoutExpired:
                rc = None
            what = "handed over" if handed_over else "at the start"
            check(rc == 0, "%s: ends with 0 after SIGTERM during the question (%r)" % (what, rc))
            log = c.log()
            check("SIGTERM: closing" in log and "exit 0" in log, "%s: signal and exit lines: %r" % (what, log[-4:]))
            with open(clip + ".look.json", encoding="utf-8") as f:
                check(gone in f.read(), "%s: the look file keeps its LUT" % what)


def case_folders(d, tmp):
    """Relative XDG folders are ignored, as the XDG rules say: the log goes
    under HOME's ~/.local/share, and nothing is made in the current folder.
    Before, the log was written to rel/orvistudio/... under the current
    folder (and, without HOME, to /.local/share under the root folder)."""
    with Case(d, tmp) as c:
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        cwd = os.path.join(tmp, "cwd")
        os.mkdir(cwd)
        del c.env["VXCONV_LOG_DIR"]
        c.env["HOME"] = home
        c.env["XDG_DATA_HOME"] = "rel"
        c.env["XDG_CONFIG_HOME"] = "relcfg"
        c.env["XDG_CACHE_HOME"] = "relcache"
        c.log_dir = os.path.join(home, ".local", "share", "orvistudio", TITLE)
        p = subprocess.Popen([APP], env=c.env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        c.procs.append(p)
        check(c.wait_log("window shown "), "the log is under HOME's data folder")
        c.close()
        check(os.listdir(cwd) == [], "nothing in the current folder: %r" % os.listdir(cwd))


def case_tmpdir(d, tmp):
    """Without XDG_RUNTIME_DIR and with a TMPDIR that does not exist, the
    socket folder is not made elsewhere: the log says which folder could not
    be made, and the window opens on its own. Before, the folder was made as
    /vxconv-<uid> in the root folder."""
    root_folder = "/vxconv-%d" % os.getuid()
    was_there = os.path.exists(root_folder)
    with Case(d, tmp, runtime=False) as c:
        missing = os.path.join(tmp, "missing")
        c.env["TMPDIR"] = missing
        c.start_first()
        c.close()
        want = "single window: cannot create %s/vxconv-%d: " % (missing, os.getuid())
        check(any(line.startswith(want) for line in c.log()), "the log names the folder: %r" % c.log()[-4:])
    if not was_there and os.path.exists(root_folder):
        check(False, "%s was made" % root_folder)
        subprocess.run(["rm", "-rf", "--", root_folder])


CASES = {"window": case_window, "modes": case_modes, "handover": case_handover, "client": case_client, "stale": case_stale,
         "fallback": case_fallback, "clients": case_clients, "together": case_together,
         "signal_at_question": case_signal_at_question, "folders": case_folders, "tmpdir": case_tmpdir}


def main():
    name = sys.argv[1]
    for tool in ("Xvfb", "xwininfo"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0:
            print("%s not installed (scripts/install-deps installs it)" % tool)
            return 1
    with tempfile.TemporaryDirectory() as tmp, Display() as d:
        CASES[name](d, tmp)
    print("%d failed" % len(failures) if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
