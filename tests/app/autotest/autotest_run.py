"""vxconv_app's self-test modes run as a script runs them: each case starts
the program under X (a private Xvfb) with `timeout`, its own settings and log
folders and mklirvo clips, beside the fake converter unless the case names
the real one, and checks the exit code, the report lines and the pictures
with real readers (pngcheck, exiftool, ffprobe, ffmpeg).

Usage: autotest_run.py CASE (see CASES)."""
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
from xvfb_util import Display  # noqa: E402
import testfiles  # noqa: E402

SKIP = 77
RUN_S = 120
BUILD = os.environ["VX_BUILD"]
BIN = os.environ["VX_BIN"]
# The program beside the fake converter, and beside a translation that makes
# every text 40 % longer (as "de").
FAKE_APP = os.path.join(BUILD, "app_tests", "autotest", "vxconv_app")
LONG_APP = os.path.join(BUILD, "app_tests", "autotest_long", "vxconv_app")
REAL_APP = os.path.join(BIN, "vxconv_app")
HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "orvistudio RAW Converter"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)
    return cond


def lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().split("\n")
    except OSError:
        return []


def png_ok(path):
    r = subprocess.run(["pngcheck", path], capture_output=True, text=True)
    return check(r.returncode == 0, "pngcheck %s: %s%s" % (os.path.basename(path), r.stdout, r.stderr))


