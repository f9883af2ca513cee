#!/usr/bin/python3
"""Gyro stabilisation end to end: a tools/mkshaky clip (640x360, 90 frames
at 30 fps, gyro at 1 kHz in its .jsonl, a 5 deg/s pan plus a 6 Hz +-1 deg
pan-and-tilt shake, rolling shutter over 20 ms) developed by `vxdev clip`
with and without `--stab on`, measured from the pictures alone by
tools/shake_measure.py.

groups (argument):
  shake  ffmpeg's vidstabdetect on both sequences: the shake's RMS (median
         local motion minus its 15-frame moving average) falls by at least
         70 % and the pan survives within 20 %; a sign or axis error would
         double the motion instead. Also: the options reach the solver
         (dynamic zoom), a processor developer refuses stabilisation with
         "stabilization needs the GPU", bad option values are usage errors.
  skew   a dark vertical bar's rolling-shutter skew (its edge column fitted
         over the rows): at most 0.3 px per 100 rows with stabilisation,
         and the clip's own skew (within 15 %) with VXCONV_STAB_RS=0.
Without an OpenGL context the test is skipped (exit 77)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import testfiles  # noqa: E402

BIN = os.environ["VX_BIN"]
MEASURE = os.path.join(os.environ["VX_SRC"], "tools", "shake_measure.py")
SKIP = 77
ENV = {k: v for k, v in os.environ.items() if not k.startswith("VXCONV_STAB_")}
failures = []


def run(args, env=None, status=0):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env or ENV)
    if r.returncode != status:
        failures.append("%s: exit %d, want %d: %s" % (" ".join(args), r.returncode, status,
                                                      r.stderr.decode(errors="replace")[-2000:]))
    return r


def develop(clip, out, opts, env=None):
    """`vxdev clip` into a fresh folder; the stab line (or None) and the
    sorted frame files."""
    os.makedirs(out)
    r = run([os.path.join(BIN, "vxdev"), "clip", clip, out] + opts, env=env)
    stab = None
    for line in r.stdout.decode().splitlines():
        obj = json.loads(line)
        if "stab" in obj:
            stab = obj["stab"]
    return stab, sorted(os.path.join(out, f) for f in os.listdir(out) if f.endswith(".ppm"))


def measure(*args):
    r = run(["/usr/bin/python3", MEASURE] + list(args))
    return json.loads(r.stdout.decode()) if r.returncode == 0 else None


def make_clip(tmp):
    run([os.path.join(BIN, "mkshaky"), tmp])
    with open(os.path.join(tmp, "shaky.truth.json")) as f:
        return os.path.join(tmp, "shaky.zip"), json.load(f)


def group_shake(tmp):
    clip, truth = make_clip(tmp)
    results = {}
    for name, opts in (("plain", []), ("stab", ["--stab", "on"])):
        stab, frames = develop(clip, os.path.join(tmp, name), opts)
        if len(frames) != truth["frames"]:
            failures.append("%s: %d frames, want %d" % (name, len(frames), truth["frames"]))
            return
        if (stab is None) != (name == "plain"):
            failures.append("%s: stab line %r" % (name, stab))
            return
        trf = os.path.join(tmp, name + ".trf")
        run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", os.path.join(tmp, name, "frame-%06d.ppm"),
             "-vf", "format=yuv420p,vidstabdetect=result=%s" % trf, "-f", "null", "-"])
        results[name] = measure("motion", trf)
    plain, stab = results.get("plain"), results.get("stab")
    if not plain or not stab:
        return
    print("shake RMS %.3f -> %.3f px, pan %.3f -> %.3f px/frame" %
          (plain["shakeRms"], stab["shakeRms"], plain["panX"], stab["panX"]))
    # The clip must shake for the check to mean anything: about the shake's
    # amplitude times 2 pi x 6 Hz / 30 fps per frame.
    if plain["shakeRms"] < truth["shakePxAmplitude"]:
        failures.append("the plain clip hardly shakes: RMS %.3f px" % plain["shakeRms"])
    if stab["shakeRms"] > 0.3 * plain["shakeRms"]:
        failures.append("shake RMS %.3f -> %.3f px: less than 70 %% removed" % (plain["shakeRms"], stab["shakeRms"]))
    if abs(stab["panX"] - plain["panX"]) > 0.2 * abs(plain["panX"]) or abs(plain["panX"]) < 0.5:
        failures.append("pan %.3f -> %.3f px/frame" % (plain["panX"], stab["panX"]))

    # Dynamic zoom and the other options reach the solver.
    stab, frames = develop(clip, os.path.join(tmp, "dynamic"),
                           ["--stab", "on", "--stab-zoom-mode", "dynamic", "--stab-zoom", "1.05",
                            "--stab-zoom-max", "1.3", "--stab-smooth", "0.3", "--frames", "0-2"])
    if not stab or stab["zoomMode"] != "dynamic" or not 1.05 <= stab["zoom"] <= 1.3 or len(frames) != 3:
        failures.append("dynamic: %r, %d frames" % (stab, len(frames)))
    os.makedirs(os.path.join(tmp, "cpu"))
    r = run([os.path.join(BIN, "vxdev"), "clip", clip, os.path.join(tmp, "cpu"), "--cpu", "--stab", "on"], status=1)
    if "stabilization needs the GPU" not in r.stderr.decode():
        failures.append("cpu: %r" % r.stderr.decode())
    for bad in (["--stab", "maybe"], ["--stab-zoom-mode", "wide"], ["--stab-ois", "half"], ["--stab-zoom", "x"],
                ["--stab", "on", "--shift", "1,1"]):
        run([os.path.join(BIN, "vxdev"), "clip", clip, os.path.join(tmp, "cpu")] + bad, status=2)


def group_skew(tmp):
    clip, truth = make_clip(tmp)
    skews = {}
    for name, opts, env in (("plain", [], None), ("stab", ["--stab", "on"], None),
                            ("rs0", ["--stab", "on"], dict(ENV, VXCONV_STAB_RS="0"))):
        _, frames = develop(clip, os.path.join(tmp, name), opts, env)
        if len(frames) != truth["frames"]:
            failures.append("%s: %d frames" % (name, len(frames)))
            return
        m = measure("skew", *frames[::2])
        if not m:
            return
        skews[name] = m["skewRms"]
    print("skew RMS px per 100 rows: plain %.3f, stabilised %.3f, without the rolling-shutter bands %.3f" %
          (skews["plain"], skews["stab"], skews["rs0"]))
    if skews["plain"] < 0.5:
        failures.append("the clip shows no rolling-shutter skew (%.3f)" % skews["plain"])
    if skews["stab"] > 0.3:
        failures.append("stabilised skew %.3f px per 100 rows" % skews["stab"])
    if abs(skews["rs0"] - skews["plain"]) > 0.15 * skews["plain"]:
        failures.append("skew without the bands %.3f, the clip's %.3f" % (skews["rs0"], skews["plain"]))


def main():
    group = sys.argv[1]
    testfiles.require_tools("ffmpeg")
    r = subprocess.run([os.path.join(BIN, "glcontext"), "hidden"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        print("no OpenGL context: %s" % r.stderr.decode().strip())
        return SKIP
    tmp = tempfile.mkdtemp(prefix="vx_stab_e2e_")
    try:
        {"shake": group_shake, "skew": group_skew}[group](tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
