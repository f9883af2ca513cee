#!/usr/bin/python3
"""DNG files written from .lirvo frames, read by outside tools: writer clips
at 10, 12, 14 and 16 bits and with decode tables of kinds 1 and 2 (plus a
camera module with a smaller active area, and a clip without a start
timecode). For frame 1 of each, lirvo_dump dng writes f.dng and s.pgm (the
decoded samples through the frame's LinearizationTable); then
  - unprocessed_raw's full raw area equals s.pgm byte for byte,
  - dcraw -D -4 -T (not turned) gives the ActiveArea part of s.pgm,
  - exiftool -validate reports no error and no warning,
  - raw-identify -v shows the template's size, CFA pattern and black level
    (LibRaw keeps the whole part of a fractional black), and dcraw -v the
    template's black and white levels,
  - exiftool reads the slot's TimeCodes and the private data's brand."""
import base64
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dng"))
from dng_libraw_check import tiff_samples  # noqa: E402

BIN = os.environ["VX_BIN"]

CLIPS = [
    ("kind0-10", ["--bits", "10", "--header-field", "4109:B:10", "--meta-field", "6:i:1023"]),
    ("kind0-12", []),
    ("kind0-14", ["--bits", "14", "--header-field", "4109:B:14", "--meta-field", "6:i:16383"]),
    ("kind0-16", ["--bits", "16", "--header-field", "4109:B:0", "--meta-field", "6:i:65535"]),
    ("kind1", ["--kind", "1"]),
    ("kind2", ["--kind", "2", "--bits", "10"]),
    ("module", ["--module", "5:cam:1", "--meta-field", "27:s:cam"]),
    ("no-start-timecode", ["--header-field", "4176:B:1"]),
]
COLOURS = "RGB"


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)


def pgm(path):
    """(width, height, big-endian bytes) of a 16-bit P5 PGM."""
    data = open(path, "rb").read()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + 2 * w * h]


def exif(args, paths):
    """exiftool's JSON for several files at once (one start of exiftool)."""
    out = subprocess.run(["exiftool", "-j", "-a", "-G1"] + args + paths, stdout=subprocess.PIPE, check=True)
    return {os.path.basename(t["SourceFile"]): t for t in json.loads(out.stdout.decode("utf-8"))}