class Run:
    """One folder of clips, settings and logs; every start of the program in
    it runs on the case's display with `timeout`."""

    def __init__(self, display, tmp):
        self.tmp = tmp
        self.env = display.env()
        for k in ("VXCONV_MULTI", "VXCONV_SCREEN", "VXCONV_STAND_SCREEN", "VXCONV_LOG", "QT_LOGGING_RULES",
                  "VXCONV_STAND_ALGO", "VXCONV_STAND_FPS", "VXCONV_SCAN_SLOW_MS", "LANGUAGE", "LC_ALL", "LANG"):
            self.env.pop(k, None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env["QT_XCB_GL_INTEGRATION"] = "xcb_egl"
        self.env["LANG"] = "C.UTF-8"
        self.env["XDG_CONFIG_HOME"] = self.path("config")
        self.env["XDG_DATA_HOME"] = self.path("data")
        self.env["XDG_RUNTIME_DIR"] = self.path("run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.env["VXCONV_PROFILE_DIR"] = self.path("profile")
        self.env["VXCONV_LOG_DIR"] = self.path("log")
        self.env["FAKE_VXCONV_LOG"] = self.path("argv.jsonl")
        # An installed copy's update check goes to the maker's service: these
        # runs reach it only through a proxy that refuses every connection.
        for k in ("NO_PROXY", "no_proxy"):
            self.env.pop(k, None)
        for k in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            self.env[k] = "http://127.0.0.1:9"
        self.scenario({"calls": [{"steps": [], "exit": 0}]})

    def path(self, *rel):
        return os.path.join(self.tmp, *rel)

    def full_device(self):
        """A name in the run's folder for /dev/full: the modes write files
        beside their report (a screenshot at the report's name + ".png"),
        which must land here, not in /dev."""
        link = self.path("full")
        if not os.path.islink(link):
            os.symlink("/dev/full", link)
        return link

    def scenario(self, obj):
        with open(self.path("scenario.json"), "w", encoding="utf-8") as f:
            json.dump(obj, f)
        self.env["FAKE_VXCONV_SCRIPT"] = self.path("scenario.json")
        if os.path.exists(self.path("argv.jsonl")):
            os.remove(self.path("argv.jsonl"))

    def clip(self, rel, frames=8, size="64x48", extra=()):
        out = self.path(rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run([os.path.join(BIN, "mklirvo"), "--preset", "frames", "--frames", str(frames), "--size", size,
                        "--full-area", "--no-manifest", *extra, out], check=True, stdout=subprocess.DEVNULL)
        return out

    def write(self, rel, text):
        out = self.path(rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
        return out

    def app(self, *args, app=FAKE_APP, env=None, file_limit=None):
        """The program's exit code; with file_limit its files may grow to that
        many bytes (as under `ulimit -f`)."""
        e = dict(self.env)
        e.update(env or {})
        limit = None
        if file_limit is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        r = subprocess.run(["timeout", str(RUN_S), app, *args], env=e, cwd=self.tmp, preexec_fn=limit,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        if r.returncode not in (0, 1, 2, 3):
            print(r.stdout[-4000:])
        return r.returncode

    def log(self):
        return [line[13:] for line in lines(self.path("log", "log.txt"))]


def need_gl(run):
    """Skips the case unless a desktop OpenGL 4.3 context can be made here."""
    r = subprocess.run([os.path.join(BIN, "app_gl_live")], env=run.env, capture_output=True, text=True, timeout=RUN_S)
    if r.returncode == SKIP:
        problem = [line[8:] for line in r.stdout.splitlines() if line.startswith("problem ")]
        print("no OpenGL 4.3 context: " + (problem[0] if problem else r.stdout.strip()))
        sys.exit(SKIP)


# A conversion that reports two progress steps and writes its output.
CONVERT_OK = {"steps": [
    {"line": {"ev": "start", "out": "{o}/{name}.mov"}},
    {"line": {"ev": "progress", "done": 2, "total": 4, "fps": 10}},
    {"line": {"ev": "progress", "done": 4, "total": 4, "fps": 10}},
    {"file": "{o}/{name}.mov", "text": "movie"},
    {"line": {"ev": "done", "frames": 4}}], "exit": 0}
# One that waits, half done, until it is cancelled.
CONVERT_WAIT = {"steps": [
    {"line": {"ev": "start", "out": "{o}/{name}.mov"}},
    {"line": {"ev": "progress", "done": 1, "total": 4, "fps": 10}},
    {"line": {"ev": "progress", "done": 2, "total": 4, "fps": 10}},
    {"pause": "cancel"}], "exit": 3}


def case_convert(d, tmp):
    r = Run(d, tmp)
    clip = r.clip("c.lirvo")
    r.scenario({"calls": [CONVERT_OK]})
    rc = r.app("--autotest", clip, r.path("out"), r.path("log.txt"))
    log = lines(r.path("log.txt"))
    check(rc == 0, "one conversion exits 0 (%d): %r" % (rc, log))
    check(log[0].startswith("info 64x48 frames 8 fps ") and log[0].endswith(" audio 0"), "info line: %r" % log[:1])
    check("progress 2 4" in log and "progress 4 4" in log, "progress lines: %r" % log)
    out = r.path("out", "c.mov")
    check(any(x.startswith("finished ok=1 cancelled=0 exists=1 out=" + out + " msg=") for x in log), "finished line: %r" % log)
    png_ok(r.path("log.txt.png"))

    # Cancelled 1 ms after the start: the finished line reports it, exit 1.
    r.scenario({"calls": [CONVERT_WAIT]})
    rc = r.app("--autotest", clip, r.path("out2"), r.path("log2.txt"), "1")
    log = lines(r.path("log2.txt"))
    check(rc == 1, "a cancelled conversion exits 1 (%d)" % rc)
    check(any(x.startswith("finished ok=0 cancelled=1 exists=0 ") for x in log), "cancelled run: %r" % log)

    # Not a clip: one "info error" line and exit 2; a missing queue folder
    # for the log: exit 3 before anything else.
    txt = r.write("x.txt", "text")
    rc = r.app("--autotest", txt, r.path("out3"), r.path("log3.txt"))
    log = [x for x in lines(r.path("log3.txt")) if x]
    check(rc == 2 and len(log) == 1 and log[0].startswith("info error "), "not a clip: %d %r" % (rc, log))
    rc = r.app("--autotest", clip, r.path("out4"), r.path("missing", "log.txt"))
    check(rc == 3, "log in a missing folder exits 3 (%d)" % rc)
    check(not os.path.exists(r.path("out4")), "nothing converted")

    # No converter beside the program: the conversion never starts, and the
    # run ends as a failed one instead of waiting.
    os.makedirs(r.path("alone"))
    alone = shutil.copy(FAKE_APP, r.path("alone", "vxconv_app"))
    rc = r.app("--autotest", clip, r.path("out5"), r.path("log5.txt"), app=alone)
    log = lines(r.path("log5.txt"))
    check(rc == 1, "a conversion that cannot start exits 1 (%d)" % rc)
    check(any(x.startswith("finished ok=0 cancelled=0 exists=0 out= msg=") for x in log), "failed start: %r" % log)

    # An empty output folder: a test run has nobody to answer the folder
    # dialog, so the custom folder stays unset and the outputs go beside the
    # clips, as when the dialog is dismissed. Before, the dialog waited for
    # ever and only `timeout` ended the run.
    r.scenario({"calls": [CONVERT_OK]})
    beside = [r.clip(os.path.join("own%d" % i, "c.lirvo")) for i in (1, 2, 3, 4)]
    rows = [
        # (mode, arguments, report, what each finished conversion's report line starts with)
        ("convert", ["--autotest", beside[0], "", r.path("log6.txt")], r.path("log6.txt"),
         "finished ok=1 cancelled=0 exists=1 out=" + r.path("own1", "c.mov") + " msg="),
        ("remove", ["--autotest-remove", "", r.path("log7.txt"), *beside[1:]], r.path("log7.txt"), "row 0 c -> c.mov"),
    ]
    for mode, args, report, want in rows:
        rc = r.app(*args)
        log = [x for x in lines(report) if x]
        check(rc == 0, "%s with an empty output folder exits 0 (%d): %r" % (mode, rc, log))
        check(want in log or any(x.startswith(want) for x in log), "%s: outputs beside the clip: %r" % (mode, log))
    check(all(os.path.exists(r.path(f, "c.mov")) for f in ("own1", "own2", "own3")), "outputs beside the clips")


def case_convert_real(d, tmp):
    """The real converter beside the program: the MOV reads without a word from ffprobe."""
    testfiles.require_tools("ffprobe")
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", frames=4, size="128x96")
    rc = r.app("--autotest", clip, r.path("out"), r.path("log.txt"), app=REAL_APP)
    log = lines(r.path("log.txt"))
    check(rc == 0, "real conversion exits 0 (%d): %r" % (rc, log))
    mov = r.path("out", "c.mov")
    check(any(x.startswith("finished ok=1 cancelled=0 exists=1 out=" + mov) for x in log), "finished line: %r" % log)
    p = subprocess.run(["ffprobe", "-v", "error", mov], capture_output=True, text=True)
    check(p.returncode == 0 and not p.stdout.strip() and not p.stderr.strip(), "ffprobe -v error: %s%s" % (p.stdout, p.stderr))


def case_batch(d, tmp):
    r = Run(d, tmp)
    clips = [r.clip("c%d.lirvo" % i) for i in (1, 2, 3)]
    r.scenario({"calls": [CONVERT_OK, CONVERT_WAIT, CONVERT_OK]})
    spec = r.write("spec.json", json.dumps({"cancel": {"clip": 1, "at": 0.5}, "folder": r.path("out")}))
    rc = r.app("--autotest-batch", spec, r.path("rep.txt"), *clips)
    rep = lines(r.path("rep.txt"))
    check(rc == 0, "batch exits 0 (%d)" % rc)
    check(any(x.startswith("batch total=3 done=3 ok=2 cancelled=1 failed=0") for x in rep), "batch line: %r" % rep)
    check(sum(1 for x in rep if x.startswith("clip ")) == 3, "three clip lines")
    check(sum(1 for x in rep if x.startswith("args ")) == 3, "three args lines")
    check("cancel at clip 1 frame 2 of 4" in rep, "cancel line: %r" % rep)
    finished = [x for x in rep if x.startswith("finished ")]
    check(len(finished) == 3 and "cancelled=1" in finished[1], "three finished lines: %r" % finished)
    check(any(x.startswith("text ") and x != "text " for x in rep), "status text")
    png_ok(r.path("rep.txt.png"))


def case_batch_cancel_all(d, tmp):
    r = Run(d, tmp)
    clips = [r.clip("c%d.lirvo" % i) for i in (1, 2, 3)]
    r.scenario({"calls": [CONVERT_WAIT, CONVERT_OK]})
    spec = r.write("spec.json", json.dumps({"cancel": {"all": True}, "folder": r.path("out")}))
    rc = r.app("--autotest-batch", spec, r.path("rep.txt"), *clips)
    rep = lines(r.path("rep.txt"))
    check(rc == 0, "batch exits 0 (%d)" % rc)
    check("cancel all at clip 0 frame 2 of 4" in rep, "cancel all line: %r" % rep)
    check(sum(1 for x in rep if x.startswith("finished ")) == 1, "one conversion ran")
    check(any(x.startswith("batch total=1 done=1 ok=0 cancelled=1 failed=0") for x in rep), "batch line: %r" % rep)


def case_batch_specs(d, tmp):
    """Options from specs: bad values are reported and the run goes on;
    unusable specs end with 3 and leave no report; odd values never crash."""
    r = Run(d, tmp)
    clip = r.clip("c.lirvo")
    rows = [
        ({"size": "4k", "convert": False}, ["bad size"]),
        ({"codec": "mpeg2", "convert": False}, ["bad codec"]),
        ({"kind": "video", "codec": "h264", "profile": "nope", "convert": False}, ["bad profile"]),
        ({"encoder": "nvenc0", "convert": False}, ["encoder want nvenc0 got auto"]),
        ({"fps": "17/3", "convert": False}, ["bad fps"]),
        ({"fps": "clip", "size": "orig", "kind": "cdng", "convert": False}, []),
        ({"size": 1080, "kind": ["video"], "lutAnswer": "x", "exists": 3, "unknown": {"a": 1}, "convert": "no"},
         ["bad lutAnswer", "bad exists", "bad size", "bad kind", "bad convert"]),
        ({"cancel": {"clip": 9, "at": 7}, "frame": {"clip": 0, "slot": -1}, "convert": False},
         ["bad cancel", "bad frame"]),
        ({"cancel": "now", "frame": [1], "convert": False}, ["bad cancel", "bad frame"]),
        ({"frame": {"clip": 5, "slot": 0}, "convert": False}, ["bad frame"]),
    ]
    for i, (spec, want) in enumerate(rows):
        path = r.write("spec%d.json" % i, json.dumps(spec))
        rep = r.path("rep%d.txt" % i)
        rc = r.app("--autotest-batch", path, rep, clip)
        got = lines(rep)
        check(rc == 0, "spec %r exits 0 (%d)" % (spec, rc))
        bad = [x for x in got if x.startswith("bad ") or x.startswith("encoder ")]
        check(bad == want, "spec %r: %r, expected %r" % (spec, bad, want))
        check(os.path.exists(rep + ".png"), "picture of spec %r" % spec)
    for i, text in enumerate(["[1, 2]", "", "{}", "{broken", "\"text\""]):
        path = r.write("unusable%d.json" % i, text)
        rep = r.path("unusable%d.txt" % i)
        rc = r.app("--autotest-batch", path, rep, clip)
        check(rc == 3 and not os.path.exists(rep), "spec %r: exit 3 (%d), no report" % (text, rc))
    rc = r.app("--autotest-batch", r.path("spec0.json"), r.path("missing", "rep.txt"), clip)
    check(rc == 3, "report in a missing folder exits 3 (%d)" % rc)
    os.mkfifo(r.path("fifo.json"))
    rc = r.app("--autotest-batch", r.path("fifo.json"), r.path("fifo.txt"), clip)
    check(rc == 3 and not os.path.exists(r.path("fifo.txt")), "a FIFO as spec exits 3 without waiting (%d)" % rc)


def case_batch_frame(d, tmp):
    """The spec's frame is saved as a DNG that exiftool validates."""
    testfiles.require_tools("exiftool")
    r = Run(d, tmp)
    need_gl(r)
    clip = r.clip("c.lirvo", frames=6, size="96x64")
    spec = r.write("spec.json", json.dumps({"frame": {"clip": 0, "slot": 3}, "convert": False}))
    rc = r.app("--autotest-batch", spec, r.path("rep.txt"), clip)
    rep = lines(r.path("rep.txt"))
    check(rc == 0, "batch exits 0 (%d)" % rc)
    frame = [x.split("\t") for x in rep if x.startswith("frame ")]
    check(len(frame) == 1 and frame[0][:2] == ["frame 0", "3"] and frame[0][2].endswith(".dng"), "frame line: %r" % rep)
    if frame and len(frame[0]) > 2 and frame[0][2]:
        v = subprocess.run(["exiftool", "-validate", "-warning", "-a", frame[0][2]], capture_output=True, text=True)
        check(v.returncode == 0 and "Validate" in v.stdout and "Warning" not in v.stdout,
              "exiftool validates the DNG: " + v.stdout + v.stderr)


def case_batch_frame_limit(d, tmp):
    """A frame saved under a file-size limit (ulimit -f) that the DNG passes:
    the save fails and leaves no file, and the program runs on. Before, the
    limit's signal ended the program (exit 153) with a cut DNG left behind."""
    r = Run(d, tmp)
    need_gl(r)
    clip = r.clip("c.lirvo", frames=4, size="2048x1536")
    spec = r.write("spec.json", json.dumps({"frame": {"clip": 0, "slot": 1}, "folder": r.path("out"), "convert": False}))
    rc = r.app("--autotest-batch", spec, r.path("rep.txt"), clip, env={"MESA_SHADER_CACHE_DISABLE": "true"},
               file_limit=1 << 20)
    rep = lines(r.path("rep.txt"))
    check(rc == 0, "the program runs on (%d)" % rc)
    frame = [x.split("\t") for x in rep if x.startswith("frame ")]
    check(len(frame) == 1 and frame[0][:3] == ["frame 0", "1", ""], "frame line without a saved path: %r" % rep)
    left = os.listdir(r.path("out")) if os.path.isdir(r.path("out")) else []
    check(not left, "no DNG left: %r" % left)


def case_batch_frame_killed(d, tmp):
    """A program killed (SIGKILL) while it saves a frame leaves no part of a
    DNG under the frame's name, and the next start saves the frame whole
    under that same name. Before, the file took its name when the save
    began: a kill left it empty or cut short (0 to 18 MiB of 28.6 MiB in the
    runs measured), and the next save moved on to "NAME (1).dng"."""
    testfiles.require_tools("exiftool")
    r = Run(d, tmp)
    need_gl(r)
    clip = r.clip("c.lirvo", frames=3, size="6000x4000")
    out = r.path("out")
    spec = r.write("spec.json", json.dumps({"frame": {"clip": 0, "slot": 1}, "folder": out, "convert": False}))
    os.makedirs(out)
    p = subprocess.Popen([FAKE_APP, "--autotest-batch", spec, r.path("rep.txt"), clip], env=r.env, cwd=tmp,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Killed as soon as the save has made its first file, long before
        # the frame is decoded and written.
        while p.poll() is None and not os.listdir(out):
            time.sleep(0.0005)
    finally:
        if p.poll() is None:
            p.kill()
        p.wait(timeout=RUN_S)
    check(p.returncode == -signal.SIGKILL, "killed while saving (%r)" % p.returncode)
    shown = sorted(x for x in os.listdir(out) if not x.startswith("."))
    check(not shown, "no frame file left by the killed save: %r" % [(x, os.path.getsize(os.path.join(out, x)))
                                                                     for x in shown])
    rc = r.app("--autotest-batch", spec, r.path("rep.txt"), clip)
    rep = lines(r.path("rep.txt"))
    frame = [x.split("\t") for x in rep if x.startswith("frame ")]
    check(rc == 0 and len(frame) == 1 and len(frame[0]) > 2 and os.path.basename(frame[0][2]) == "c_00000001.dng",
          "the next start saves under the frame's own name (%d): %r" % (rc, rep))
    shown = sorted(x for x in os.listdir(out) if not x.startswith("."))
    check(shown == ["c_00000001.dng"], "the one frame file: %r" % shown)
    if shown:
        v = subprocess.run(["exiftool", "-validate", "-warning", "-a", os.path.join(out, shown[0])],
                           capture_output=True, text=True)
        check(v.returncode == 0 and "Validate" in v.stdout and "Warning" not in v.stdout,
              "exiftool validates the DNG: " + v.stdout + v.stderr)


def case_file_limit(d, tmp):
    """Modes run under a file-size limit (ulimit -f) that their small reports
    pass and their pictures do not: a picture that cannot be saved leaves no
    file, and a text dump cut short is no dump (exit 3). Before, each left a
    PNG cut at the limit (pngcheck: "EOF while reading IDAT data") and the
    cut dump exited 0."""
    r = Run(d, tmp)
    clip = r.clip("c.lirvo")
    r.scenario({"calls": [CONVERT_OK]})
    spec = r.write("spec.json", json.dumps({"convert": False}))
    limit = 16 << 10
    rows = [
        # (name, arguments, environment, the run's pictures (all larger than
        # the limit), its report)
        ("drop", ["--autotest-drop", r.path("drop.png"), r.path("drop.txt"), clip], {}, ["drop.png"], "drop.txt"),
        ("batch", ["--autotest-batch", spec, r.path("batch.txt"), clip], {}, ["batch.txt.png"], "batch.txt"),
        ("convert", ["--autotest", clip, r.path("out"), r.path("conv.txt")], {}, ["conv.txt.png"], "conv.txt"),
        ("guide", ["--autotest-guide", r.path("shots"), clip], {"VXCONV_GUIDE_ONLY": "main"}, ["shots/main.png"],
         "shots/main.raw.txt"),
    ]
    for name, args, env, pictures, report in rows:
        rc = r.app(*args, env=env, file_limit=limit)
        check(rc == 0, "%s under the limit exits 0 (%d)" % (name, rc))
        check(os.path.exists(r.path(report)) and os.path.getsize(r.path(report)) > 0,
              "%s: the report is written" % name)
        for picture in pictures:
            if os.path.exists(r.path(picture)):
                png_ok(r.path(picture))
            check(not os.path.exists(r.path(picture)), "%s: no picture %s" % (name, picture))
    # The dump of every text is larger than 2 KiB.
    rc = r.app("--autotest-texts", r.path("t.txt"), clip, file_limit=2048)
    check(rc == 3, "a text dump cut short exits 3 (%d)" % rc)
    rc = r.app("--autotest-texts", r.path("t2.txt"), clip)
    check(rc == 0 and os.path.getsize(r.path("t2.txt")) > 2048, "without the limit the dump is written (%d)" % rc)


def case_report_full(d, tmp):
    """Reports and logs on a device that takes no byte (/dev/full): every
    line is lost, so no mode ends with 0. Before, each ended with 0 and an
    empty report, as a run that went well."""
    r = Run(d, tmp)
    full = r.full_device()
    clip = r.clip("c d \u00e9.lirvo")
    note = r.write("n.txt", "x")
    r.scenario({"calls": [CONVERT_OK]})
    spec = r.write("spec.json", json.dumps({"convert": False}))
    rows = [
        ("convert", ["--autotest", clip, r.path("out"), full]),
        ("batch", ["--autotest-batch", spec, full, clip]),
        ("drop", ["--autotest-drop", r.path("drop.png"), full, clip]),
        ("remove", ["--autotest-remove", r.path("out2"), full, note, note, note]),
        ("i18n", ["--autotest-i18n", r.path("p"), full, clip]),
    ]
    for name, args in rows:
        rc = r.app(*args)
        check(rc == 3, "%s with its report on a full device exits 3 (%d)" % (name, rc))
    # The size step's report is optional: it goes on to its pictures and 0.
    rc = r.app("--autotest-sizes", clip, r.path("s"), full)
    check(rc == 0, "sizes without its report exits 0 (%d)" % rc)
    png_ok(r.path("s.closed.png"))


def case_child_signals(d, tmp):
    """The programs the application starts (the converter, an installer)
    begin with the file-size limit's signal at its default, as they would
    from a shell: the application's own answer to it is not theirs. Before,
    the application ignored the signal and every program it started
    inherited that."""
    r = Run(d, tmp)
    app_dir = r.path("app")
    os.makedirs(app_dir)
    app = os.path.join(app_dir, "vxconv_app")
    shutil.copy(FAKE_APP, app)
    # A converter that notes the signals it was started with ignored.
    seen = r.path("ignored.txt")
    script = r.write("app/vxconv", "#!/bin/sh\n"
                     "if [ \"$1\" = --encoders ]; then echo '{\"list\":[]}'; exit 0; fi\n"
                     "grep '^SigIgn:' /proc/$$/status >> '%s'\n"
                     "exit 1\n" % seen)
    os.chmod(script, 0o755)
    clip = r.clip("c.lirvo")
    spec = r.write("spec.json", json.dumps({"folder": r.path("out")}))
    r.app("--autotest-batch", spec, r.path("rep.txt"), clip, app=app)
    noted = [x for x in lines(seen) if x]
    masks = [int(x.split()[1], 16) for x in noted]
    check(len(masks) == 1, "the converter ran once: %r" % noted)
    check(all(not m & (1 << (signal.SIGXFSZ - 1)) for m in masks), "SIGXFSZ at its default: %r" % noted)


def case_drop(d, tmp):
    r = Run(d, tmp)
    txt = r.write("notes.txt", "not a clip")
    rc = r.app("--autotest-drop", r.path("s.png"), r.path("r.txt"), txt)
    rep = lines(r.path("r.txt"))
    check(rc == 1, "a drop without clips exits 1 (%d)" % rc)
    check("clips 0" in rep, "clips 0: %r" % rep)
    png_ok(r.path("s.png"))

    r.clip("folder/b.lirvo")
    r.clip("folder/sub/a.lirvo")
    rc = r.app("--autotest-drop", r.path("s2.png"), r.path("r2.txt"), r.path("folder"), txt)
    rep = lines(r.path("r2.txt"))
    check(rc == 0, "a drop of a folder of clips exits 0 (%d)" % rc)
    check(rep[:4] == ["enter accepted 1", "clips 2", "  b ok=1", "  a ok=1"], "drop lines: %r" % rep)
    png_ok(r.path("s2.png"))
    rc = r.app("--autotest-drop", r.path("s3.png"), r.path("missing", "r.txt"), txt)
    check(rc == 3, "report in a missing folder exits 3 (%d)" % rc)


def case_texts(d, tmp):
    r = Run(d, tmp)
    clip = r.clip("c.lirvo")
    rc = r.app("--autotest-texts", r.path("t.txt"))
    t = lines(r.path("t.txt"))
    check(rc == 0, "texts exit 0 (%d)" % rc)
    check(t[:2] == ["title " + TITLE, "dir ltr"], "first lines: %r" % t[:2])
    check(not any(x.startswith("item ") for x in t), "no rows without clips")
    rc = r.app("--autotest-texts", r.path("t2.txt"), "--relang", "ar", clip)
    t = lines(r.path("t2.txt"))
    check(rc == 0, "texts with --relang exit 0 (%d)" % rc)
    check(t[:2] == ["title " + TITLE, "dir rtl"], "first lines in Arabic: %r" % t[:2])
    # A list item is dumped as it stands, line feeds of its tooltip included.
    whole = "\n".join(t)
    check(re.search(r"^item c  \u2014  .*37", whole, re.M) is not None and "detail text" in whole,
          "row 0 with its status and detail: %r" % t)
    rc = r.app("--autotest-texts", r.path("missing", "t.txt"))
    check(rc == 3, "texts into a missing folder exit 3 (%d)" % rc)


NINE = ("empty", "drop", "main", "cdng", "video", "about", "about_notices", "about_notices_lsmash", "about_notices_qt")


def case_i18n(d, tmp):
    r = Run(d, tmp)
    clip = r.clip("c.lirvo")
    os.makedirs(r.path("out"))
    rc = r.app("--lang", "ar", "--autotest-i18n", r.path("out", "p"), r.path("r.txt"), clip)
    rep = [x for x in lines(r.path("r.txt")) if x]
    check(rc == 0, "language check exits 0 (%d)" % rc)
    hint = [x for x in rep if x.startswith("hint shown") or x.startswith("drop ")]
    check(hint[:4] == ["hint shown 1", "drop valid accepted 1 highlight 1", "drop invalid accepted 0 highlight 0",
                       "hint shown after clips 0"], "drop-hint lines: %r" % hint)
    check(any(re.match(r"^lang ar_MA dir rtl$", x) for x in rep), "lang line: %r" % [x for x in rep if x.startswith("lang")])
    check(any(x.startswith("module libQt6Widgets.so.6\t/") for x in rep), "module line")
    check(any(x.startswith("module libqxcb.so\t/") for x in rep), "platform plugin line")
    check(any(x.startswith("menu ") for x in rep), "menu lines")
    check("about license LICENSE translated 1" in rep or "about license LICENSE translated 0" in rep, "legal lines")
    check("hint shown after clear 1 clips 0 clear enabled 0" in rep, "clear line: %r" % rep[-3:])
    check(rep and re.match(r"^clipped \d+$", rep[-1]), "ends with clipped: %r" % rep[-1:])
    for suffix in NINE:
        png_ok(r.path("out", "p.%s.png" % suffix))
    rc = r.app("--autotest-i18n", r.path("out", "q"), r.path("missing", "r.txt"))
    check(rc == 3, "report in a missing folder exits 3 (%d)" % rc)


def case_i18n_long(d, tmp):
    """Every text 40 % longer, with a clip shown: the fit check measures the
    longer texts of the window with its clip, and the count at the end is the
    number of problem lines it wrote. (The options panel is widened to its
    least width after every language change and the window grows with its
    panes, so the longer texts get their room and the count comes out 0.)"""
    r = Run(d, tmp)
    clip = r.clip("c.lirvo")
    rc = r.app("--lang", "de", "--autotest-i18n", r.path("p"), r.path("r.txt"), clip, app=LONG_APP)
    rep = [x for x in lines(r.path("r.txt")) if x]
    check(rc == 0, "language check exits 0 (%d)" % rc)
    check("hint shown after clips 0" in rep, "the clip is shown")
    for text in ("button\tConvert allxxxxx\t", "label\tLens distortion correctionxxxxxxxxxxx\t",
                 "combo\tH.264 / HEVC video (MOV)xxxxxxxxxx\t"):
        check(any(x.startswith("w main\t" + text) for x in rep), "the longer text is measured: %r" % text)
    check(any(x.startswith("w video\tcombo\tEvery frame (for editing)xxxxxxxxxx\t") for x in rep),
          "the video options' longer texts are measured")
    check(any(x.startswith("menu Helpxx") for x in rep), "the longer menu texts")
    m = re.match(r"^clipped (\d+)$", rep[-1]) if rep else None
    problems = [x for x in rep if re.match(r"^(main|cdng|video|about): \w+ «.*»: нужно \d+, есть \d+$", x)]
    check(m is not None and len(problems) == int(m.group(1)), "clipped counts the problem lines: %r" % rep[-1:])
    print(rep[-1] if rep else "no report")
    png_ok(r.path("p.main.png"))


def case_sizes(d, tmp):
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", size="4096x2160", frames=2)
    rc = r.app("--autotest-sizes", clip, r.path("p"), r.path("r.txt"))
    rep = [x for x in lines(r.path("r.txt")) if x]
    check(rc == 0, "sizes exit 0 (%d)" % rc)
    items = [x for x in rep if x.startswith("item ")]
    check([x.split("\t")[0] for x in items] == ["item orig", "item uhd", "item 1080"], "three sizes: %r" % items)
    check(not any("\u2066" in x or "\u2069" in x for x in items), "no isolates")
    check(any(x.startswith("enabled 1 current 0 filter ") for x in rep), "state line: %r" % rep)
    check([x for x in rep if x.startswith("down stab")] == ["down stab 0 filter 1", "down stab 1 filter 0",
                                                           "down stab 0 filter 1"], "filter follows stabilisation")
    check(not os.path.exists(clip + ".look.json"), "no look file beside the clip")
    png_ok(r.path("p.closed.png"))
    png_ok(r.path("p.open.png"))


def case_scancancel(d, tmp):
    r = Run(d, tmp)
    clip = r.clip("c.lirvo", frames=300, size="32x16")
    rc = r.app("--autotest-scancancel", clip, "300", env={"VXCONV_SCAN_SLOW_MS": "20"})
    check(rc == 0, "scan cancel exits 0 (%d)" % rc)
    scan = [x for x in r.log() if x.startswith("damage scan: ")]
    check(len(scan) == 1, "one scan line: %r" % scan)


def case_view(d, tmp):
    r = Run(d, tmp)
    need_gl(r)
    clip = r.clip("c.lirvo", frames=12, size="96x64")
    rc = r.app("--autotest-view", clip, "10", r.path("d.raw"), r.path("v.png"), r.path("r.txt"))
    rep = [x for x in lines(r.path("r.txt")) if x]
    check(rc == 0, "view exits 0 (%d): %r" % (rc, rep))
    slot = [x for x in rep if x.startswith("slot ")]
    check(len(slot) == 1 and slot[0].startswith("slot 10 view "), "slot line: %r" % slot)
    check("dump ok " + r.path("d.raw") in rep, "dump line: %r" % rep)
    check(os.path.exists(r.path("d.raw")) and os.stat(r.path("d.raw")).st_size == 96 * 64 * 6, "dump is W*H*6 bytes")
    if shutil.which("ffmpeg"):
        p = subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", "96x64", "-i",
                            r.path("d.raw"), r.path("x.png")], capture_output=True, text=True)
        check(p.returncode == 0, "ffmpeg reads the dump: " + p.stderr)
    png_ok(r.path("v.png"))
    png_ok(r.path("v.png.window.png"))
    # Files the preview does not show: the report says why (before, the line
    # was "preview error " alone). A RAW-ZIP under a clip's name is probed
    # and refused; other names are not taken as clips at all.
    zipped = r.path("z.zip")
    subprocess.run([os.path.join(BIN, "mkrawzip"), zipped, "--frames", "3", "--size", "64x48"], check=True,
                   stdout=subprocess.DEVNULL)
    renamed = r.path("z.lirvo")
    shutil.copyfile(zipped, renamed)
    for i, (what, path, line) in enumerate([("text file", r.write("n.txt", "x"), "preview error no clip is shown"),
                                             ("RAW-ZIP", zipped, "preview error no clip is shown"),
                                             ("RAW-ZIP named .lirvo", renamed, "preview error not .lirvo")]):
        report = r.path("r2-%d.txt" % i)
        rc = r.app("--autotest-view", path, "0", r.path("d2.raw"), r.path("v2.png"), report)
        rep = [x for x in lines(report) if x]
        check(rc == 2 and rep == [line], "%s: exit 2 (%d) %r" % (what, rc, rep))
    check(not os.path.exists(r.path("d2.raw")), "no dump of a file the preview does not show")
    # A frame past the clip's end is never shown (the ruler stops at the last
    # one): no dump, and the report says why (before: "dump error " alone).
    rc = r.app("--autotest-view", clip, "99", r.path("d6.raw"), r.path("v6.png"), r.path("r6.txt"))
    rep = [x for x in lines(r.path("r6.txt")) if x]
    check(rc == 1 and "dump error frame 99 is not shown (shown: 11)" in rep, "frame outside the clip: %d %r" % (rc, rep))
    check(not os.path.exists(r.path("d6.raw")), "no dump for a frame outside the clip")
    rc = r.app("--autotest-view", clip, "0", r.path("d3.raw"), r.path("v3.png"), r.path("missing", "r.txt"))
    check(rc == 3, "report in a missing folder exits 3 (%d)" % rc)
    # A report on a device that takes no byte: the lines are lost, and the
    # run is no success (before: 0).
    full_look = r.write("full.json", json.dumps({"version": 1}))
    full = r.full_device()
    for mode, args in [("view", ["--autotest-view", clip, "3", r.path("d5.raw"), r.path("v5.png"), full]),
                       ("look", ["--autotest-look", clip, "3", full_look, r.path("b5"), full])]:
        rc = r.app(*args)
        check(rc == 3, "%s with its report on a full device exits 3 (%d)" % (mode, rc))

    # A dump cut short by a file-size limit (ulimit -f) that the report
    # passes and the dump (96*64*6 bytes) does not: the dump fails and leaves
    # no file behind, in both modes that dump. Before, a file cut at the
    # limit stayed under the dump's name beside the "dump error" line.
    limit = 8 << 10
    look = r.write("l.json", json.dumps({"version": 1}))
    rows = [
        # (mode, arguments, the dump's path, the exit code of a failed dump)
        ("view", ["--autotest-view", clip, "10", r.path("d4.raw"), r.path("v4.png"), r.path("r4.txt")],
         r.path("d4.raw"), 1),
        ("look", ["--autotest-look", clip, "3", look, r.path("b4"), r.path("r5.txt")], r.path("b4"), 1),
    ]
    for mode, args, dump, failed in rows:
        rc = r.app(*args, file_limit=limit)
        rep = [x for x in lines(args[-1]) if x]
        check(rc == failed, "%s: a dump cut short exits %d (%d): %r" % (mode, failed, rc, rep))
        check(any(x.startswith("dump error") for x in rep), "%s: the report says the dump failed: %r" % (mode, rep))
        check(not os.path.exists(dump), "%s: no dump left (%s bytes)" % (
            mode, os.path.getsize(dump) if os.path.exists(dump) else "-"))


def case_look(d, tmp):
    r = Run(d, tmp)
    need_gl(r)
    clip = r.clip("c.lirvo", frames=6, size="96x64")
    cube = os.path.join(HERE, "identity2.cube")
    look = r.write("l.json", json.dumps({"version": 1, "ev": 0.5, "lut": {"path": cube}}))
    rc = r.app("--autotest-look", clip, "3", look, r.path("b"), r.path("r.txt"))
    rep = lines(r.path("r.txt"))
    check(rc == 0, "look exits 0 (%d): %r" % (rc, rep))
    check(rep[0] == "dump ok", "dump line: %r" % rep[:1])
    check(rep[1].startswith("args ") and "--lut" in rep[1], "args line: %r" % rep[1:2])
    check(os.path.exists(r.path("b")) and os.stat(r.path("b")).st_size == 96 * 64 * 6, "dump is W*H*6 bytes")
    png_ok(r.path("b.png"))
    check(not os.path.exists(clip + ".look.json"), "no look file beside the clip")
    bad = r.write("bad.json", "{broken")
    rc = r.app("--autotest-look", clip, "3", bad, r.path("b2"), r.path("r2.txt"))
    rep = lines(r.path("r2.txt"))
    check(rc == 2 and rep[0].startswith("error "), "unreadable look exits 2 (%d): %r" % (rc, rep[:1]))

    # Looks the preview refuses (a LUT that is gone, one it cannot read):
    # the run has nobody to close the warning, so it reports the refusal
    # and dumps nothing. Before, the warning waited for ever.
    broken = r.write("broken.cube", "LUT_3D_SIZE 2\n0 0 0\nbroken\n")
    for name, lut, reason in [("gone", r.path("gone.cube"), "cannot open the LUT"), ("broken", broken, "line 3: ")]:
        refused = r.write(name + ".json", json.dumps({"version": 1, "lut": {"path": lut}}))
        rc = r.app("--autotest-look", clip, "3", refused, r.path("b" + name), r.path(name + ".txt"))
        rep = [x for x in lines(r.path(name + ".txt")) if x]
        check(rc == 2 and len(rep) == 1 and rep[0].startswith("error look not applied: " + reason),
              "%s LUT: exit 2 (%d) %r" % (name, rc, rep))
        check(not os.path.exists(r.path("b" + name)), "%s LUT: no dump" % name)
    check(not os.path.exists(clip + ".look.json"), "still no look file beside the clip")


def case_play(d, tmp):
    r = Run(d, tmp)
    need_gl(r)
    clip = r.clip("c.lirvo", frames=72, size="64x48", extra=("--fps", "24", "--audio-gen", "48000:2:2"))
    rc = r.app("--autotest-play", clip, "2", r.path("r.txt"))
    check(rc == 0, "play exits 0 (%d)" % rc)
    wall = [x for x in lines(r.path("r.txt.clock")) if x.startswith("wall ")]
    times = [float(x.split()[1]) for x in wall]
    # One line each 500 ms while it plays: 3 to 5 in 2 s on an idle machine;
    # a loaded one that holds the event loop up skips ticks, so only the
    # upper bound and the order are firm.
    print("wall lines: %d" % len(wall))
    check(1 <= len(wall) <= 5 and times == sorted(times) and len(set(times)) == len(times),
          "1 to 5 rising wall lines: %r" % wall)
    rep = lines(r.path("r.txt"))
    check(rep[0].startswith("gl ") and rep[1].startswith("audio ") and re.match(
        r"^needed \d+ shown \d+ late \d+ maxLag [\d.]+ ms$", rep[2]) is not None, "report block: %r" % rep[:3])
    check(rep[4].startswith("player "), "player line")
    rc = r.app("--autotest-play", r.write("n.txt", "x"), "1", r.path("r2.txt"))
    check(rc == 2 and not os.path.exists(r.path("r2.txt")) and not os.path.exists(r.path("r2.txt.clock")),
          "no clip: exit 2, no report (%d)" % rc)


def case_remove(d, tmp):
    r = Run(d, tmp)
    need_gl(r)
    clips = [r.clip("c%d.lirvo" % i) for i in (1, 2, 3)]
    r.scenario({"calls": [{"steps": [{"line": {"ev": "start", "out": "{o}/{name}.mov"}},
                                     {"line": {"ev": "progress", "done": 1, "total": 4, "fps": 10}, "delay_ms": 300},
                                     {"file": "{o}/{name}.mov", "text": "movie"},
                                     {"line": {"ev": "done", "frames": 4}, "delay_ms": 300}], "exit": 0}]})
    rc = r.app("--autotest-remove", r.path("out"), r.path("r.txt"), *clips)
    rep = [x for x in lines(r.path("r.txt")) if x]
    check(rc == 0, "remove exits 0 (%d): %r" % (rc, rep))
    want = ["clips c1 c2 c3", "converting row 0, queued 2, clear enabled 0", "after remove current: clips 3",
            "after remove 2: clips 2, current 0 (c1), queue c2"]
    check(rep[:4] == want, "removal lines: %r" % rep[:4])
    check(any(x.startswith("after remove while playing: clips 1, ") for x in rep), "removed while playing: %r" % rep)
    check(any(x.startswith("after clear while playing: clips 0, playing 0, ") and x.endswith(", hint 1") for x in rep),
          "cleared while playing: %r" % rep)

    # Nothing among the arguments converts: no conversion ever finishes, and
    # the run goes on to its end at once instead of waiting.
    notes = [r.write("n%d.txt" % i, "x") for i in (1, 2, 3)]
    rc = r.app("--autotest-remove", r.path("out2"), r.path("r2.txt"), *notes)
    rep = [x for x in lines(r.path("r2.txt")) if x]
    check(rc == 0, "remove without clips exits 0 (%d): %r" % (rc, rep))
    check(rep[:2] == ["clips ", "converting row -1, queued 0, clear enabled 0"], "no conversion: %r" % rep[:2])
    check(any(x.startswith("after clear while playing: clips 0, playing 0, ") and x.endswith(", hint 1") for x in rep),
          "ends without clips: %r" % rep)


def case_guide(d, tmp):
    """The screenshot tour without clips and without an area that has the
    given name: the folder is made, the tour waits for a clip in vain and
    ends with an empty shot list (the tour itself: tests/app/guide)."""
    r = Run(d, tmp)
    rc = r.app("--autotest-guide", r.path("shots", "deeper"), env={"VXCONV_GUIDE_ONLY": "none"})
    check(os.path.isdir(r.path("shots", "deeper")), "the guide's folder is made")
    check(rc == 0, "the tour ends with 0 (%d)" % rc)
    check(os.path.exists(r.path("shots", "deeper", "shots.txt")) and
          os.path.getsize(r.path("shots", "deeper", "shots.txt")) == 0, "an empty shot list")


def children(pid):
    """The pids of the living processes whose parent is pid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid …", where comm may hold blanks and brackets.
        fields = stat[stat.rfind(b")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != b"Z":
            found.append(int(name))
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:].split()[0] != b"Z"


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode(errors="replace").split("\0")
    except OSError:
        return []


# A converter that has written part of its output and then runs on until it
# is stopped.
CONVERT_HELD = {"steps": [
    {"line": {"ev": "start", "out": "{o}/{name}.mov"}},
    {"file": "{o}/{name}.mov", "text": "partial"},
    {"line": {"ev": "progress", "done": 2, "total": 4, "fps": 10}},
    {"pause": "cancel"}], "exit": 3}


def case_signal(d, tmp):
    """Ended by a signal during a conversion, the program ends the converter
    and removes its partial output, as closing the window does, and exits
    instead of leaving the converter running on its own."""
    r = Run(d, tmp)
    r.scenario({"calls": [CONVERT_HELD]})
    r.env["QT_QPA_PLATFORM"] = "offscreen"
    small = r.clip("small.lirvo")
    # The real converter holds once half of the clip is done.
    held = r.clip("held.lirvo", frames=24, size="128x96")
    rows = [
        (signal.SIGTERM, FAKE_APP, small, {}),
        (signal.SIGINT, FAKE_APP, small, {}),
        (signal.SIGHUP, FAKE_APP, small, {}),
        (signal.SIGTERM, REAL_APP, held, {"VXCONV_STAND_PAUSE": "50"}),
    ]
    for i, (sig, app, clip, extra) in enumerate(rows):
        what = "%s to %s" % (sig.name, "the real converter's program" if app == REAL_APP else "the program")
        out = r.path("out%d" % i)
        report = r.path("signal%d.txt" % i)
        env = dict(r.env)
        env.update(extra)
        env["VXCONV_LOG_DIR"] = r.path("log%d" % i)
        proc = subprocess.Popen([app, "--autotest", clip, out, report], env=env, cwd=tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        converter = None
        # The real converter writes into NAME.mov.XXXXXX until the movie is
        # finished; the fake one writes NAME.mov itself.
        stem = os.path.splitext(os.path.basename(clip))[0] + ".mov"

        def partials():
            try:
                return [n for n in os.listdir(out) if n == stem or n.startswith(stem + ".")]
            except OSError:
                return []
        end = time.time() + 30
        while time.time() < end and proc.poll() is None:
            rep = lines(report)
            held_now = any(x.startswith("progress ") and 2 * int(x.split()[1]) >= int(x.split()[2]) for x in rep)
            if converter is None:
                converter = next((c for c in children(proc.pid) if clip in cmdline(c)), None)
            if held_now and converter is not None and partials():
                break
            time.sleep(0.05)
        if not check(converter is not None and partials() and proc.poll() is None,
                     "%s: a conversion runs (%r)" % (what, lines(report))):
            proc.kill()
            proc.wait()
            continue
        os.kill(proc.pid, sig)
        try:
            rc = proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = proc.wait()
            check(False, "%s: the program exits" % what)
        check(rc in (0, 1), "%s: the program ends itself, not by the signal (%d)" % (what, rc))
        stayed = alive(converter)
        check(not stayed, "%s: no converter remains" % what)
        if stayed:
            os.kill(converter, signal.SIGKILL)
        check(not partials(), "%s: the partial output is removed (%r)" % (what, partials()))
        rep = lines(report)
        check(any(x.startswith("finished ok=0 cancelled=1 exists=0 ") for x in rep), "%s: cancelled run: %r" % (what, rep))
        log = [x[13:] for x in lines(r.path("log%d" % i, "log.txt"))]
        check(any(x.startswith("convert: exit ") and x.endswith(", cancelled") for x in log)
              and any(x.startswith("exit ") for x in log), "%s: the log ends as after a close: %r" % (what, log[-6:]))


def case_names(d, tmp):
    """Arguments whose bytes are no UTF-8 text. Qt reads a name as UTF-8, with
    U+FFFD in place of bytes that are none, and that spells another file: a
    clip of that spelling lies beside each such clip, a folder and a report
    of that spelling would be written. Such a run ends with 2, names the
    argument in the log and neither reads, converts nor writes anything."""
    r = Run(d, tmp)
    base = os.fsencode(tmp)
    swapped = {}
    for raw, fake in ((b"\xff", b"\xef\xbf\xbd"), (b"\xc3(", b"\xef\xbf\xbd(")):
        r.clip(os.fsdecode(raw + b".lirvo"))
        swapped[raw] = r.clip(os.fsdecode(fake + b".lirvo"), frames=5, size="96x64")
    good = r.clip("good.lirvo")
    rows = [
        # (what, clip, output folder, report, how the argument shows in the log)
        ("clip 0xff", base + b"/\xff.lirvo", base + b"/out1", base + b"/rep1.txt", "/\\xff.lirvo"),
        ("clip 0xc3 (", base + b"/\xc3(.lirvo", base + b"/out2", base + b"/rep2.txt", "/\\xc3(.lirvo"),
        ("output folder", os.fsencode(good), base + b"/out3\xff", base + b"/rep3.txt", "/out3\\xff"),
        ("report", os.fsencode(good), base + b"/out4", base + b"/rep4\xfe.txt", "/rep4\\xfe.txt"),
    ]
    for what, clip, out, report, shown in rows:
        r.scenario({"calls": [CONVERT_OK]})
        before = set(os.listdir(base))
        rc = r.app(b"--autotest", clip, out, report)
        check(rc == 2, "%s: exit 2 (%d)" % (what, rc))
        check(not [x for x in lines(r.path("argv.jsonl")) if x], "%s: the converter never ran" % what)
        made = sorted(set(os.listdir(base)) - before - {b"log", b"profile", b"config", b"data"})
        check(made == [], "%s: nothing written: %r" % (what, made))
        log = r.log()
        check(any(x.startswith("start: left out an argument that is no UTF-8 text: ") and x.endswith(shown)
                  for x in log), "%s: the log names the argument: %r" % (what, log[-4:]))
    check(all(os.path.exists(p) for p in swapped.values()), "the clips of the other spelling are still there")

    # The same names in UTF-8 (and a clip named like an option, in a folder
    # named like one) are read whole: the converter gets the clip first, as a
    # whole path, and the output lands in the folder asked for.
    for what, name, folder in (("U+FFFD", "\ufffd.lirvo", "o\ufffd"), ("dashes", "-o.lirvo", "-x"),
                               ("line feed", "a\nb.lirvo", "c\td")):
        r.scenario({"calls": [CONVERT_OK]})
        clip = r.clip(os.path.join("-d", name))
        report = r.path("rep-" + what + ".txt")
        rc = r.app("--autotest", clip, r.path(folder), report)
        calls = [c for c in (json.loads(x) for x in lines(r.path("argv.jsonl")) if x) if c != ["--encoders"]]
        check(rc == 0, "%s: exit 0 (%d): %r" % (what, rc, lines(report)))
        check(len(calls) == 1 and calls[0][0] == clip, "%s: the clip comes first, whole: %r" % (what, calls))
        check(os.path.exists(r.path(folder, name[:-6] + ".mov")), "%s: the output in its folder" % what)


CASES = {"report_full": case_report_full, "convert": case_convert, "convert_real": case_convert_real, "batch": case_batch,
         "batch_cancel_all": case_batch_cancel_all, "batch_frame": case_batch_frame,
         "batch_frame_limit": case_batch_frame_limit, "batch_frame_killed": case_batch_frame_killed,
         "batch_specs": case_batch_specs,
         "child_signals": case_child_signals, "drop": case_drop, "file_limit": case_file_limit,
         "texts": case_texts, "i18n": case_i18n, "i18n_long": case_i18n_long, "sizes": case_sizes,
         "scancancel": case_scancancel, "view": case_view, "look": case_look, "play": case_play,
         "remove": case_remove, "guide": case_guide, "signal": case_signal, "names": case_names}


def main():
    testfiles.require_tools("Xvfb", "pngcheck", "timeout")
    os.environ.pop("DISPLAY", None)
    with tempfile.TemporaryDirectory() as tmp, Display() as d:
        CASES[sys.argv[1]](d, tmp)
    print("%d failed" % len(failures) if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
