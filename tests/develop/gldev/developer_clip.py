#!/usr/bin/python3
"""`vxdev clip`: whole clips through one developer.

groups (argument):
  cpu      the card against the processor (`--cpu`) on a RAW-ZIP clip of
           builder DNGs (12-bit packed, four gain maps, WarpRectilinear,
           `--warp`) and a .lirvo clip: MHC/AHD, box/Catmull-Rom,
           rec709/slog3; every frame's pictures at least 50 dB apart (pnmdiff),
           one 16-bit file per frame at the output size (ffprobe).
  dcraw    builder DNG frames under 40 % (knee off), bilinear, no alignment
           crop: the card's Rec.709 output against
           `dcraw -6 -W -q 0 -o 1 -w -b 2 -g 2.222 4.5 -c` at least 45 dB on
           pixels 2 px from the border.
  roads    pack, texture, rows and the upload thread give identical files;
           --shift 3,2 is the plain picture seen 3 right and 2 down; --trace
           over 3 frames (also under de_DE.UTF-8).
Without an OpenGL context the test is skipped (exit 77)."""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VX_SRC"], "tests", "support"))
import pnm16  # noqa: E402

BIN = os.environ["VX_BIN"]
SKIP = 77
CM = "0.6461,-0.1164,-0.0857,-0.3825,1.1597,0.2534,-0.0416,0.154,0.6039"
failures = []


def run(args, env=None, check=True):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if check and r.returncode != 0:
        failures.append("%s: exit %d: %s" % (" ".join(args), r.returncode, r.stderr.decode(errors="replace")))
    return r


def tool(name):
    return os.path.join(BIN, name)


def psnr(a, b, border):
    w, h, pa = a
    w2, h2, pb = b
    if (w, h) != (w2, h2):
        return None
    se, n = 0, 0
    for y in range(border, h - border):
        s, e = (y * w + border) * 3, (y * w + w - border) * 3
        se += sum((x - z) * (x - z) for x, z in zip(pa[s:e], pb[s:e]))
        n += e - s
    return float("inf") if se == 0 else 10 * math.log10(65535.0 ** 2 * n / se)


def clip_run(clip, out, opts, env=None):
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    r = run([tool("vxdev"), "clip", clip, out] + opts, env=env)
    return r.stdout.decode().splitlines()


def files(out):
    return sorted(f for f in os.listdir(out) if f.endswith(".ppm"))


def clips(tmp):
    z = os.path.join(tmp, "full.zip")
    run([tool("mkrawzip"), z, "--frames", "3", "--dng-preset", "full", "--warp", "full"])
    lv = os.path.join(tmp, "frames.lirvo")
    run([tool("mklirvo"), "--preset", "frames", "--frames", "3", "--no-manifest", lv])
    return z, lv


def group_cpu(tmp):
    combos = [["--demosaic", "mhc", "--filter", "box", "--curve", "rec709"],
              ["--demosaic", "ahd", "--filter", "catrom", "--curve", "slog3"],
              ["--demosaic", "mhc", "--filter", "catrom", "--curve", "slog3"],
              ["--demosaic", "ahd", "--filter", "box", "--curve", "rec709"]]
    have_ffprobe = shutil.which("ffprobe") is not None
    if not have_ffprobe:
        failures.append("ffprobe not installed (scripts/install-deps installs it)")
    for clip in clips(tmp):
        for opts in combos:
            opts = opts + ["--warp"]
            name = "%s %s" % (os.path.basename(clip), " ".join(opts))
            g, c = os.path.join(tmp, "g"), os.path.join(tmp, "c")
            lines = clip_run(clip, g, opts)
            clip_run(clip, c, opts + ["--cpu"])
            if len(files(g)) != 3 or files(g) != files(c) or len(lines) != 3:
                failures.append("%s: files %s / %s, %d lines" % (name, files(g), files(c), len(lines)))
                continue
            for f in files(g):
                r = run([tool("pnmdiff"), os.path.join(g, f), os.path.join(c, f)])
                m = re.search(r"psnr=(\S+)", r.stdout.decode())
                value = float(m.group(1)) if m else None
                print("%s %s: %s" % (name, f, value))
                if value is None or value < 50:
                    failures.append("%s %s: GPU vs CPU %s dB" % (name, f, value))
                if have_ffprobe:
                    w, h, _ = pnm16.read(os.path.join(g, f))
                    p = run(["ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt,width,height", "-of",
                             "csv=p=0", os.path.join(g, f)]).stdout.decode().strip()
                    # ffprobe names the PPM decoder's native order (rgb48le on
                    # little-endian machines) for the big-endian file.
                    if not re.fullmatch(r"%d,%d,rgb48[bl]e" % (w, h), p.replace(" ", "")) and \
                       not re.fullmatch(r"rgb48[bl]e,%d,%d" % (w, h), p):
                        failures.append("%s %s: ffprobe says %r" % (name, f, p))