def write_and_read(name, extra, tmp):
    """Writes the clip, the template, the DNG and the samples; runs LibRaw's
    and dcraw's readers. None, or a failure text."""
    clip = os.path.join(tmp, name + ".lirvo")
    dng, tif, spgm = (os.path.join(tmp, name + s) for s in (".dng", ".tif", ".s.pgm"))
    subprocess.run([os.path.join(BIN, "mklirvo"), "--preset", "tags", "--no-manifest"] + extra + [clip], check=True)
    subprocess.run([os.path.join(BIN, "lirvo_dump"), "tags", clip, "1", tif], check=True, stdout=subprocess.PIPE)
    r = run([os.path.join(BIN, "lirvo_dump"), "dng", clip, "1", dng, "--pgm", spgm], tmp)
    if r.returncode != 0:
        return "lirvo_dump dng: %s" % r.stdout.decode()
    out = {"ident": run(["raw-identify", "-v", dng], tmp).stdout.decode("utf-8", "replace")}
    r = run(["unprocessed_raw", dng], tmp)
    out["unprocessed"] = pgm(dng + ".pgm") if r.returncode == 0 and os.path.exists(dng + ".pgm") else None
    r = run(["dcraw", "-D", "-4", "-T", "-t", "0", dng], tmp)  # -t 0: no turn for the Orientation tag
    tiff = os.path.join(tmp, name + ".tiff")
    out["dcraw"] = tiff_samples(open(tiff, "rb").read()) if r.returncode == 0 and os.path.exists(tiff) else None
    r = subprocess.run(["dcraw", "-v", "-d", "-c", dng], cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    out["dcraw_v"] = r.stderr.decode()
    return out


def check(name, got, t, e, tmp, failures):
    def fail(what):
        failures.append("%s: %s" % (name, what))

    width, height = t["IFD0:ImageWidth"], t["IFD0:ImageHeight"]
    pattern = "".join(COLOURS[int(c)] for c in t["IFD0:CFAPattern2"].split())
    blacks = [float(x) for x in str(t["IFD0:BlackLevel"]).split()]
    white = int(t["IFD0:WhiteLevel"])
    top, left, bottom, right = (int(x) for x in t["IFD0:ActiveArea"].split())
    sw, sh, samples = pgm(os.path.join(tmp, name + ".s.pgm"))

    # LibRaw: the whole raw area; dcraw: the active area.
    if got["unprocessed"] != (sw, sh, samples):
        fail("unprocessed_raw samples differ from s.pgm")
    aw, ah = right - left, bottom - top
    want = b"".join(samples[2 * ((top + y) * sw + left):2 * ((top + y) * sw + left + aw)] for y in range(ah))
    if got["dcraw"] != (aw, ah, want):
        fail("dcraw samples differ from the active area of s.pgm (%r)" % (got["dcraw"][:2] if got["dcraw"] else None,))
    # raw-identify and dcraw -v.
    ident = got["ident"]
    m = re.search(r"Full size:\s+(\d+) x (\d+)", ident)
    if not m or (int(m.group(1)), int(m.group(2))) != (width, height):
        fail("raw-identify size %s, template %dx%d" % (m.group(0) if m else None, width, height))
    m = re.search(r"Filter pattern: (\w+)", ident)
    if not m or m.group(1)[:4] != pattern:
        fail("raw-identify pattern %s, template %s" % (m.group(1) if m else None, pattern))
    m = re.search(r"cblack\[6 \.\. 9\]: (\d+) (\d+) (\d+) (\d+)", ident)
    if not m or [int(x) for x in m.groups()] != [int(b) for b in blacks]:
        fail("raw-identify blacks %s, template %s" % (m.groups() if m else None, blacks))
    m = re.search(r"darkness (\d+), saturation (\d+)", got["dcraw_v"])
    if not m or (int(m.group(1)), int(m.group(2))) != (int(min(blacks)), white):
        fail("dcraw darkness and saturation %s, template %s %d" % (m.groups() if m else None, blacks, white))
    # exiftool: validation, the timecode of slot 1 (the clip starts at
    # 01:00:00:00 with or without a start timecode) and the private text.
    bad = {k: x for k, x in e.items() if k.endswith(":Warning") or k.endswith(":Error")}
    if e.get("ExifTool:Validate") != "OK" or bad:
        fail("exiftool -validate: %r %r" % (e.get("ExifTool:Validate"), bad))
    if e.get("IFD0:TimeCodes") != "01:00:00.01":
        fail("TimeCodes %r" % e.get("IFD0:TimeCodes"))
    priv = e.get("IFD0:DNGPrivateData")
    if name == "no-start-timecode":
        if priv is not None:
            fail("private data without a start timecode: %r" % priv)
    elif not priv or not base64.b64decode(priv[len("base64:"):]).startswith(
            b"orvistudio\0TimecodeSource:1\nTimecodeStart:108000\n"):
        fail("private data %r" % priv)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="vx-dngw-") as tmp:
        # The clips are independent: written and read side by side; exiftool
        # then reads all templates at once and all DNGs at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            jobs = {name: pool.submit(write_and_read, name, extra, tmp) for name, extra in CLIPS}
            got = {name: job.result() for name, job in jobs.items()}
        for name, g in got.items():
            if isinstance(g, str):
                failures.append("%s: %s" % (name, g))
        done = [name for name, g in got.items() if not isinstance(g, str)]
        tifs = exif(["-n"], [os.path.join(tmp, n + ".tif") for n in done])
        dngs = exif(["-validate", "-warning", "-error", "-TimeCodes", "-b", "-DNGPrivateData"],
                    [os.path.join(tmp, n + ".dng") for n in done])
        for name in done:
            check(name, got[name], tifs[name + ".tif"], dngs[name + ".dng"], tmp, failures)
    # The usage says what --pgm is: a file the dng command writes (read
    # above as s.pgm), not one it reads samples from.
    usage = run([os.path.join(BIN, "lirvo_dump")], ".")
    text = usage.stdout.decode("utf-8", "replace")
    line = next((ln for ln in text.splitlines() if ln.strip().startswith("--pgm")), "")
    if "write" not in line or "from a PGM" in line:
        failures.append("usage: --pgm described as %r" % line.strip())
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (len(CLIPS) - len({f.split(":")[0] for f in failures}), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
