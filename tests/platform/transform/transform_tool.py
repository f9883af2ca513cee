#!/usr/bin/python3
"""The software encoder transforms through tools/vxtransform, read back by
ffprobe and ffmpeg. Frames: a colour-bar picture from tools/yuvconv
(--pattern bars, converted to NV12 or P010), rolled down by a row per frame
so that the encoder has motion to code. Frame i is submitted with
the time 10,000,000 x i / 30.

  h264      30 NV12 64x64: 30 packets, key flag on the first, decode order
            consistent with the sidecar times, clean decode, PSNR >= 35 dB
  bframes   H.264 and HEVC with 3 B-frames: decode times below the times,
            every frame out after the drain, each decoded picture (display
            order) came from the packet that carries its submitted time
  hevc8     NV12 64x64, GOP 10: Main, yuv420p; every key packet starts with
            VPS, SPS, PPS and holds only IDR pictures; no SEI anywhere
  hevc10    P010 1920x1080 PQ: Main 10, yuv420p10le, colour 9/16/9 in the VUI
  mov       H.264 and HEVC with 3 B-frames muxed with their sidecar times by
            tools/movwrite: ffprobe reads back the submitted times

usage: transform_tool.py h264 | bframes | hevc8 | hevc10 | mov
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

BIN = os.environ.get("VX_BIN", "")
FAILS = []


def check(cond, msg):
    if not cond:
        FAILS.append(msg)
        print("FAIL:", msg)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr[-2000:]}")
    return r


def frames(tmp, w, h, n, ten_bit):
    """n frames of moving bars (NV12 or P010) in one raw file."""
    rgb, one = os.path.join(tmp, "bars.rgb48"), os.path.join(tmp, "bars.yuv")
    yuvconv = os.path.join(BIN, "yuvconv")
    run([yuvconv, "--size", f"{w}x{h}", "--pattern", "bars", rgb])
    run([yuvconv, "--size", f"{w}x{h}"] + (["--ten-bit"] if ten_bit else []) + [rgb, one])
    dt = "<u2" if ten_bit else "u1"
    f = np.fromfile(one, dtype=dt)
    y = f[: w * h].reshape(h, w)
    c = f[w * h:].reshape(h // 2, w // 2, 2)
    path = os.path.join(tmp, "in.yuv")
    with open(path, "wb") as out:
        for i in range(n):
            out.write(np.roll(y, i, axis=0).tobytes())
            out.write(np.roll(c, i // 2, axis=0).tobytes())
    return path


def encode(tmp, name, w, h, n, args, ten_bit=False):
    src = frames(tmp, w, h, n, ten_bit)
    out, side = os.path.join(tmp, "out.bin"), os.path.join(tmp, "side.txt")
    r = run([os.path.join(BIN, "vxtransform"), "--name", name, "--size", f"{w}x{h}", "--fps", "30/1"]
            + (["--p010"] if ten_bit else []) + args + [src, out, side])
    pkts = []
    with open(side) as f:
        for line in f:
            size, pts, dts, key = (int(v) for v in line.split())
            pkts.append({"size": size, "pts": pts, "dts": dts, "key": key})
    return src, out, pkts, r.stdout


def times(n):
    return [10000000 * i // 30 for i in range(n)]


def nal_units(data, codec):
    """(type, payload start) of each unit of an Annex-B packet."""
    units = []
    for m in re.finditer(b"\x00\x00\x01", data):
        at = m.end()
        if at < len(data):
            units.append((data[at] >> 1) & 0x3F if codec == "hevc" else data[at] & 0x1F)
    return units


def packets(path, pkts):
    with open(path, "rb") as f:
        data = f.read()
    check(sum(p["size"] for p in pkts) == len(data), "sidecar sizes do not add up to the file")
    at, out = 0, []
    for p in pkts:
        out.append(data[at: at + p["size"]])
        at += p["size"]
    return out


def display_order_times(path, fmt, pkts):
    """The sidecar time of the packet each decoded picture came from, in
    display order (ffprobe gives each frame's packet position)."""
    r = run(["ffprobe", "-v", "error", "-f", fmt, "-i", path, "-show_entries", "frame=pkt_pos", "-of", "csv=p=0"])
    starts, at = [], 0
    for p in pkts:
        starts.append(at)
        at += p["size"]
    out = []
    for line in r.stdout.split():
        pos = int(line.strip(","))
        k = max(i for i, s in enumerate(starts) if s <= pos)
        out.append(pkts[k]["pts"])
    return out


def decode_clean(path, fmt):
    r = subprocess.run(["ffmpeg", "-v", "error", "-f", fmt, "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True)
    check(r.returncode == 0 and r.stdout == "" and r.stderr == "", f"decode not clean: {r.stderr[-500:]}")


def common(pkts, out, fmt, n):
    check(len(pkts) == n, f"{len(pkts)} packets for {n} frames")
    check(sorted(p["pts"] for p in pkts) == times(n), "times differ from the submitted ones")
    check(pkts and pkts[0]["key"] == 1, "first packet not a key frame")
    r = run(["ffprobe", "-v", "error", "-f", fmt, "-i", out, "-show_packets", "-of", "csv=p=0",
             "-show_entries", "packet=flags"])
    flags = r.stdout.split()
    check(len(flags) == n, f"ffprobe sees {len(flags)} packets")
    check(flags and flags[0].startswith("K"), "ffprobe: no key flag on the first packet")
    decode_clean(out, fmt)
    check(display_order_times(out, fmt, pkts) == times(n), "display order does not follow the packets' times")


def case_h264(tmp):
    src, out, pkts, _ = encode(tmp, "libx264", 64, 64, 30, [])
    common(pkts, out, "h264", 30)
    # The raw stream carries no times: both inputs are numbered frame by frame.
    r = subprocess.run(["ffmpeg", "-hide_banner", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", "64x64", "-i", src,
                        "-f", "h264", "-i", out, "-lavfi",
                        "[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr", "-f", "null", "-"],
                       capture_output=True, text=True)
    m = re.search(r"PSNR y:\S+ u:\S+ v:\S+ average:([0-9.]+|inf)", r.stderr)
    check(m is not None, "no PSNR line")
    if m:
        psnr = float(m.group(1))
        print(f"PSNR {psnr:.2f} dB")
        check(psnr >= 35, f"PSNR {psnr:.2f} dB below 35")
    s = run(["ffprobe", "-v", "error", "-f", "h264", "-i", out, "-show_streams"]).stdout
    for key, want in (("profile", "High"), ("pix_fmt", "yuv420p"), ("color_primaries", "bt709"),
                      ("color_transfer", "bt709"), ("color_space", "bt709"), ("color_range", "tv")):
        check(f"{key}={want}\n" in s, f"stream {key} is not {want}")


def case_bframes(tmp):
    for name, fmt in (("libx264", "h264"), ("libx265", "hevc")):
        sub = os.path.join(tmp, fmt)
        os.mkdir(sub)
        _, out, pkts, rate = encode(sub, name, 64, 64, 30, ["--bframes", "3"])
        check("; B 3;" in rate, f"{name}: {rate.strip()}")
        common(pkts, out, fmt, 30)
        dts = [p["dts"] for p in pkts]
        check(all(a < b for a, b in zip(dts, dts[1:])), f"{name}: decode times do not rise")
        check(all(p["dts"] <= p["pts"] for p in pkts), f"{name}: a decode time after its time")
        check(any(p["dts"] < p["pts"] for p in pkts), f"{name}: no decode time below its time")
        check(any(a["pts"] > b["pts"] for a, b in zip(pkts, pkts[1:])), f"{name}: no reordering")


def case_hevc8(tmp):
    _, out, pkts, _ = encode(tmp, "libx265", 64, 64, 30, ["--gop", "10"])
    common(pkts, out, "hevc", 30)
    s = run(["ffprobe", "-v", "error", "-f", "hevc", "-i", out, "-show_streams"]).stdout
    check("codec_name=hevc\n" in s and "profile=Main\n" in s and "pix_fmt=yuv420p\n" in s, "not HEVC Main 8-bit")
    keys = 0
    for p, data in zip(pkts, packets(out, pkts)):
        units = nal_units(data, "hevc")
        check(39 not in units and 40 not in units, f"SEI in the packet at {p['pts']}")
        if p["key"]:
            keys += 1
            check(units[:3] == [32, 33, 34], f"key packet at {p['pts']} starts {units[:3]}")
            vcl = [u for u in units if u < 32]
            check(vcl and all(u in (19, 20) for u in vcl), f"key packet at {p['pts']}: pictures {vcl}")
    check(keys >= 3, f"{keys} key frames in 30 with GOP 10")
    r = subprocess.run(["ffmpeg", "-v", "info", "-f", "hevc", "-i", out, "-c", "copy", "-bsf:v", "trace_headers",
                        "-f", "null", "-"], capture_output=True, text=True)
    types = re.findall(r"nal_unit_type\s+[01]+ = (\d+)", r.stderr)
    check(len(types) > 30, f"trace_headers shows {len(types)} units")
    check(not [t for t in types if t in ("39", "40")], "trace_headers shows SEI units")


def case_hevc10(tmp):
    _, out, pkts, _ = encode(tmp, "libx265", 1920, 1080, 3, ["--colour", "pq"], ten_bit=True)
    common(pkts, out, "hevc", 3)
    s = run(["ffprobe", "-v", "error", "-f", "hevc", "-i", out, "-show_streams"]).stdout
    # ffprobe names the codes: 9 bt2020, 16 smpte2084, 9 bt2020nc.
    for key, want in (("codec_name", "hevc"), ("profile", "Main 10"), ("pix_fmt", "yuv420p10le"),
                      ("color_primaries", "bt2020"), ("color_transfer", "smpte2084"),
                      ("color_space", "bt2020nc"), ("color_range", "tv")):
        check(f"{key}={want}\n" in s, f"stream {key} is not {want}")
    for p, data in zip(pkts, packets(out, pkts)):
        units = nal_units(data, "hevc")
        check(39 not in units and 40 not in units, f"SEI (HDR or other) in the packet at {p['pts']}")


def case_mov(tmp):
    for name, ext in (("libx264", "h264"), ("libx265", "hevc")):
        sub = os.path.join(tmp, ext)
        os.mkdir(sub)
        _, out, pkts, _ = encode(sub, name, 64, 64, 30, ["--bframes", "3"])
        # movwrite takes the times in frames: 100-ns units at 30 frames/s.
        stream = os.path.join(sub, "v." + ext)
        os.rename(out, stream)
        with open(stream + ".txt", "w") as f:
            for p in pkts:
                f.write(f"{p['size']} {round(p['pts'] * 30 / 10000000)} {p['dts']} {p['key']}\n")
        mov = os.path.join(sub, "v.mov")
        run([os.path.join(BIN, "movwrite"), "--annexb", stream, "--rate", "30/1", "--shift", "auto", mov])
        r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                 "-of", "csv=p=0", mov])
        got = [round(float(v) * 30) for v in r.stdout.split()]
        want = [round(p["pts"] * 30 / 10000000) for p in pkts]
        print(name, "MOV times", got[:8])
        check(got == want, f"{name}: MOV times {got[:8]} differ from the submitted {want[:8]}")
        check(sorted(got) == list(range(30)), f"{name}: MOV times are not the 30 frames")


def main(case):
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            print(f"{tool} not installed (scripts/install-deps installs it)")
            return 1
    cases = {"h264": case_h264, "bframes": case_bframes, "hevc8": case_hevc8, "hevc10": case_hevc10,
             "mov": case_mov}
    if case not in cases:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        cases[case](tmp)
    if FAILS:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else ""))