def group_dcraw(tmp):
    if not shutil.which("dcraw"):
        print("dcraw not installed (scripts/install-deps installs it)")
        return 1
    # The ramps' saturated colours pass the knee (0.8) after the colour matrix
    # and the gain of 2 from a level of about 0.25: they stay at 0.2.
    for scene, cfa, level in (("smooth", "RGGB", "0.38"), ("ramps", "GBRG", "0.2")):
        dng = os.path.join(tmp, "%s.dng" % scene)
        run([tool("dngbuild"), "--scene", scene, "--cfa", cfa, "--size", "256x192", "--bits", "12", "--black",
             "256", "--white", "4095", "--level", level, "--cm1", CM, "--neutral", "d65", dng])
        z = os.path.join(tmp, "%s.zip" % scene)
        run([tool("mkrawzip"), z, "--frames", "1", "--first-dng", dng])
        out = os.path.join(tmp, "d")
        clip_run(z, out, ["--demosaic", "bil", "--multiple", "1,1", "--ev", "0"])
        r = run(["dcraw", "-6", "-W", "-q", "0", "-o", "1", "-w", "-b", "2", "-g", "2.222", "4.5", "-c", dng])
        theirs_path = os.path.join(tmp, "dcraw.ppm")
        with open(theirs_path, "wb") as f:
            f.write(r.stdout)
        if not files(out):
            failures.append("%s: no output" % scene)
            continue
        value = psnr(pnm16.read(os.path.join(out, files(out)[0])), pnm16.read(theirs_path), 2)
        print("%s %s against dcraw: %s dB" % (scene, cfa, value))
        if value is None or value < 45:
            failures.append("%s: %s dB against dcraw" % (scene, value))
    return 0


def group_roads(tmp):
    z, lv = clips(tmp)
    for clip in (z, lv):
        base = os.path.basename(clip)
        outs = {}
        for road, opts in (("pack", ["--handover", "pack"]), ("texture", ["--handover", "texture"]),
                           ("rows", ["--handover", "rows"]), ("upload", ["--upload-thread"]),
                           ("slots1", ["--slots", "1"]), ("slots64", ["--slots", "64"])):
            out = os.path.join(tmp, base + "." + road)
            clip_run(clip, out, opts + ["--demosaic", "ahd", "--curve", "slog3"])
            outs[road] = out
        for road, out in outs.items():
            if files(out) != files(outs["pack"]) or len(files(out)) != 3:
                failures.append("%s %s: files %s" % (base, road, files(out)))
                continue
            for f in files(out):
                if run(["cmp", os.path.join(out, f), os.path.join(outs["pack"], f)], check=False).returncode:
                    failures.append("%s %s: %s differs from the pack road" % (base, road, f))
        # The stabilisation callback: output (x, y) shows source (x + 3, y + 2).
        plain = os.path.join(tmp, base + ".plain")
        shifted = os.path.join(tmp, base + ".shift")
        clip_run(clip, plain, ["--multiple", "1,1", "--frames", "1-1"])
        clip_run(clip, shifted, ["--multiple", "1,1", "--frames", "1-1", "--shift", "3,2"])
        if files(plain) != ["frame-000001.ppm"] or files(shifted) != files(plain):
            failures.append("%s: shift files %s %s" % (base, files(plain), files(shifted)))
        else:
            w, h, a = pnm16.read(os.path.join(plain, files(plain)[0]))
            _, _, b = pnm16.read(os.path.join(shifted, files(plain)[0]))
            wrong = sum(1 for y in range(h - 2) for x in range(w - 3)
                        if b[(y * w + x) * 3:(y * w + x) * 3 + 3] != a[((y + 2) * w + x + 3) * 3:((y + 2) * w + x + 3) * 3 + 3])
            if wrong:
                failures.append("%s: %d shifted pixels differ" % (base, wrong))
    # The trace, GPU and processor, in the C locale and under de_DE.UTF-8.
    line = re.compile(r"^(-?\d+) (\d+) (-?\d+\.\d{3}) (-?\d+\.\d{3})$")
    for cpu in ([], ["--cpu"]):
        for locale in ("C", "de_DE.UTF-8"):
            env = dict(os.environ, LC_ALL=locale)
            t = os.path.join(tmp, "trace.txt")
            clip_run(z, os.path.join(tmp, "t"), ["--trace", t] + cpu, env=env)
            with open(t) as f:
                rows = f.read().splitlines()
            what = "trace %s %s" % (locale, cpu)
            parsed = [line.match(r) for r in rows]
            if not rows or not all(parsed):
                failures.append("%s: lines %r" % (what, rows[:4]))
                continue
            frames = sorted(set(int(m.group(1)) for m in parsed))
            stages = [(int(m.group(2)), float(m.group(4))) for m in parsed]
            if frames != [0, 1, 2]:
                failures.append("%s: frames %s" % (what, frames))
            for stage, gpu in stages:
                queried = not cpu and stage in (0, 1, 2, 3)
                if (queried and gpu < 0) or (not queried and gpu != -1):
                    failures.append("%s: stage %d gpu %s" % (what, stage, gpu))
            if not cpu and sorted(set(s for s, _ in stages)) != [0, 1, 2, 3, 6]:
                failures.append("%s: stages %s" % (what, sorted(set(s for s, _ in stages))))
    return 0


def main():
    group = sys.argv[1]
    r = subprocess.run([tool("glcontext"), "hidden"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        print("no OpenGL context: %s" % r.stderr.decode().strip())
        return SKIP
    tmp = tempfile.mkdtemp(prefix="vx_devclip_")
    try:
        rc = {"cpu": group_cpu, "dcraw": group_dcraw, "roads": group_roads}[group](tmp) or 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
